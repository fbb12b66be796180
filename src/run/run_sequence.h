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

/// Exit code of every end the run itself arranges: a complete run and the
/// handled early ends (no CONFIG.RA, no settings, no user base, disk full).
inline constexpr int kRunEndedExitCode = 0;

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
  std::function<void(RunParts&)> back_up_user_base;
};

/// What the command line asks for. Only the first argument counts.
enum class CommandLineRequest {
  kRun,                ///< the job, with the backup when it is switched on
  kRunWithoutBackup,   ///< first argument exactly "/NB" or "/nb"
  kHelp,               ///< "--help", "-h" or "/?": the usage text, no job
  kVersion,            ///< "--version": the version, no job
};
CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments);

/// The usage text printed for a help request, lines ending in "\n".
std::string UsageText();
/// "Quorvane Tallykeeper v1.05\n".
std::string VersionText();

/// One whole run: clear the screen, read CONFIG.RA and config.tlk, take the
/// run lock beside USERS.BBS (run_lock.h), open the log, remove the
/// temporary files an earlier, killed run left (noted in the lock's file),
/// show the check list, run the user base pass, show and log the
/// summary, save the settings, back up the user base when switched on and
/// not suppressed by `request`, show the closing line and finish the log.
/// Returns the exit code of the ends it arranges itself: `kRunEndedExitCode`,
/// or `platform::kExitTryAgainLater` when another run holds the lock (the
/// message then is on the screen and standard error, and no file was
/// touched), or `platform::kExitNoticesNotPosted` for a finished run in
/// which a notice or netmail could not be posted; unhandled file failures
/// stop the program inside.
int RunTallykeeper(const RunPlatform& platform, CommandLineRequest request,
                   const RunWiring& wiring);

/// Writes the closing log line " TLKP Quorvane Tallykeeper finished" with a
/// fresh snapshot and closes the log; the run then ends with exit code 0.
int FinishRun(ActivityLog& log);

}  // namespace tk
