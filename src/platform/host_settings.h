#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/drive_map.h"
#include "platform/environment.h"
#include "platform/exit_codes.h"
#include "platform/new_name_case.h"

namespace tk::platform {

/// Exit code of a malformed host setting (EX_USAGE).
inline constexpr int kHostSettingExitCode = kExitUsage;

/// Names of the job's host settings in the environment.
inline constexpr std::string_view kDrivesSetting = "TALLYKEEPER_DRIVES";
inline constexpr std::string_view kJobDirectorySetting = "TALLYKEEPER_WORKDIR";
inline constexpr std::string_view kNewNamesSetting = "TALLYKEEPER_NEW_NAMES";
/// Not a setting of its own, but named like one when the host cannot say
/// where the process stands.
inline constexpr std::string_view kWorkingDirectoryProblem = "working directory";

/// A host setting the job cannot start with.
struct HostSettingProblem {
  std::string setting;  ///< the setting's name (one of the names above)
  std::string reason;   ///< what is wrong with it, e.g. "'mixed' is neither upper nor lower"
  int exit_code = kHostSettingExitCode;  ///< the exit code the run ends with for it

  /// "SETTING: REASON", the run's message after its program name.
  std::string Text() const;
};

/// The job's host settings as the environment gives them, and what is wrong
/// with them. Every value is usable whatever the problems: a malformed map
/// leaves only Z: mapped, a case of new names not understood leaves upper.
struct HostSettings {
  DriveMap drives;             ///< from TALLYKEEPER_DRIVES
  std::string drives_text;     ///< TALLYKEEPER_DRIVES as given; empty when unset
  std::string job_directory;   ///< TALLYKEEPER_WORKDIR; empty when unset or empty
  NewNameCase new_names = NewNameCase::kUpper;  ///< from TALLYKEEPER_NEW_NAMES
  /// Each setting that is wrong, in the order the run checks them: the run
  /// ends on the first with its exit code; the doctor names the same one.
  std::vector<HostSettingProblem> problems;

  bool ok() const { return problems.empty(); }
  /// The problem with `setting`; nullptr when it is sound.
  const HostSettingProblem* ProblemWith(std::string_view setting) const;
};

/// Reads TALLYKEEPER_DRIVES, TALLYKEEPER_WORKDIR and TALLYKEEPER_NEW_NAMES.
/// Pure: it asks the host nothing, so a job directory that cannot be
/// entered is found by `EnterWorkingDirectory`, not here.
HostSettings ParseHostSettings(const Environment& environment);

/// Whether the process moves to the job directory before it looks where
/// it stands.
enum class JobDirectory {
  kEnter,  ///< as the job does (tallykeeper, and tlkutil doctor in its place)
  kStay,   ///< a tlkutil command works where the sysop started it
};

/// Enters the job directory when one is named and `job_directory` says so,
/// then places `settings.drives` at the process's working directory. A job
/// directory that cannot be entered leaves the process where it is and adds
/// "TALLYKEEPER_WORKDIR: cannot change to DIR: REASON" (kExitConfiguration)
/// to `settings.problems`; a working directory the host cannot name adds
/// "working directory: REASON" (kHostSettingExitCode).
void EnterWorkingDirectory(HostSettings& settings, JobDirectory job_directory);

}  // namespace tk::platform
