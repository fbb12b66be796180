#include "tools/tlkutil/doctor.h"

#include <map>

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "config/night_files.h"
#include "backup/user_base_backup.h"
#include "config/bbs_config.h"
#include "config/settings_file.h"
#include "config/settings_record.h"
#include "log/clock_snapshot.h"
#include "log/log_lines.h"
#include "messages/new_user_netmail.h"
#include "messages/template_file.h"
#include "messages/user_notice.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_netmail.h"
#include "platform/dos_name_resolver.h"
#include "platform/cp437.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"
#include "platform/host_environment.h"
#include "platform/no_screen_device.h"
#include "platform/process_exit.h"
#include "platform/screen_console.h"
#include "run/run_lock.h"
#include "run/twin_names.h"
#include "run/notice_journal.h"
#include "run/user_base_commit.h"
#include "run/user_base_pass.h"
#include "runner/command_interpreter.h"
#include "runner/program_search.h"
#include "runner/swap_directory.h"
#include "tools/tlkutil/display_text.h"
#include "tools/tlkutil/settings_text.h"
#include "tools/tlkutil/text_formats.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_base_file.h"
#include "users/pass_context.h"

namespace tk::tlkutil {

namespace {

using platform::DosError;
using platform::DosErrorText;

constexpr std::string_view kCommand = "doctor";

constexpr std::string_view kUsage =
    "Usage: tlkutil doctor [--json]\n"
    "\n"
    "Checks whether tallykeeper, started here with this environment, would run\n"
    "the night through: one line per thing it needs, marked \u2713 or \u2717, with the DOS\n"
    "name and the host path. Run it as the nightly job runs: in the same working\n"
    "directory (or with TALLYKEEPER_WORKDIR, which it enters as the job does),\n"
    "with the same TALLYKEEPER_DRIVES, RA and PATH, as the same user.\n"
    "\n"
    "It looks at the drive map, RA and CONFIG.RA (with the message base directory,\n"
    "system name and sysop name the run takes from it), config.tlk (readable and\n"
    "writable), the log, USERS.BBS and USERSIDX.BBS, LASTREAD.BBS and USERSXI.BBS\n"
    "with their sizes, the template directory and every template the switched-on\n"
    "checks would look for in each language the users have, the message base and\n"
    "its lock (and whether another program holds it now), another run's lock and a\n"
    "replace an earlier run left unfinished, the netmail directory, the backup\n"
    "directory, the archiver as the run finds it (on PATH, then the adapter\n"
    "installed with it), and a swap directory. Last it runs the tallykeeper\n"
    "installed beside it (else the one on PATH) with --dry-run, and shows the exit\n"
    "code and every \"! \" line of the night's log. It changes nothing; where the\n"
    "run must create files, an empty probe file is made and deleted again at once.\n"
    "\n"
    "\u2717 marks what the next night would meet (an early end, a notice not posted,\n"
    "a backup not made, a \"! \" line); \u26A0 what only a later night could meet\n"
    "(a template no notice of the next night needs, a log the night falls back\n"
    "from).\n"
    "\n"
    "  --json  the same checks as one JSON document (the members are listed in\n"
    "          tlkutil(1))\n"
    "\n"
    "Exit codes: 0 no line is \u2717, 1 at least one \u2717, 64 bad usage.\n";

constexpr std::string_view kOkMark = "\u2713";
constexpr std::string_view kFailMark = "\u2717";
// A finding the next night does not meet, but a later one may.
constexpr std::string_view kWarningMark = "\u26A0";
constexpr size_t kLabelWidth = 20;

// The end of the line for a file the run must replace but may not.
std::string CannotReplaceText() {
  return ": the run cannot put the new one in its place and stops before the first notice "
         "with exit code " +
         std::to_string(platform::kExitConfiguration);
}

bool AnyNotice(const SettingsRecord& settings) {
  for (const NoticeSwitch& kind : kNoticeSwitches) {
    if (settings.*kind.check) return true;
  }
  return false;
}

bool SendsNetmail(const SettingsRecord& settings) {
  return settings.check_new_users && settings.send_new_user_netmail;
}

// The end of the line for an error the run does not expect: it stops with
// the run-time error report of that DOS error.
std::string RunTimeStop(int number) {
  return "; the run stops with run-time error " + std::to_string(number) + " (exit code " +
         std::to_string(number) + ")";
}

// The end of a line for a finding the night ends early on, with the exit
// code cron or systemd would see.
std::string EndsEarly(int exit_code) {
  return "; the night ends early with exit code " + std::to_string(exit_code);
}

// A name two host files answer to never reaches the open that would fail
// with it: the night's look for such names ends it first.
std::string RunTimeStop(DosError error) {
  if (error == DosError::kAmbiguousName) return EndsEarly(platform::kExitConfiguration);
  return RunTimeStop(platform::DosErrorNumber(error));
}

std::string Quoted(std::string_view cp437) { return "\"" + DisplayText(cp437) + "\""; }

// "a, b, c": the items of a line that names several things.
std::string CommaList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
  return list;
}

std::string Plural(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The name of the directory itself, for a directory text that may end in a
// separator or be a bare drive: "C:\RA\TXT\" -> "C:\RA\TXT", "C:" -> "C:.",
// "" -> ".", while "C:\" and "\" stay roots.
std::string DirectoryItself(std::string_view directory) {
  std::string name(directory);
  if (name.empty()) return ".";
  if (name.back() == ':') return name + ".";
  bool root = name.size() == 1 || (name.size() == 3 && name[1] == ':');
  if (!root && platform::IsPathSeparator(name.back())) name.pop_back();
  return name;
}

// The same directory as a prefix for a file name: "C:\RA" -> "C:\RA\",
// "" -> ".\", "C:" -> "C:.\".
std::string DirectoryPrefix(std::string_view directory) {
  std::string name(directory);
  if (name.empty() || name.back() == ':') return name + ".\\";
  if (!platform::IsPathSeparator(name.back())) name += '\\';
  return name;
}

// What the user base tells the template check: the languages of the users
// who can get a notice tonight, and how many of them each has.
struct UserFacts {
  bool read = false;
  uint64_t users = 0;
  std::map<uint8_t, uint64_t> languages;
  /// The notices the rules leave users on the date of the next run, by
  /// kind (the index into kNoticeSwitches) and language, and the new-user
  /// netmails.
  std::map<std::pair<size_t, uint8_t>, uint64_t> tonight;
  uint64_t netmails_tonight = 0;
  /// The deleted users the purge drops tonight.
  uint64_t purged_tonight = 0;
};

// Counts what the level rules ask for instead of sending it, so the doctor
// knows which templates tonight's notices need: the rules themselves decide.
class TonightsNotices : public NoticeSender {
 public:
  explicit TonightsNotices(UserFacts& facts) : facts_(facts) {}
  NoticeOutcome SendUserNotice(const UserRecord&, const PassContext& context) override {
    for (size_t kind = 0; kind < std::size(kNoticeSwitches); ++kind)
      if (context.*kNoticeSwitches[kind].flag) ++facts_.tonight[{kind, context.TemplateLanguage}];
    return NoticeOutcome::kPosted;
  }
  NoticeOutcome SendNewUserNetmail(const UserRecord&, const PassContext&) override {
    ++facts_.netmails_tonight;
    return NoticeOutcome::kPosted;
  }

 private:
  UserFacts& facts_;
};

class Doctor {
 public:
  Doctor(const DoctorContext& context, bool as_json)
      : c_(context), as_json_(as_json), no_screen_(-1, context.clock),
        quiet_console_(no_screen_), run_clock_(context.clock) {}

  int Run() {
    if (as_json_) c_.out << JsonDocumentStart() << ", \"checks\": [";
    if (!CheckDrives() || !CheckNewNames() || !CheckWorkingDirectory()) {
      complete_ = false;
      return Finish();
    }
    std::optional<BbsSetup> setup = CheckBbsConfig();
    std::optional<SettingsRecord> settings = CheckSettings();
    complete_ = setup.has_value() && settings.has_value();
    if (setup && settings) CheckTwinNames(*setup, *settings);
    if (setup) {
      UserFacts users = CheckUserBase(*setup, settings ? &*settings : nullptr);
      CheckAccount(*setup);
      CheckRunLock(*setup);
      CheckEarlierRun(*setup);
      if (settings) {
        CheckLog(*setup, *settings);
        CheckTemplates(*settings, users);
        CheckMessageBase(*setup, *settings);
        CheckNetmail(*setup, *settings);
        CheckBackup(*setup, *settings);
      }
    }
    CheckNight();
    return Finish();
  }

 private:
  void Line(bool ok, std::string_view label, const std::string& text) {
    ++checks_;
    if (!ok) ++failures_;
    if (as_json_) return JsonCheck(ok ? "passed" : "failed", label, text);
    // Host paths and error texts may carry what a file name holds: in caret
    // form, as the texts of the files are, so no line obeys a terminal.
    c_.out << (ok ? kOkMark : kFailMark) << " " << PadDisplay(label, kLabelWidth) << " "
           << platform::CaretControls(text) << "\n";
  }

  // Something only a later night could meet: the next night runs through
  // without it, so the doctor's exit code stays 0.
  void Warning(std::string_view label, const std::string& text) {
    ++checks_;
    ++warnings_;
    if (as_json_) return JsonCheck("warning", label, text);
    c_.out << kWarningMark << " " << PadDisplay(label, kLabelWidth) << " " << text << "\n";
  }

  // Whether tallykeeper stops on `setting` before it looks at anything else:
  // only its first problem counts, as only that one is ever met.
  bool StopsOn(std::string_view label, std::string_view setting) {
    if (c_.settings.ok() || c_.settings.problems.front().setting != setting) return false;
    const platform::HostSettingProblem& problem = c_.settings.problems.front();
    Line(false, label,
         problem.Text() + "; tallykeeper stops at once with exit code " +
             std::to_string(problem.exit_code) + ", so nothing else is checked");
    return true;
  }

  // One check for a script: what was looked at (the label without the
  // indent of a line that belongs to the one above), the outcome, the text.
  void JsonCheck(std::string_view result, std::string_view label, const std::string& text) {
    label.remove_prefix(std::min(label.find_first_not_of(' '), label.size()));
    c_.out << (checks_ == 1 ? "\n  " : ",\n  ")
           << JsonText({{"check", label}, {"result", result}, {"text", text}});
  }

  int Finish() {
    const int exit_code = failures_ == 0 ? kExitOk : kExitFindings;
    if (as_json_) {
      c_.out << (checks_ == 0 ? "]" : "\n]") << ", \"complete\": " << (complete_ ? "true" : "false")
             << ", \"checks_made\": " << checks_ << ", \"failed\": " << failures_
             << ", \"warnings\": " << warnings_ << ", \"night_would_run\": "
             << (failures_ == 0 ? "true" : "false") << "}\n";
      return exit_code;
    }
    if (!complete_) {
      c_.out << "(the rest is checked once the lines above are mended)\n";
    }
    if (failures_ == 0) {
      c_.out << "\nAll " << checks_ << " checks passed: the night would run without an early "
             << "end, a skipped notice or a missing backup.\n";
      if (warnings_ > 0)
        c_.out << Plural(static_cast<uint64_t>(warnings_), "line", "lines") << " marked "
               << kWarningMark << " tell what a later night could meet.\n";
      return kExitOk;
    }
    c_.out << "\n" << failures_ << " of " << checks_ << " checks failed ("
           << kFailMark << "): the night would not run as it should.\n";
    return kExitFindings;
  }

  // "C:\RA\CONFIG.RA (/srv/bbs/c/RA/CONFIG.RA)": a DOS name and the host
  // path it stands for.
  std::string Where(std::string_view dos_name) {
    const platform::NameOnDisk found = platform::LookUpOnDisk(c_.files, dos_name);
    std::string shown = DisplayText(dos_name);
    // The one way a name is shown: as the disk spells it, then its host path.
    if (found.error == DosError::kNone)
      return DisplayText(platform::ShownWithHostPath(dos_name, found.host_path));
    if (found.error == DosError::kAmbiguousName)
      return shown + " (" + c_.files.ExplainOnHost(dos_name, found.error).reason + ")";
    if (dos_name.size() >= 2 && dos_name[1] == ':' &&
        !c_.drives.HostRoot(dos_name[0]).has_value()) {
      return shown + " (drive " + std::string(1, platform::UpperCaseAscii(dos_name.substr(0, 1))[0]) +
             ": is not mapped)";
    }
    return shown + " (no host path: " + DosErrorText(found.error) + ")";
  }

  // Whether the file carries the read-only attribute, which keeps the run
  // from putting its new copy in that file's place.
  bool IsReadOnly(const std::string& name) {
    auto attributes = c_.files.GetAttributes(name);
    return attributes.ok() && (attributes.value & platform::kAttrReadOnly) != 0;
  }

  // Empty when `directory` is a directory, else why not.
  std::string DirectoryProblem(std::string_view directory) {
    auto attributes = c_.files.GetAttributes(DirectoryItself(directory));
    if (!attributes.ok()) return "there is no such directory (" + DosErrorText(attributes.error) + ")";
    if ((attributes.value & platform::kAttrDirectory) == 0) return "it is a file, not a directory";
    return {};
  }

  // Empty when a new file can be made in `directory`: an empty file is
  // created there and deleted again.
  std::string CreateProblem(std::string_view directory) {
    std::string problem = DirectoryProblem(directory);
    if (!problem.empty()) return problem;
    std::string probe;
    auto created = c_.files.CreateUnique(DirectoryPrefix(directory), &probe);
    if (!created.ok()) return "no file can be created there (" + DosErrorText(created.error) + ")";
    created.value->Close();
    c_.files.Delete(probe);
    return {};
  }

  bool CheckDrives() {
    if (StopsOn("drive map", platform::kDrivesSetting)) return false;
    std::vector<std::string> mapped;
    std::vector<std::string> missing;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      std::optional<std::string> root = c_.drives.HostRoot(letter);
      if (!root) continue;
      mapped.push_back(std::string(1, letter) + ": = " + *root);
      std::string drive_root = std::string(1, letter) + ":\\";
      auto attributes = c_.files.GetAttributes(drive_root);
      if (!attributes.ok() || (attributes.value & platform::kAttrDirectory) == 0) {
        missing.push_back(std::string(1, letter) + ": = " + *root);
      }
    }
    const std::string name(platform::kDrivesSetting);
    const std::string& setting = c_.settings.drives_text;
    std::string source = !setting.empty() ? " (" + name + "='" + setting + "')"
                                          : " (" + name + " is not set)";
    if (!missing.empty()) {
      Line(false, "drive map",
           CommaList(mapped) + source + "; no such directory: " + CommaList(missing));
    } else {
      Line(true, "drive map", CommaList(mapped) + source);
    }
    return true;
  }

  // Only a value the job would stop on is worth a line: either case is a
  // working setup.
  bool CheckNewNames() { return !StopsOn("new names", platform::kNewNamesSetting); }

  bool CheckWorkingDirectory() {
    if (StopsOn("working directory", platform::kJobDirectorySetting)) return false;
    char drive = c_.files.CurrentDrive();
    auto directory = c_.files.CurrentDirectory(drive);
    std::string dos = std::string(1, drive) + ":" + (directory.ok() ? directory.value : "\\");
    Line(true, "working directory",
         Where(dos) +
             (!c_.settings.job_directory.empty()
                  ? " (" + std::string(platform::kJobDirectorySetting) + ")"
                  : "") +
             "; config.tlk is read here");
    return true;
  }

  std::optional<BbsSetup> CheckBbsConfig() {
    std::string ra = RaValue(c_.environment);
    std::string file_name = ConfigRaFileName(ra);
    if (ra.empty()) {
      Line(false, "RA", "RA is not set: tallykeeper looks for " + Where(file_name) +
                            "; set RA to the BBS directory, e.g. RA='C:\\RA'");
    } else {
      std::string prefix = DrivePrefixOf(ra);
      Line(true, "RA",
           "RA='" + DisplayText(ra) + "' = " + Where(ra) +
               (prefix.empty() ? "; no drive: configured paths are used as they are"
                               : "; drive " + prefix + " goes in front of configured paths "
                                                       "without one"));
    }

    // Read by the run's own reader: what stops the night stops the doctor.
    EarlyEnd failure;
    std::optional<BbsSetup> read =
        ReadBbsConfig(c_.environment, c_.files, quiet_console_, run_clock_, &failure);
    if (!read) {
      Line(false, "CONFIG.RA", failure.diagnostic + EndsEarly(failure.exit_code));
      return std::nullopt;
    }
    BbsSetup setup = std::move(*read);
    auto found = c_.files.FindFiles(file_name, 0);
    uint64_t records =
        found.ok() && !found.value.empty() ? found.value.front().size / kBbsConfigRecordSize : 0;
    Line(true, "CONFIG.RA",
         Where(file_name) + ", " + Plural(records, "record", "records") +
             (records > 1 ? " (the last one counts)" : ""));

    const BbsConfig& config = setup.config;
    if (config.MessageBaseDir.empty()) {
      Line(false, "  message base dir",
           "empty: the user base would be \\users.bbs in the root of the current drive");
    } else {
      Line(true, "  message base dir", Quoted(config.MessageBaseDir));
    }
    Line(true, "  system name", Quoted(config.SystemName) + " (%SYSTEMNAME)");
    Line(true, "  sysop name",
         Quoted(config.SysopName) + " (%SYSOPNAME, the sender of every notice)");
    return setup;
  }

  std::optional<SettingsRecord> CheckSettings() {
    std::string name(kSettingsFileName);
    // Loaded by the run's own loader, read-write as the run opens it: a
    // file it cannot rewrite stops the night before anything is done.
    EarlyEnd failure;
    std::optional<SettingsRecord> loaded =
        LoadSettings(c_.files, quiet_console_, run_clock_.snapshot(), &failure);
    if (!loaded) {
      auto attributes = c_.files.GetAttributes(name);
      const bool exists = attributes.ok() || !platform::IsNotFound(attributes.error);
      Line(false, "config.tlk",
           failure.diagnostic + EndsEarly(failure.exit_code) +
               (exists ? "" : " (make one with 'tlkutil settings init')"));
      // A file that can still be read tells what the rest of the night needs.
      loaded = PeekSettings(c_.files);
      if (!loaded) return std::nullopt;
    } else {
      Line(true, "config.tlk", Where(name) + ", readable and writable");
    }
    SettingsRecord settings = std::move(*loaded);

    std::vector<std::string> on;
    for (const NoticeSwitch& kind : kNoticeSwitches) {
      if (settings.*kind.check) on.emplace_back(kind.check_name);
    }
    if (settings.purge_deleted_users) on.emplace_back("purge");
    if (settings.back_up_user_base) on.emplace_back("backup");
    if (SendsNetmail(settings)) on.emplace_back("new-user netmail");
    Line(true, "  switched on",
         on.empty() ? "nothing: the run only copies the user base" : CommaList(on));

    if (AnyNotice(settings) &&
        (settings.message_board < hudson_layout::kFirstBoard ||
         settings.message_board > hudson_layout::kLastBoard)) {
      Line(false, "  message board",
           std::to_string(settings.message_board) +
               " is outside 1 to 200: the message base takes no notice for it");
    } else if (AnyNotice(settings)) {
      Line(true, "  message board", std::to_string(settings.message_board));
    }
    return settings;
  }

  void CheckLog(const BbsSetup& setup, SettingsRecord settings) {
    RemoveLogPathWildcard(settings.log_path);
    std::string name = night_files::Log(setup, settings);
    const std::string fallback = "; the run writes its log to " +
                                 std::string(log_lines::kFallbackLogName) + " in the working "
                                 "directory instead";
    // The night does not fail for a log it falls back from.
    if (settings.log_path.empty()) {
      Warning("log", "no log path is set" + fallback);
      return;
    }
    auto read = c_.files.Open(name, platform::OpenAccess::kRead);
    if (!read.ok() && !platform::IsNotFound(read.error)) {
      // Refused (a link run as root may not follow, no access): the night
      // cannot create it either and falls back.
      Warning("log", Where(name) + " cannot be opened: " + DosErrorText(read.error) + fallback);
      return;
    }
    if (read.ok()) {
      auto append = c_.files.Open(name, platform::OpenAccess::kReadWrite);
      if (append.ok()) {
        Line(true, "log", Where(name) + ", appended to");
      } else {
        Line(false, "log",
             Where(name) + " cannot be appended to: " + DosErrorText(append.error) +
                 RunTimeStop(append.error));
      }
      return;
    }
    std::string problem = CreateProblem(DirectoryOf(name));
    if (problem.empty()) {
      Line(true, "log", Where(name) + ", created by the first run");
    } else {
      Warning("log", Where(name) + " cannot be created: " + problem + fallback);
    }
  }

  UserFacts CheckUserBase(const BbsSetup& setup, const SettingsRecord* settings) {
    UserFacts facts;
    std::string directory = UserBaseDirectory(setup);
    std::string name = directory + std::string(kUserBaseName);
    UserBaseReader::Opened opened = UserBaseReader::Open(c_.files, name);
    if (!opened.reader) {
      auto looked = c_.files.GetAttributes(name);
      bool twin = !looked.ok() && looked.error == DosError::kAmbiguousName;
      bool missing = !looked.ok() && !twin;
      Line(false, "user base",
           Where(name) + ": " + opened.problem +
               (twin ? EndsEarly(platform::kExitConfiguration)
                : missing ? "; the run ends with \"Could not access usersbase!!!, (Doesn't exist)\"" +
                              EndsEarly(platform::kExitUserBaseMissing)
                : opened.not_a_user_base
                    ? RunTimeStop(platform::kRuntimeReadError)
                    : ""));
      return facts;
    }
    UserBaseReader& reader = *opened.reader;
    std::string problem;
    UserRecord user;
    // The rules run on copies of the records, against today's date as the
    // run's clock gives it; nothing is logged or counted anywhere else.
    ActivityLog no_log(c_.files, run_clock_);
    RunTally tally;
    TonightsNotices notices(facts);
    std::optional<LevelRules> rules;
    if (settings != nullptr) rules.emplace(*settings, run_clock_, no_log, tally, notices);
    while (problem.empty() && reader.Next(user)) {
      ++facts.users;
      std::string reason = ImplausibleUserRecord(user);
      if (!reason.empty()) {
        problem = "record " + std::to_string(facts.users) + " is no user record (" + reason + ")";
        break;
      }
      if (user.SecurityLevel() == 0) continue;
      if (user.IsDeleted() && settings != nullptr && settings->purge_deleted_users) {
        ++facts.purged_tonight;
        continue;
      }
      ++facts.languages[TemplateLanguageOf(user)];
      if (rules) {
        UserRecord copy = user;
        PassContext context;
        context.RecordNumber = static_cast<uint32_t>(facts.users - 1);
        context.TemplateLanguage = TemplateLanguageOf(user);
        rules->RunChecks(copy, context);
      }
    }
    if (problem.empty()) problem = reader.problem();
    if (!problem.empty()) {
      Line(false, "user base", Where(name) + ": " + problem);
      return facts;
    }
    facts.read = true;
    uint64_t bytes = reader.size();
    std::string create = CreateProblem(directory);
    if (IsReadOnly(name)) {
      Line(false, "user base", Where(name) + " is read-only" + CannotReplaceText());
    } else if (!create.empty()) {
      Line(false, "user base",
           Where(name) + ", " + Plural(facts.users, "user", "users") +
               ", but users.tlk cannot be made beside it: " + create);
    } else {
      // The new user base and its side files are written beside the old ones
      // before they take their places.
      uint64_t needed = bytes + kCommitSpace;
      for (const ParallelFileKind& kind : kParallelFiles) {
        auto found = c_.files.FindFiles(directory + std::string(kind.name), 0);
        if (found.ok() && !found.value.empty()) needed += found.value.front().size;
      }
      auto free_space = c_.files.FreeSpace(DirectoryPrefix(directory));
      if (free_space.ok() && free_space.value < needed) {
        Line(false, "user base",
             Where(name) + ", " + Plural(facts.users, "user", "users") + ", but only " +
                 std::to_string(free_space.value) + " bytes are free for the " +
                 std::to_string(needed) + " the new files need; the run ends with \"Error, "
                 "the disk is full, aborting operation!\"");
      } else {
        Line(true, "user base",
             Where(name) + ", " + Plural(facts.users, "user", "users") + " (" +
                 std::to_string(bytes) + " bytes)");
      }
    }
    CheckSideFiles(directory, facts, settings);
    return facts;
  }

  void CheckSideFiles(const std::string& directory, const UserFacts& facts,
                      const SettingsRecord* settings) {
    bool purge = settings != nullptr && settings->purge_deleted_users;
    for (const ParallelFileKind& kind : kParallelFiles) {
      std::string name = directory + std::string(kind.name);
      std::string label = "  " + platform::UpperCaseAscii(kind.name.substr(1));
      auto opened = c_.files.Open(name, platform::OpenAccess::kRead);
      if (!opened.ok()) {
        bool missing = opened.error == DosError::kFileNotFound;
        Line(missing, label,
             Where(name) + (missing ? " is not there; nothing to keep in step"
                                    : " cannot be read: " + DosErrorText(opened.error) +
                                          (purge ? "; no user is purged tonight" : "")));
        continue;
      }
      auto size = opened.value->Size();
      uint64_t bytes = size.ok() ? size.value : 0;
      uint64_t records = bytes / kind.record_size;
      std::string sized = Where(name) + ", " + std::to_string(bytes) + " bytes";
      if (purge && records == facts.users && bytes % kind.record_size == 0 && IsReadOnly(name)) {
        Line(false, label, sized + ", read-only" + CannotReplaceText());
      } else if (bytes % kind.record_size != 0) {
        Line(false, label,
             sized + ", not a whole number of " + std::to_string(kind.record_size) +
                 "-byte records; the run leaves it as it is, out of step with USERS.BBS once "
                 "users are purged");
      } else if (records != facts.users && purge) {
        const std::string text = sized + ": " + Plural(records, "record", "records") + " for " +
                                 Plural(facts.users, "user", "users") +
                                 "; the purge leaves it as it is, out of step with USERS.BBS";
        // Only a night that purges somebody meets it.
        if (facts.purged_tonight > 0)
          Line(false, label, text);
        else
          Warning(label, text + " (nobody is purged on the next night)");
      } else {
        Line(true, label, sized + ", " + Plural(records, "record", "records"));
      }
    }
    // Its record layout is the BBS's own; the run only copies it in the
    // backup, so only whether it can be read matters.
    std::string name = directory + std::string(night_files::kUserExtensionsLeaf);
    auto opened = c_.files.Open(name, platform::OpenAccess::kRead);
    bool backup = settings != nullptr && settings->back_up_user_base;
    if (!opened.ok()) {
      bool missing = opened.error == DosError::kFileNotFound;
      Line(missing || !backup, "  USERSXI.BBS",
           Where(name) + (missing ? " is not there; the backup holds USERS.BBS alone"
                                  : " cannot be read: " + DosErrorText(opened.error) +
                                        (backup ? "; the backup would miss it" : "")));
      return;
    }
    auto size = opened.value->Size();
    Line(true, "  USERSXI.BBS",
         Where(name) + ", " + std::to_string(size.ok() ? size.value : 0) + " bytes");
  }

  // A run stopped while it put the new user base in place leaves its commit
  // record, and the next run finishes that replace before anything else.
  // Said only when there is one.
  void CheckEarlierRun(const BbsSetup& setup) {
    std::string name = night_files::CommitRecord(setup);
    FileContents record = ReadWholeFile(c_.files, name);
    if (record.missing) {
      CheckNoticeJournal(setup);
      return;
    }
    if (!record.ok) {
      Line(false, "earlier run",
           record.message + "; whether an earlier run left its replace unfinished cannot be "
                            "told, so the run stops before it reads the user base");
      return;
    }
    std::string_view bytes(reinterpret_cast<const char*>(record.bytes.data()),
                           record.bytes.size());
    const platform::LocalDateTime now = c_.clock.Now();
    CommitRecordCheck check =
        CheckCommitRecord(bytes, UserBaseDirectory(setup), RecordDate{now.year, now.month, now.day});
    switch (check.state) {
      case CommitRecordCheck::State::kWhole:
        Line(true, "earlier run",
             Where(name) + ": an earlier run was stopped while it replaced the user base; "
                           "the next run finishes that first (" +
                 Plural(check.plan.files.size(), "file", "files") +
                 "), so the user base above is the one before it");
        break;
      case CommitRecordCheck::State::kCut:
        Line(true, "earlier run",
             Where(name) + " was cut short before anything was replaced; the next run "
                           "removes it");
        break;
      case CommitRecordCheck::State::kDamaged:
        Line(false, "earlier run",
             Where(name) + " is damaged: " + check.problem +
                 "; the run renames and deletes nothing and stops with exit code " +
                 std::to_string(platform::kExitLeftoverDamaged) +
                 ". Look at the user base and the .tlk files beside it, then delete the record");
        break;
    }
  }

  // Said only when the job's account is not the BBS's: whether the files
  // the night makes (a new message base, netmail, the log, the archive)
  // stay the BBS's to write.
  void CheckAccount(const BbsSetup& setup) {
    auto ownership = c_.files.OwnershipOf(night_files::UserBase(setup));
    if (!ownership.ok()) return;  // the user base's line says why
    const platform::HostOwnership& o = ownership.value;
    if (o.process_uid == o.owner_uid) return;
    auto account = [](const std::string& name, uint32_t uid) {
      return name + " (uid " + std::to_string(uid) + ")";
    };
    const std::string process = account(o.process_name, o.process_uid);
    const std::string owner = account(o.owner_name, o.owner_uid);
    if (o.gives_away) {
      std::string mode = "0000";
      for (int digit = 0; digit < 3; ++digit)
        mode[3 - digit] = static_cast<char>('0' + ((o.mode & 0666) >> (3 * digit) & 7));
      Line(true, "account",
           "the run is " + process + ", the owner of USERS.BBS " + owner +
               ": every file the night makes is given to the owner and group of its "
               "directory (" + o.owner_name + ":" + o.group_name + " for USERS.BBS's), mode " +
               mode + ", as USERS.BBS is");
    } else {
      Warning("account",
              "the run is " + process + ", not the owner of USERS.BBS " + owner +
                  ": the files the night makes (a new message base, netmail, the log, the "
                  "archive) will be " + o.process_name + "'s, and the BBS may not write them; "
                  "run the job as " + o.owner_name);
    }
  }

  // The run's own search, so the doctor sees a twin where the run would.
  void CheckTwinNames(const BbsSetup& setup, const SettingsRecord& settings) {
    std::vector<TwinName> twins = FindTwinNames(c_.files, setup, settings);
    for (const TwinName& twin : twins) {
      Line(false, "one name, one file",
           twin.on_host + "; the run changes nothing and ends with exit code " +
               std::to_string(platform::kExitConfiguration));
    }
    if (twins.empty())
      Line(true, "one name, one file", "no file of the night has a twin that differs in case alone");
  }

  // The journal of a run that ended early holds back what it sent; one
  // whose lines fail their check stops the run before it sends anything.
  // Said only when it is damaged.
  void CheckNoticeJournal(const BbsSetup& setup) {
    std::string name = night_files::NoticeJournal(setup);
    FileContents journal = ReadWholeFile(c_.files, name);
    if (!journal.ok) return;
    std::string damage = NoticeJournal::DamageIn(
        std::string_view(reinterpret_cast<const char*>(journal.bytes.data()), journal.bytes.size()));
    if (damage.empty()) return;
    Line(false, "earlier run",
         Where(name) + " is damaged: " + damage +
             "; the run sends nothing and stops with exit code " +
             std::to_string(platform::kExitLeftoverDamaged) +
             ". It names the messages a run that ended early sent; delete it once they are "
             "known, and the next run sends every message again");
  }

  void CheckRunLock(const BbsSetup& setup) {
    const std::string directory = UserBaseDirectory(setup);
    std::string name = night_files::RunLock(setup);
    auto opened = c_.files.Open(name, platform::OpenAccess::kReadWrite);
    if (!opened.ok()) {
      DosError error = opened.error;
      if (error == DosError::kFileNotFound) {
        // The first run creates it: a probe of another name says whether it can.
        std::string probe;
        auto created = c_.files.CreateUnique(DirectoryPrefix(directory), &probe);
        if (created.ok()) {
          created.value->Close();
          c_.files.Delete(probe);
          Line(true, "run lock", Where(name) + " is made by the first run; no run is working now");
          return;
        }
        error = created.error;
      }
      // The run's own words for the end it would come to.
      RunLockEnd end = RunLockFailure(c_.files, directory, RunLockTaken{nullptr, error, "opening"});
      Line(false, "run lock",
           end.run_time_error
               ? Where(name) + " cannot be opened: " + DosErrorText(error) + RunTimeStop(error)
               : end.end.diagnostic + "; the run ends with exit code " +
                     std::to_string(end.end.exit_code));
      return;
    }
    // Asked without taking it, so a run starting meanwhile is not turned away.
    DosError locked = opened.value->ProbeLock(0, 1);
    if (locked == DosError::kNone) {
      Line(true, "run lock", Where(name) + " is free; no other run is working now");
    } else if (locked == DosError::kLockViolation) {
      Line(false, "run lock",
           Where(name) + " is held: another tallykeeper run is working on this BBS now; a "
                         "second one would touch nothing" +
               EndsEarly(platform::kExitTryAgainLater));
    } else {
      Line(false, "run lock",
           Where(name) + " cannot be locked: " + DosErrorText(locked) +
               RunTimeStop(locked));
    }
  }

  // `due` says whether a notice of tonight needs the template; one that
  // none needs is a finding for a later night.
  void CheckTemplate(const std::string& name, const std::string& who, bool due) {
    auto file = TemplateFile::Open(c_.files, name);
    if (file.ok()) {
      file.value->Close();
      Line(true, "  template", Where(name) + who);
    } else if (platform::IsNotFound(file.error) || file.error == DosError::kAccessDenied) {
      if (!due) {
        Warning("  template", Where(name) + " cannot be opened" + who +
                                  "; no notice of the next night needs it");
        return;
      }
      Line(false, "  template",
           Where(name) + " cannot be opened: no notice" + who + "; the night ends with exit code " +
               std::to_string(platform::kExitNoticesNotPosted));
    } else {
      // Anything but missing or refused stops the run at its first notice.
      Line(false, "  template",
           Where(name) + " cannot be opened: " + DosErrorText(file.error) +
               RunTimeStop(file.error));
    }
  }

  void CheckTemplates(const SettingsRecord& settings, const UserFacts& users) {
    const std::string& directory = settings.template_directory;
    if (!AnyNotice(settings)) {
      Line(true, "template directory", "not used: no check that sends a notice is on");
      return;
    }
    // Without a readable user base every notice is taken to be due.
    uint64_t due = users.netmails_tonight;
    for (const auto& [kind_and_language, count] : users.tonight) due += count;
    const bool any_due = !users.read || due > 0;
    auto finding = [&](const std::string& text) {
      if (any_due)
        Line(false, "template directory",
             text + "; the night ends with exit code " +
                 std::to_string(platform::kExitNoticesNotPosted));
      else
        Warning("template directory", text + "; no notice is due on the next night");
    };
    if (!JoinsNamesDirectly(directory)) {
      finding(Quoted(directory) + " does not end in \"\\\": the run looks for " +
              Quoted(directory + "Hello.1") + " and the like, and posts no notice");
    } else if (std::string problem = DirectoryProblem(directory); !problem.empty()) {
      finding(Where(DirectoryItself(directory)) + ": " + problem + "; the run posts no notice");
    } else {
      Line(true, "template directory",
           Where(directory.empty() ? std::string(".") : DirectoryItself(directory)));
    }
    // Without a readable user base every user is taken for language 1.
    std::map<uint8_t, uint64_t> languages = users.languages;
    if (!users.read) languages = {{1, 0}};
    for (size_t kind_index = 0; kind_index < std::size(kNoticeSwitches); ++kind_index) {
      const NoticeSwitch& kind = kNoticeSwitches[kind_index];
      if (!(settings.*kind.check)) continue;
      for (const auto& [language, users_of_language] : languages) {
        PassContext context;
        context.TemplateLanguage = language;
        context.*kind.flag = true;
        auto tonight = users.tonight.find({kind_index, language});
        const uint64_t count = tonight == users.tonight.end() ? 0 : tonight->second;
        std::string who = " (" + std::string(kind.check_name) + ", language " +
                          std::to_string(language) +
                          (users.read ? ", " + Plural(count, "user", "users") + " tonight" : "") +
                          ")";
        CheckTemplate(NoticeTemplateName(settings, context), who, !users.read || count > 0);
      }
    }
    if (SendsNetmail(settings)) {
      CheckTemplate(NetmailTemplateName(settings), " (the new-user netmail to the sysop)",
                    !users.read || users.netmails_tonight > 0);
    }
  }

  void CheckMessageBase(const BbsSetup& setup, const SettingsRecord& settings) {
    if (!AnyNotice(settings)) {
      Line(true, "message base", "not used: no check that sends a notice is on");
      return;
    }
    std::string directory = night_files::UserBaseDirectory(setup);
    std::string files = MessageBaseFileDirectory(directory);
    std::string problem = DirectoryProblem(directory);
    if (!problem.empty()) {
      Line(false, "message base",
           Where(DirectoryItself(directory)) + ": " + problem +
               "; the run ends before it changes anything, with exit code " +
               std::to_string(platform::kExitUserBaseMissing));
      return;
    }
    std::vector<std::string> missing;
    std::vector<std::string> refused;
    for (std::string_view file_name : kHudsonFileNames) {
      std::string name = files + std::string(file_name);
      auto opened = c_.files.Open(name, platform::OpenAccess::kReadWrite);
      if (opened.ok()) continue;
      // As the disk spells it, or will once the night makes it.
      const std::string spelled = platform::SplitLastComponent(platform::LookUpOnDisk(c_.files, name).spelled).last;
      if (opened.error == DosError::kFileNotFound) {
        missing.push_back(spelled);
      } else {
        refused.push_back(spelled + " (" + DosErrorText(opened.error) + ")");
      }
    }
    std::string shown = Where(DirectoryItself(directory));
    if (!refused.empty()) {
      Line(false, "message base",
           shown + ": cannot be opened for writing: " + CommaList(refused) +
               "; the run stops at the first notice");
      return;
    }
    if (!missing.empty()) {
      std::string create = CreateProblem(directory);
      std::string list = CommaList(missing);
      Line(create.empty(), "message base",
           shown + (create.empty() ? ": the first notice creates " + list
                                   : ": " + list + " cannot be created: " + create));
      if (!create.empty()) return;
    } else {
      Line(true, "message base", shown + ", all five files can be written");
    }
    CheckMessageBaseLock(files + std::string(kHudsonFileNames[0]));
  }

  void CheckMessageBaseLock(const std::string& info_name) {
    auto opened = c_.files.Open(info_name, platform::OpenAccess::kReadWrite);
    if (!opened.ok()) {
      Line(true, "message base lock",
           platform::SplitLastComponent(platform::LookUpOnDisk(c_.files, info_name).spelled).last +
               " is made by the first notice; nobody holds it");
      return;
    }
    // Asked without taking it, so a node posting meanwhile never finds it held.
    DosError locked =
        opened.value->ProbeLock(hudson_layout::kLockOffset, hudson_layout::kLockLength);
    if (locked == DosError::kNone) {
      Line(true, "message base lock",
           "byte " + std::to_string(hudson_layout::kLockOffset) + " of " + Where(info_name) + " can be taken; no other program holds it now");
    } else if (locked == DosError::kLockViolation) {
      Line(false, "message base lock",
           "another program holds byte " + std::to_string(hudson_layout::kLockOffset) + " of " + Where(info_name) +
               " now (a node posting, or a program that keeps the base locked); the run waits "
               "about 15 seconds for it, then ends with \"Unable to lock message base!\"" +
               EndsEarly(platform::kExitTryAgainLater));
    } else {
      Line(true, "message base lock",
           Where(info_name) + " cannot be locked on this file system (" + DosErrorText(locked) +
               "): the run posts without the lock, so no node may write the base meanwhile");
    }
  }

  void CheckNetmail(const BbsSetup& setup, const SettingsRecord& settings) {
    if (!SendsNetmail(settings)) return;
    std::string directory = night_files::NetmailDirectory(setup, settings);
    std::string problem = CreateProblem(directory);
    if (!problem.empty()) {
      Line(false, "netmail directory",
           Where(DirectoryItself(directory)) + ": " + problem +
               "; the new-user netmail is not written");
      return;
    }
    Line(true, "netmail directory",
         Where(DirectoryItself(directory)) + ", the new-user netmail can be written there");
  }

  void CheckBackup(const BbsSetup& setup, const SettingsRecord& settings) {
    if (!settings.back_up_user_base) {
      Line(true, "backup", "switched off");
      return;
    }
    const std::string& directory = settings.backup_directory;
    std::string archive = night_files::BackupArchive(settings);
    if (!JoinsNamesDirectly(directory)) {
      Line(false, "backup directory",
           Quoted(directory) + " does not end in \"\\\": the archive would be " + Quoted(archive));
    } else if (std::string problem = CreateProblem(directory); !problem.empty()) {
      Line(false, "backup directory",
           Where(DirectoryItself(directory)) + ": " + problem + "; no archive is made");
    } else {
      Line(true, "backup directory", Where(archive) + " can be written");
    }

    // The copies are made beside USERS.BBS under the directory as CONFIG.RA
    // stores it, without the drive of RA.
    std::string copies = night_files::BackupCopyDirectory(setup.config);
    std::string source = copies + std::string(night_files::kUserBaseLeaf);
    // One of the two is a backup; neither is a backup not made.
    if (!c_.files.Open(source, platform::OpenAccess::kRead).ok() &&
        !c_.files.Open(copies + std::string(night_files::kUserExtensionsLeaf),
                       platform::OpenAccess::kRead).ok()) {
      Line(false, "backup copies",
           Where(source) + " cannot be opened, nor usersxi.bbs beside it (the backup takes the "
                           "message base directory without the drive of RA): nothing is backed up");
    } else if (std::string problem = CreateProblem(copies); !problem.empty()) {
      Line(false, "backup copies", Where(DirectoryItself(copies)) + ": " + problem);
    } else {
      Line(true, "backup copies", "made beside " + Where(source) + " and packed from there");
    }

    RunnerServices services{c_.files, c_.environment, c_.launcher};
    CommandInterpreter interpreter;
    FindCommandInterpreter(services, interpreter);
    ArchiverCommand command = ArchiverCommandFor(settings, "users.bbs", c_.files);
    std::string program = platform::CutText(command.program);
    std::string asked = program.substr(0, program.find(' '));
    std::string shown_name = platform::UpperCaseAscii(asked);
    bool host_native = false;
    int kind = ResolveProgram(services, program, interpreter.known(), &host_native);
    // The run takes its own installed helper when PATH holds no such program.
    std::optional<std::string> installed = c_.launcher.FindInstalledHelper(asked);
    bool helper = host_native && installed && *installed == program;
    std::string path_value = GetPath();
    if (kind <= 0) {
      Line(false, "archiver",
           shown_name + " is not found on PATH (" + path_value +
               "): no archive is made" +
               (settings.archive_with_pkzip
                    ? "; the pkzip adapter installed with tallykeeper (libexec/tallykeeper) "
                      "or in the scripts directory of its sources is one"
                    : "; Debian's arj package is ARJ"));
    } else if (kind == program_kind::kBatchFile && !interpreter.known()) {
      Line(false, "archiver",
           shown_name + " is the batch file " + Where(program) +
               ", but no command interpreter is found (COMSPEC, COMMAND.COM)");
    } else {
      Line(true, "archiver",
           shown_name + " = " +
               (helper        ? program + " (installed with tallykeeper, found after PATH)"
                : host_native ? program + " (a host program on PATH)"
                              : Where(program)));
    }
    std::optional<std::string> swap = ChooseSwapDirectory(services);
    if (swap) {
      Line(true, "swap directory", Where(*swap) + "; the archiver's swap file goes here");
    } else {
      Line(false, "swap directory",
           "none of TMP, TEMP, the working directory and the root names a writable "
           "directory: the archiver is not run");
    }
  }

  // The last word is the run's own: tallykeeper --dry-run, started as the
  // job would start it here, does the whole night without changing
  // anything. Its exit code and the "! " lines of its log are what the night
  // would meet, whatever the lines above foresaw.
  void CheckNight() {
    std::optional<std::string> program = c_.launcher.FindCompanionProgram("tallykeeper");
    if (!program) {
      RunnerServices services{c_.files, c_.environment, c_.launcher};
      std::string found = "tallykeeper";
      bool host_native = false;
      if (ResolveProgram(services, found, false, &host_native) > 0 && host_native) program = found;
    }
    if (!program) {
      Warning("dry run", "no tallykeeper is installed beside tlkutil or found on PATH (" +
                             GetPath() + "), so the night was not tried");
      return;
    }
    platform::ChildRequest request;
    request.program = *program;
    request.arguments = {"tallykeeper", "--dry-run", "--json"};
    request.environment = c_.environment.Entries();
    // Its standard-error lines say what its log lines below say.
    request.error.dos_name = "NUL";
    std::string report;
    request.captured_output = &report;
    platform::ChildOutcome outcome = c_.launcher.Run(request);
    if (outcome.kind != platform::ChildOutcome::Kind::kExited) {
      Line(false, "dry run",
           *program + " --dry-run could not be run to its end" +
               (outcome.kind == platform::ChildOutcome::Kind::kKilled
                    ? " (signal " + std::to_string(outcome.code) + ")"
                    : " (" + DosErrorText(outcome.error) + ")"));
      return;
    }
    std::vector<std::string> marked;
    const nlohmann::json document = nlohmann::json::parse(report, nullptr, false);
    if (document.is_object() && document.contains("log")) {
      for (const auto& log : document["log"])
        for (const auto& line : log["lines"])
          if (line.is_string() && line.get<std::string>().starts_with("! "))
            marked.push_back(line.get<std::string>());
    }
    const std::string said = *program + " --dry-run: the night ends with exit code " +
                             std::to_string(outcome.code);
    if (outcome.code == platform::kExitDone && marked.empty()) {
      Line(true, "dry run", said + ", and its log has no \"! \" line");
      return;
    }
    Line(false, "dry run",
         said + (marked.empty() ? std::string()
                                : "; its log would have " +
                                      Plural(marked.size(), "\"! \" line", "\"! \" lines") +
                                      ":"));
    for (const std::string& line : marked) Line(false, "  would log", line);
  }

  std::string GetPath() {
    std::optional<std::string> path = platform::HostSetting(c_.environment, "PATH");
    return path ? "PATH=" + *path : "PATH is not set";
  }

  const DoctorContext& c_;
  const bool as_json_;
  // The run's readers show their texts on a screen: here on none.
  platform::NoScreenDevice no_screen_;
  platform::ScreenConsole quiet_console_;
  RunClock run_clock_;
  bool complete_ = true;  ///< every check could be made
  int checks_ = 0;
  int failures_ = 0;
  int warnings_ = 0;
};

}  // namespace

int RunDoctorCommand(const Arguments& arguments, const DoctorContext& context) {
  ToolContext tool{context.files, context.clock, context.out, context.err};
  if (WantsHelp(arguments)) {
    context.out << kUsage;
    return kExitOk;
  }
  const bool as_json = arguments.size() == 1 && arguments[0] == "--json";
  if (!arguments.empty() && !as_json)
    return UsageError(tool, kCommand, "takes no arguments but --json");
  return Doctor(context, as_json).Run();
}

}  // namespace tk::tlkutil
