#pragma once

#include <memory>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/host_settings.h"
#include "platform/new_name_case.h"

namespace tk::tlkutil {

/// The host services tlkutil runs on: the DOS file services over the drive
/// map of TALLYKEEPER_DRIVES, the clock, the environment and the child
/// launcher (the same host implementations tallykeeper runs on). Unlike
/// tallykeeper it has no DOS screen, so nothing is drawn over its listings
/// when it ends on a terminal, and Ctrl-C ends it at once (its writes
/// replace a file in one step or make a new one).
class ToolHost {
 public:
  /// Reads the host settings tallykeeper reads (`platform::ParseHostSettings`:
  /// new files and directories get their names in the letter case of
  /// TALLYKEEPER_NEW_NAMES, as tallykeeper's do) and places the process at its
  /// working directory. The first problem with them prints "tlkutil: SETTING:
  /// <what is wrong>" (or "tlkutil: working directory: ...") to standard error
  /// and ends the program with exit code 64, as tallykeeper does. With
  /// `as_the_job` the host is set up as tallykeeper's own is, in the directory
  /// that TALLYKEEPER_WORKDIR names when it is set, and the problems are kept
  /// in `settings()` for a command that reports them instead (a malformed map
  /// leaves only Z: mapped, a directory that cannot be entered leaves the
  /// process where it is, a bad case of new names leaves them upper case).
  static std::unique_ptr<ToolHost> Start(bool as_the_job = false);

  virtual ~ToolHost() = default;
  virtual platform::FileSystem& files() = 0;
  virtual platform::Clock& clock() = 0;
  virtual const platform::Environment& environment() = 0;
  virtual platform::ChildLauncher& launcher() = 0;
  /// The drive map the file services resolve DOS names through.
  virtual const platform::DriveMap& drive_map() = 0;
  /// The letter case the file services give new names, from
  /// TALLYKEEPER_NEW_NAMES.
  virtual platform::NewNameCase new_names() = 0;
  /// The host settings as read, with what is wrong with them.
  virtual const platform::HostSettings& settings() = 0;
};

}  // namespace tk::tlkutil
