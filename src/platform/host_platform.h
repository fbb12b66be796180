#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit_codes.h"
#include "platform/file_system.h"
#include "platform/host_settings.h"
#include "platform/screen_choice.h"

namespace tk::platform {

/// The host services that the program runs on, set up once by `Start`.
class HostPlatform {
 public:
  /// Reads the host settings (`ParseHostSettings`: TALLYKEEPER_DRIVES, TALLYKEEPER_WORKDIR
  /// and TALLYKEEPER_NEW_NAMES, the letter case of the names of new files), enters the job
  /// directory, chooses the screen (ChooseScreen: a line on standard error says why a
  /// terminal gets the text screen), installs the signal handlers and the exit procedure
  /// that restores the terminal and prints the final screen. The first problem with the
  /// settings prints "tallykeeper: SETTING: <what is wrong>" to standard error and ends
  /// with its exit code before anything else happens: 64 for a malformed drive map, a
  /// TALLYKEEPER_NEW_NAMES other than upper or lower and a working directory the host
  /// cannot name; kExitConfiguration for a TALLYKEEPER_WORKDIR that cannot be entered
  /// ("tallykeeper: TALLYKEEPER_WORKDIR: cannot change to DIR: REASON").
  /// `without_screen` shows no screen whatever the setting and the terminal
  /// (for a caller that keeps standard output for a document of its own).
  static std::unique_ptr<HostPlatform> Start(std::string_view program_name,
                                             bool without_screen = false);

  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  FileSystem& files();
  /// A ScreenConsole over the chosen device. Its final screen is handed over
  /// by the first exit procedure, so it runs after every other one.
  Console& console();
  Clock& clock();
  const Environment& environment();
  /// Starts the child programs of the run (the archivers).
  ChildLauncher& launcher();

  struct Parts;

 private:
  explicit HostPlatform(std::shared_ptr<Parts> parts);

  // Shared with the exit procedure, which may run after this object is gone.
  std::shared_ptr<Parts> parts_;
};

}  // namespace tk::platform
