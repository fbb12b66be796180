#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/new_name_case.h"

namespace tk::tlkutil {

/// The host services tlkutil runs on: the DOS file services over the drive
/// map of TALLYKEEPER_DRIVES, the clock, the environment and the child
/// launcher (the same host implementations tallykeeper runs on). Unlike
/// tallykeeper it has no DOS screen, so nothing is drawn over its listings
/// when it ends on a terminal, and Ctrl-C ends it at once (its writes
/// replace a file in one step or make a new one).
/// What is wrong with the host settings tallykeeper starts from, for a
/// command that reports it rather than ending at once.
struct JobSettingProblems {
  std::string drive_map;      ///< why TALLYKEEPER_DRIVES is malformed; empty when it is not
  std::string job_directory;  ///< why TALLYKEEPER_WORKDIR cannot be entered; empty when it can
  std::string new_names;      ///< why TALLYKEEPER_NEW_NAMES is not understood; empty when it is
};

class ToolHost {
 public:
  /// Reads TALLYKEEPER_DRIVES and TALLYKEEPER_NEW_NAMES (new files and
  /// directories get their names in its letter case, as tallykeeper's do)
  /// and places the process at its working directory. A malformed drive
  /// map, a TALLYKEEPER_NEW_NAMES other than upper or lower, or a working
  /// directory the host cannot name, prints "tlkutil: TALLYKEEPER_DRIVES:
  /// <what is wrong>" (or the other setting's name, or "tlkutil: working
  /// directory: ...") to standard error and ends the program with exit code
  /// 64, as tallykeeper does. With `as_the_job` the host is set up as
  /// tallykeeper's own is, in the directory that TALLYKEEPER_WORKDIR names
  /// when it is set, and what is wrong with these settings is put there
  /// instead (a malformed map leaves only Z: mapped, a directory that cannot
  /// be entered leaves the process where it is, a bad case of new names
  /// leaves them upper case).
  static std::unique_ptr<ToolHost> Start(JobSettingProblems* as_the_job = nullptr);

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
};

}  // namespace tk::tlkutil
