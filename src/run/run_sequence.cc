#include "run/run_sequence.h"

#include <optional>

#include "config/settings_file.h"
#include "log/log_lines.h"
#include "log/log_summary.h"
#include "messages/new_user_netmail.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "run/notice_journal.h"
#include "run/run_lock.h"
#include "run/run_screen.h"
#include "run/user_base_commit.h"
#include "run/user_base_pass.h"

namespace tk {

namespace {

constexpr std::string_view kProgramVersion = "Quorvane Tallykeeper v1.05";

// The level rules as the pass sees them.
class RuleChecks : public UserChecks {
 public:
  explicit RuleChecks(LevelRules& rules) : rules_(rules) {}
  void RunChecks(UserRecord& user, PassContext& context) override {
    rules_.RunChecks(user, context);
  }

 private:
  LevelRules& rules_;
};

// The rest of the run, once CONFIG.RA and the settings are read.
// What a killed run left, removed now; the log says what was found.
void RemoveLeftovers(platform::TemporaryFiles& temporaries, ActivityLog& log) {
  platform::LeftoverReport report = temporaries.RemoveLeftovers();
  auto error_text = [](platform::DosError error) {
    return " (DOS error " + std::to_string(platform::DosErrorNumber(error)) + ")";
  };
  if (report.list_error != platform::DosError::kNone)
    log.WriteEvent(kFailureMarker,
                   std::string(log_lines::kCannotReadTemporaryList) + temporaries.ListName() +
                       error_text(report.list_error),
                   true);
  for (const std::string& name : report.removed)
    log.WriteEvent(kEventMarker,
                   std::string(log_lines::kRemovedLeftover) + name +
                       std::string(log_lines::kLeftByEarlierRun),
                   true);
  for (const platform::LeftoverReport::Kept& kept : report.kept)
    log.WriteEvent(kFailureMarker,
                   std::string(log_lines::kCannotRemoveLeftover) + kept.name +
                       std::string(log_lines::kLeftByEarlierRun) + error_text(kept.error),
                   true);
}

int RunWithSettings(const RunPlatform& platform, CommandLineRequest request,
                    const RunWiring& wiring, RunClock& clock, const BbsSetup& setup,
                    SettingsRecord& settings, platform::TemporaryFiles& temporaries) {
  platform::Console& console = platform.console;
  ActivityLog log(platform.fs, clock);
  log.OpenActivityLog(settings.log_path, WithDrivePrefix(setup.drive_prefix, settings.log_path));
  // What an earlier run left half done is finished first, so the pass reads
  // the user base and the last-run date that belong together.
  RecoverEarlierRun({platform.fs, log, settings, UserBaseDirectory(setup)});
  RemoveLeftovers(temporaries, log);
  RemoveNetmailLeftover(platform.fs, settings, setup);

  ShowBanner(console);
  ShowCheckList(console, settings);

  RunTally tally;
  PassContext context;
  RunParts parts{platform, clock, log, setup, settings, tally, context, temporaries};
  std::unique_ptr<NoticeSender> notices = wiring.make_notice_sender(parts);
  // What a run that ended early sent is not sent again (notice_journal.h).
  NoticeJournal journal(platform.fs, UserBaseDirectory(setup));
  JournaledNotices journaled(*notices, journal, log);
  LevelRules rules(settings, clock, log, tally, journaled);
  RuleChecks checks(rules);
  PassEnd end =
      RunUserBasePass({platform.fs, console, log, clock, setup, settings, tally, context, checks});
  journaled.NoticesDone();
  if (end == PassEnd::kCannotReplace) {
    FinishRun(log);
    return platform::kExitConfiguration;
  }
  if (end != PassEnd::kReplaced) return FinishRun(log);

  // config.tlk got the run's date with the user base, in one commit.
  ShowSummary(console, tally);
  if (settings.back_up_user_base) ShowBackupMark(console);
  WriteLogSummary(log, tally);
  if (settings.back_up_user_base && request != CommandLineRequest::kRunWithoutBackup)
    wiring.back_up_user_base(parts);
  ShowClosingLine(console);
  FinishRun(log);
  // Each notice that could not be posted has its "! " line; cron and
  // systemd learn of them from the exit code.
  return tally.notPostedCount > 0 ? platform::kExitNoticesNotPosted : platform::kExitDone;
}

}  // namespace

CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return CommandLineRequest::kRun;
  const std::string& first = arguments.front();
  if (first == "/NB" || first == "/nb") return CommandLineRequest::kRunWithoutBackup;
  if (first == "--help" || first == "-h" || first == "/?") return CommandLineRequest::kHelp;
  if (first == "--version") return CommandLineRequest::kVersion;
  return CommandLineRequest::kRun;
}

std::string UsageText() {
  return std::string(kProgramVersion) +
         " - nightly upkeep of a BBS user base\n"
         "\n"
         "Usage: tallykeeper [/NB] [--dry-run [--json]]\n"
         "\n"
         "  /NB        skip the backup of USERS.BBS for this run (also /nb)\n"
         "  --dry-run  run the whole night but change nothing on the disk, start no\n"
         "             program, wait for no lock; then report what the run would do\n"
         "             (users purged and changed, messages, netmail, backup, log lines)\n"
         "  --json     with --dry-run: the report as one JSON document, no screen\n"
         "  --help     show this text and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "CONFIG.RA is read from the directory named by RA (for example RA=C:\\RA),\n"
         "config.tlk from the current directory. TALLYKEEPER_DRIVES maps DOS drives\n"
         "to host directories, e.g. TALLYKEEPER_DRIVES='C=/srv/bbs/c'.\n"
         "TALLYKEEPER_SCREEN=ansi|text|none chooses how the screen is shown.\n"
         "\n"
         "Exit codes: 0 done (or ended early with a message), 1 backup copy failed,\n"
         "65 a notice or netmail could not be posted (the log says which),\n"
         "255 stopped by Ctrl-C or SIGTERM, 64 bad TALLYKEEPER_DRIVES, any other\n"
         "number a file error (\"Runtime error N at ...\" on standard error).\n";
}

std::string VersionText() { return std::string(kProgramVersion) + "\n"; }

int RunTallykeeper(const RunPlatform& platform, CommandLineRequest request,
                   const RunWiring& wiring) {
  platform.console.ClearScreen();
  RunClock clock(platform.clock);
  std::optional<BbsSetup> setup =
      ReadBbsConfig(platform.environment, platform.fs, platform.console, clock);
  if (!setup) return kRunEndedExitCode;
  std::optional<SettingsRecord> settings =
      LoadSettings(platform.fs, platform.console, clock.snapshot());
  if (!settings) return kRunEndedExitCode;
  // Before anything is opened for writing, the log included: a second run
  // must leave every file as the first one has it.
  std::unique_ptr<platform::File> run_lock = TakeRunLock(platform.fs, UserBaseDirectory(*setup));
  if (!run_lock) {
    platform.console.WriteLine(kAnotherRunWorking);
    platform::WriteErrorLine(kAnotherRunWorking);
    return platform::kExitTryAgainLater;
  }
  // Noted in the lock's file: the one file that no other run uses meanwhile.
  platform::TemporaryFiles temporaries(platform.fs, run_lock.get());
  return RunWithSettings(platform, request, wiring, clock, *setup, *settings, temporaries);
}

int FinishRun(ActivityLog& log) {
  log.WriteEvent(kEventMarker, log_lines::kFinished, true);
  log.Close();
  return kRunEndedExitCode;
}

}  // namespace tk
