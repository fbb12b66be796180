#include "run/run_sequence.h"

#include <memory>
#include <optional>

#include "config/night_files.h"
#include "config/settings_file.h"
#include "log/log_lines.h"
#include "log/early_end.h"
#include "log/log_summary.h"
#include "messages/new_user_netmail.h"
#include "platform/diagnostics.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "platform/program_version.h"
#include "run/notice_journal.h"
#include "run/run_lock.h"
#include "run/run_screen.h"
#include "run/twin_names.h"
#include "run/user_base_commit.h"
#include "run/user_base_pass.h"

namespace tk {

namespace {

// What the run lock's list of temporary files is called in the lines that
// tell the sysop of it.
constexpr std::string_view kTemporaryListWhat = "List of temporary files";

// The level rules as the pass sees them.
class RuleChecks : public UserChecks {
 public:
  RuleChecks(LevelRules& rules, NoticeSender& notices) : rules_(rules), notices_(notices) {}
  void RunChecks(UserRecord& user, PassContext& context) override {
    rules_.RunChecks(user, context);
  }
  void MakeSentDurable() override { notices_.MakeNoticesDurable(); }

 private:
  LevelRules& rules_;
  NoticeSender& notices_;
};

// While a run's log is open, a run-time error stop or a stop request ends
// the log with a "! " line that says so and the closing line: the log alone
// tells the night. The exit procedure outlives the run's frame, so it holds
// the log only while the run does.
class LogEndGuard {
 public:
  LogEndGuard(ActivityLog& log, platform::FileSystem& fs)
      : held_(std::make_shared<Held>(Held{&log, &fs})) {
    platform::InstallExitProcedure([held = held_] {
      if (held->log != nullptr) TellEnd(*held->log, *held->fs);
    });
  }
  ~LogEndGuard() { held_->log = nullptr; }
  LogEndGuard(const LogEndGuard&) = delete;
  LogEndGuard& operator=(const LogEndGuard&) = delete;

 private:
  struct Held {
    ActivityLog* log;
    platform::FileSystem* fs;
  };

  static void TellEnd(ActivityLog& log, platform::FileSystem& fs) {
    if (!log.is_open()) return;
    EarlyEnd end;
    switch (platform::CurrentEndCause()) {
      case platform::EndCause::kNormal:
        return;
      case platform::EndCause::kRunTimeError:
        end.log_text = std::string(log_lines::kPrefix) + platform::RunTimeErrorReport() +
                       platform::ArrowToHost(fs, platform::RunTimeErrorFile()) +
                       std::string(log_lines::kRunStopped);
        break;
      case platform::EndCause::kStopped:
        end.log_text = std::string(log_lines::kStoppedEarly);
        end.diagnostic = "stopped by Ctrl-C, SIGTERM or SIGHUP before the run was done";
        break;
    }
    ReportEarlyEnd(log, end);
  }

