#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "preview/overlay_file_system.h"
#include "preview/preview_services.h"
#include "preview/report_writer.h"

namespace tk::preview {

/// A child launcher that starts nothing and, while the run still has them,
/// notes the size of each file that a request's arguments name.
class PackingLauncher : public RecordingChildLauncher {
 public:
  PackingLauncher(platform::ChildLauncher& below, OverlayFileSystem& files)
      : RecordingChildLauncher(below), files_(files) {}

  const std::vector<ProgramCall>& calls() const { return calls_; }
  /// The DOS names of the files the requests have their children make or
  /// change, each once, in the order first asked.
  const std::vector<std::string>& written() const { return written_; }

 protected:
  void Noted(const platform::ChildRequest& request) override;

 private:
  OverlayFileSystem& files_;
  std::vector<ProgramCall> calls_;
  std::vector<std::string> written_;
};

/// The services a run gets for a dry run, over the host's: every change kept
/// off the disk, no wait, no child started. After the run, `WriteReport`
/// tells what it would have done, worked out from the files it left in the
/// overlay against the disk's, the log lines it appended and the programs it
/// asked for.
class DryRun {
 public:
  DryRun(platform::FileSystem& disk, platform::Clock& clock, platform::ChildLauncher& launcher,
         OverlayFileSystem::ScratchMaker make_scratch,
         size_t memory_pages = OverlayFileSystem::kDefaultMemoryPages);

  platform::FileSystem& files() { return overlay_; }
  platform::Clock& clock() { return clock_; }
  platform::ChildLauncher& launcher() { return launcher_; }
  OverlayFileSystem& overlay() { return overlay_; }

  /// Writes the whole report: the outcome with `exit_code`, the users
  /// purged, the fields changed with the rule that changed them, the
  /// messages and netmail, the backup, the log lines and the files.
  void WriteReport(int exit_code, ReportWriter& writer);

 private:
  platform::FileSystem& disk_;
  OverlayFileSystem overlay_;
  NoWaitClock clock_;
  PackingLauncher launcher_;
};

}  // namespace tk::preview
