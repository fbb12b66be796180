#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "users/level_rules.h"
#include "users/pass_context.h"
#include "log/run_tally.h"

namespace tk {

/// The host services a run works through.
struct RunPlatform {
  platform::FileSystem& fs;
  platform::Console& console;
  platform::Clock& clock;
  const platform::Environment& environment;
  platform::ChildLauncher& launcher;
};

/// What the run has set up once its log is open; handed to the parts that
/// other layers supply.
struct RunParts {
  const RunPlatform& platform;
  RunClock& clock;
  ActivityLog& log;
  const BbsSetup& setup;
  const SettingsRecord& settings;
  RunTally& tally;
  PassContext& context;
  /// The run's temporary files, noted in the run lock's file.
  platform::TemporaryFiles& temporaries;
};

/// The parts of the run that the message and backup layers provide.
struct RunWiring {
  /// The notice sender the level rules post through; lives until the run ends.
  std::function<std::unique_ptr<NoticeSender>(RunParts&)> make_notice_sender;
  /// The backup of USERS.BBS and USERSXI.BBS, progress on row 16 from column 25.
  /// True when it was made; false when it was not (its own lines said why).
  std::function<bool(RunParts&)> back_up_user_base;
};

/// What the command line asks for. Every argument is looked at, and one
/// that is not known makes the whole command line a usage error, so a
/// mistyped option never runs the job.
struct CommandLine {
  enum class Action {
    kRun,         ///< the job
    kHelp,        ///< "--help", "-h" or "/?": the usage text, no job
    kVersion,     ///< "--version": the version, no job
    kUsageError,  ///< something not known: `error` says what; no job
  };
  Action action = Action::kRun;
  /// "/NB" in any letter case: no backup this run.
  bool skip_backup = false;
  /// "--dry-run": the run over the preview decorators, then its report.
  bool dry_run = false;
  /// "--json": the dry run's report as JSON; only with --dry-run.
  bool json = false;
  /// For kUsageError: "unknown argument '-nb'".
  std::string error;
};
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

/// "tallykeeper: <error>" and the one-line usage, for standard error.
std::string UsageErrorText(const CommandLine& command_line);

/// The usage text printed for a help request, lines ending in "\n".
std::string UsageText();
/// "Quorvane Tallykeeper v1.05\n".
std::string VersionText();

/// One whole run: clear the screen, read CONFIG.RA and config.tlk, take the
/// run lock beside USERS.BBS (run_lock.h), open the log, remove the
/// temporary files an earlier, killed run left (noted in the lock's file),
/// show the check list, run the user base pass, show and log the
/// summary, save the settings, back up the user base when switched on and
/// not suppressed by `command_line`, show the closing line and finish the
/// log. Returns the exit code (platform/exit_codes.h): the early end's
/// (configuration, another run holding the lock, no user base, disk
/// full), else backup not made, else notices not posted, else done. An end before the log is open goes to
/// the configured log when config.tlk can be read for its path, else to
/// standard error only. Unhandled file failures stop the program inside;
/// once the log is open, that stop and a Ctrl-C leave a "! " line and the
/// closing line in it.
int RunTallykeeper(const RunPlatform& platform, const CommandLine& command_line,
                   const RunWiring& wiring);

/// Writes the closing log line " TLKP Quorvane Tallykeeper finished" with a
/// fresh snapshot and closes the log; returns `exit_code`.
int FinishRun(ActivityLog& log, int exit_code);

}  // namespace tk