  std::shared_ptr<Held> held_;
};

// An end before the settings are loaded: the log path lives in config.tlk,
// so the end goes to the sysop's own log when config.tlk can be read for it.
// Otherwise standard error alone says it: a Tlkp_Error.log made in a
// working directory without config.tlk would land where no sysop looks.
int EndBeforeLog(const RunPlatform& platform, RunClock& clock, std::string_view drive_prefix,
                 const EarlyEnd& end) {
  ActivityLog log(platform.fs, clock);
  if (std::optional<SettingsRecord> peeked = PeekSettings(platform.fs))
    log.OpenActivityLogQuietly(peeked->log_path, WithDrivePrefix(drive_prefix, peeked->log_path));
  ReportEarlyEnd(log, end);
  return end.exit_code;
}

// What a killed run left, removed now; the log says what was found.
// A damaged list deletes nothing and comes back as the run's end.
std::optional<EarlyEnd> RemoveLeftovers(platform::FileSystem& fs,
                                        platform::TemporaryFiles& temporaries, ActivityLog& log) {
  platform::LeftoverReport report = temporaries.RemoveLeftovers();
  if (!report.damage.empty())
    return DamagedLeftoverEnd(fs, kTemporaryListWhat, temporaries.ListName(), report.damage);
  auto error_text = [](platform::DosError error) {
    return " " + platform::DosErrorTag(error);
  };
  if (report.list_error != platform::DosError::kNone)
    log.WriteFailure(std::string(log_lines::kCannotReadTemporaryList) + temporaries.ListName() +
                     error_text(report.list_error));
  for (const std::string& name : report.removed)
    log.WriteEvent(kEventMarker,
                   std::string(log_lines::kRemovedLeftover) + name +
                       std::string(log_lines::kLeftByEarlierRun),
                   true);
  for (const platform::LeftoverReport::Kept& kept : report.kept)
    log.WriteFailure(std::string(log_lines::kCannotRemoveLeftover) + kept.name +
                     std::string(log_lines::kLeftByEarlierRun) + error_text(kept.error));
  return std::nullopt;
}

int RunWithSettings(const RunPlatform& platform, const CommandLine& command_line,
                    const RunWiring& wiring, RunClock& clock, const BbsSetup& setup,
                    SettingsRecord& settings, platform::TemporaryFiles& temporaries) {
  platform::Console& console = platform.console;
  ActivityLog log(platform.fs, clock);
  log.OpenActivityLog(settings.log_path, night_files::Log(setup, settings));
  LogEndGuard log_end(log, platform.fs);
  // One DOS name must be one file before anything is changed: with twins,
  // parts of the run could read one file and write the other.
  if (std::vector<TwinName> twins = FindTwinNames(platform.fs, setup, settings); !twins.empty()) {
    EarlyEnd end = RefuseTwinNames(twins, log, platform.console);
    ReportEarlyEnd(log, end);
    return end.exit_code;
  }
  // What an earlier run left half done is finished first, so the pass reads
  // the user base and the last-run date that belong together.
  clock.TakeClockSnapshot();
  const RecordDate today{clock.snapshot().Year, clock.snapshot().Month, clock.snapshot().Day};
  EarlyEnd damaged;
  if (RecoverEarlierRun({platform.fs, log, settings, UserBaseDirectory(setup), today}, &damaged) ==
      EarlierRun::kRecordDamaged) {
    ReportEarlyEnd(log, damaged);
    return damaged.exit_code;
  }
  if (std::optional<EarlyEnd> damaged_list = RemoveLeftovers(platform.fs, temporaries, log)) {
    ReportEarlyEnd(log, *damaged_list);
    return damaged_list->exit_code;
  }

  ShowBanner(console);
  ShowCheckList(console, settings);

  RunTally tally;
  PassContext context;
  RunParts parts{platform, clock, log, setup, settings, tally, context, temporaries};
  std::unique_ptr<NoticeSender> notices = wiring.make_notice_sender(parts);
  // What a run that ended early sent is not sent again (notice_journal.h).
  NoticeJournal journal(platform.fs, UserBaseDirectory(setup));
  if (!journal.damage().empty()) {
    EarlyEnd end =
        DamagedLeftoverEnd(platform.fs, kNoticeJournalWhat, journal.name(), journal.damage());
    ReportEarlyEnd(log, end);
    return end.exit_code;
  }
  JournaledNotices journaled(*notices, journal, log);
  journaled.RepairEarlierFaults();
  LevelRules rules(settings, clock, log, tally, journaled);
  RuleChecks checks(rules, journaled);
  PassEnd end =
      RunUserBasePass({platform.fs, console, log, clock, setup, settings, tally, context, checks,
                       &temporaries});
  journaled.NoticesDone();
  if (end == PassEnd::kCannotReplace) return FinishRun(log, platform::kExitConfiguration);
  if (end == PassEnd::kUserBaseMissing) return FinishRun(log, platform::kExitUserBaseMissing);
  if (end == PassEnd::kDiskFull) return FinishRun(log, platform::kExitDiskFull);

  // config.tlk got the run's date with the user base, in one commit.
  ShowSummary(console, tally);
  if (settings.back_up_user_base) ShowBackupMark(console);
  WriteLogSummary(log, tally);
  bool backup_made = true;
  if (settings.back_up_user_base) {
    if (command_line.skip_backup)
      ShowBackupSkipped(console);
    else
      backup_made = wiring.back_up_user_base(parts);
  }
  ShowClosingLine(console);
  // Each notice that could not be posted has its "! " line; cron and
  // systemd learn of them from the exit code, after a missed backup.
  int exit_code = platform::kExitDone;
  if (tally.notPostedCount > 0) exit_code = platform::kExitNoticesNotPosted;
  if (!backup_made) exit_code = platform::kExitBackupNotMade;
  return FinishRun(log, exit_code);
}

// The arguments the program knows. Each entry is one option in all its
// spellings; a new option is one more entry here and one more field of
// CommandLine.
struct KnownOption {
  std::vector<std::string_view> spellings;
  bool any_case;  ///< DOS-style switches are matched without regard to case
  void (*apply)(CommandLine&);
  std::string_view usage;  ///< the --help line, without the leading blanks
};

const std::vector<KnownOption>& Options() {
  static const std::vector<KnownOption> options = {
      {{"/NB"},
       true,
       [](CommandLine& c) { c.skip_backup = true; },
       "/NB        skip the backup of USERS.BBS for this run (any letter case)"},
      {{"--help", "-h", "/?"},
       false,
       [](CommandLine& c) { c.action = CommandLine::Action::kHelp; },
       "--help     show this text and exit (also -h, /?)"},
      {{"--version"},
       false,
       [](CommandLine& c) {
         if (c.action != CommandLine::Action::kHelp) c.action = CommandLine::Action::kVersion;
       },
       "--version  show the version and exit"},
      {{"--dry-run"},
       false,
       [](CommandLine& c) { c.dry_run = true; },
       "--dry-run  run the whole night but change nothing on the disk, start no\n"
       "             program, wait for no lock; then report what the run would do\n"
       "             (users purged and changed, messages, netmail, backup, log lines)"},
      {{"--json"},
       false,
       [](CommandLine& c) { c.json = true; },
       "--json     with --dry-run: the report as one JSON document, no screen"},
  };
  return options;
}

bool Matches(const KnownOption& option, std::string_view argument) {
  for (std::string_view spelling : option.spellings) {
    if (option.any_case ? platform::UpperCaseAscii(argument) == spelling : argument == spelling)
      return true;
  }
  return false;
}

constexpr std::string_view kUsageLine =
    "Usage: tallykeeper [/NB] [--dry-run [--json]] [--help] [--version]";

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine command_line;
  for (const std::string& argument : arguments) {
    const KnownOption* known = nullptr;
    for (const KnownOption& option : Options())
      if (Matches(option, argument)) known = &option;
    if (known == nullptr) {
      CommandLine refused;
      refused.action = CommandLine::Action::kUsageError;
      refused.error = "unknown argument '" + argument + "'";
      return refused;
    }
    known->apply(command_line);
  }
  if (command_line.json && !command_line.dry_run &&
      command_line.action == CommandLine::Action::kRun) {
    CommandLine refused;
    refused.action = CommandLine::Action::kUsageError;
    refused.error = "--json is the form of the --dry-run report; give both";
    return refused;
  }
  return command_line;
}

std::string UsageErrorText(const CommandLine& command_line) {
  return "tallykeeper: " + command_line.error + "\n" + std::string(kUsageLine) +
         "  (tallykeeper --help tells more)\n";
}

std::string UsageText() {
  std::string text = std::string(platform::ProgramVersion()) +
                     " - nightly upkeep of a BBS user base\n"
                     "\n" +
                     std::string(kUsageLine) +
                     "\n"
                     "\n";
  for (const KnownOption& option : Options()) text += "  " + std::string(option.usage) + "\n";
  text +=
      "\n"
      "CONFIG.RA is read from the directory named by RA (for example RA=C:\\RA),\n"
      "config.tlk from the current directory. TALLYKEEPER_DRIVES maps DOS drives\n"
      "to host directories, e.g. TALLYKEEPER_DRIVES='C=/srv/bbs/c'.\n"
      "TALLYKEEPER_SCREEN=ansi|text|none chooses how the screen is shown.\n"
      "\n"
      "Exit codes (each early end also writes a \"! \" line to the log and one\n"
      "line to standard error saying what failed, where on the host and why):\n" +
      platform::ExitCodeHelp(platform::Program::kTallykeeper);
  return text;
}

std::string VersionText() { return std::string(platform::ProgramVersion()) + "\n"; }

int RunTallykeeper(const RunPlatform& platform, const CommandLine& command_line,
                   const RunWiring& wiring) {
  platform.console.ClearScreen();
  RunClock clock(platform.clock);
  EarlyEnd failure;
  std::optional<BbsSetup> setup =
      ReadBbsConfig(platform.environment, platform.fs, platform.console, clock, &failure);
  if (!setup)
    return EndBeforeLog(platform, clock, DrivePrefixOf(RaValue(platform.environment)), failure);
  std::optional<SettingsRecord> settings =
      LoadSettings(platform.fs, platform.console, clock.snapshot(), &failure);
  if (!settings) return EndBeforeLog(platform, clock, setup->drive_prefix, failure);
  // Before the first file is made (the run lock): the files the run makes
  // belong to the BBS's account, the owner of its user base.
  platform.fs.SetNewFileOwner(night_files::UserBase(*setup));
  // Before anything is opened for writing, the log included: a second run
  // must leave every file as the first one has it.
  const std::string user_base_directory = UserBaseDirectory(*setup);
  RunLockTaken run_lock = TakeRunLock(platform.fs, user_base_directory);
  if (run_lock.error != platform::DosError::kNone &&
      run_lock.error != platform::DosError::kLockViolation) {
    // Without the lock nothing may be changed; the log still gets its line,
    // since no other run is known to hold it.
    RunLockEnd refused = RunLockFailure(platform.fs, user_base_directory, run_lock);
    platform.console.WriteLine(refused.screen);
    EndBeforeLog(platform, clock, setup->drive_prefix, refused.end);
    if (refused.run_time_error)
      platform::RunTimeError(refused.end.exit_code,
                             platform::ErrorPlace(run_lock.operation,
                                                  night_files::RunLock(*setup)));
    return refused.end.exit_code;
  }
  if (!run_lock.file) {
    platform.console.WriteLine(kAnotherRunWorking);
    // No log line: the log is the other run's while it works.
    const std::string lock_name = night_files::RunLock(*setup);
    platform::Diagnose(std::string(kAnotherRunWorking) + " (it holds the run lock " +
                       platform::NameOnHost(platform.fs, lock_name) + "); try again later");
    return platform::kExitTryAgainLater;
  }
  // Noted in the lock's file: the one file that no other run uses meanwhile.
  platform::TemporaryFiles temporaries(platform.fs, run_lock.file.get());
  return RunWithSettings(platform, command_line, wiring, clock, *setup, *settings, temporaries);
}

int FinishRun(ActivityLog& log, int exit_code) {
  log.WriteEvent(kEventMarker, log_lines::kFinished, true);
  log.Close();
  return exit_code;
}

}  // namespace tk
