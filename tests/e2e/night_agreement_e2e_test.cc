// The three voices of a night agree: `tlkutil doctor`, `tallykeeper
// --dry-run` and the night itself, each on its own copy of the same BBS,
// made from the good fixture by one ordinary mistake. For every set-up:
//  - the dry run ends with the night's exit code and changes nothing;
//  - the files the dry run names as created, changed or deleted are the ones
//    the night creates, changes or deletes (by DOS name; the run lock and
//    time stamps aside);
//  - when the night ends with anything but 0 or logs a "! " line, the doctor
//    exits 1 with a crossed line, and one that names the night's exit code
//    where the night ends early; a night with neither gets a doctor exit 0.
//
// Which outcome a set-up has is the business of the tests of that part; here
// only the agreement counts, so a fault that is still there must be foreseen.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "platform/exit_codes.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using nlohmann::json;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr char kYesterday[] = "2024-03-14 10:00:00";

// The good BBS: the demo tree of the pinned day, every rule, every notice,
// the new-user netmail, the purge and a PKZIP backup, so that a night
// touches every kind of file.
BbsTree GoodTree() {
  BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.send_new_user_netmail = true;
  tree.settings.back_up_user_base = true;
  tree.settings.archive_with_pkzip = true;
  for (const char* name : {"Hello.2", "expired.2", "birthday.2", "Uploads.2", "Calls.2"})
    tree.templates.try_emplace(name, "%SUBJECT Hallo\r\nHallo %FIRSTNAME,\r\n\r\ndag!\r\n");
  return tree;
}

// One copy of the set-up: its tree, how its programs are started and what
// must live until they have ended (a lock held by another program).
struct Copy {
  TempTree tree;
  RunOptions options;
  std::string tallykeeper = TallykeeperBinary();
  std::string tlkutil = TlkutilBinary();
  /// The programs are started through this one (runuser) when set.
  std::vector<std::string> through;
  std::vector<std::shared_ptr<void>> held;
};

struct Mistake {
  const char* name;
  /// The mistake in the fixture's fields, before the tree is written.
  std::function<void(BbsTree&)> shape = {};
  /// The mistake on the written tree or in the job's environment.
  std::function<void(Copy&)> spoil = {};
};

void PrintTo(const Mistake& setup, std::ostream* out) { *out << setup.name; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every regular file under the root by its path in upper case (the DOS
// name below C:), with its bytes; twins fold into one name.
std::map<std::string, std::string> Contents(const TempTree& tree) {
  std::map<std::string, std::string> files;
  for (const auto& [path, state] : tree.Snapshot()) {
    if (path.ends_with("/")) continue;
    std::string& bytes = files[Upper(path)];
    bytes += tree.ReadFile(path) + "\n--\n";
  }
  return files;
}

// What happened to each file between two contents: "created", "changed" or
// "deleted", the run lock left out.
std::map<std::string, std::string> Changes(const std::map<std::string, std::string>& before,
                                           const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> changes;
  for (const auto& [name, bytes] : after) {
    auto was = before.find(name);
    if (was == before.end()) changes[name] = "created";
    else if (was->second != bytes) changes[name] = "changed";
  }
  for (const auto& [name, bytes] : before)
    if (!after.contains(name)) changes[name] = "deleted";
  std::erase_if(changes, [](const auto& change) {
    return change.first.ends_with("TALLYKPR.LCK");
  });
  return changes;
}

// The lines a night added to the logs it wrote: the new ends of the *.LOG
// files that grew or were made.
std::vector<std::string> AddedLogLines(const TempTree& tree,
                                       const std::map<std::string, std::string>& before) {
  std::vector<std::string> lines;
  for (const auto& [path, state] : tree.Snapshot()) {
    if (!Upper(path).ends_with(".LOG")) continue;
    std::string bytes = tree.ReadFile(path);
    auto was = before.find(Upper(path));
    if (was != before.end()) {
      const std::string old = was->second.substr(0, was->second.size() - 4);
      if (bytes.starts_with(old)) bytes = bytes.substr(old.size());
    }
    for (std::string line : Lines(bytes)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  return lines;
}

RunResult Start(const Copy& copy, const std::string& program, std::vector<std::string> arguments) {
  RunOptions options = copy.options;
  if (copy.through.empty()) {
    options.arguments = std::move(arguments);
    return RunProgram(program, options);
  }
  options.arguments = std::vector<std::string>(copy.through.begin() + 1, copy.through.end());
  options.arguments.push_back(program);
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  return RunProgram(copy.through.front(), options);
}

void Prepare(Copy& copy, const Mistake& setup) {
  BbsTree bbs = GoodTree();
  if (setup.shape) setup.shape(bbs);
  copy.tree.WriteBbs(bbs);
  copy.options = TallykeeperOptions(copy.tree);
  PinClock(copy.options, kToday);
  copy.options.environment["PATH"] = "/usr/bin:/bin";
  if (setup.spoil) setup.spoil(copy);
}

class NightAgreementTest : public ::testing::TestWithParam<Mistake> {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
  }
};

TEST_P(NightAgreementTest, DoctorDryRunAndNightSayTheSame) {
  const Mistake& setup = GetParam();
  Copy voices, night;
  Prepare(voices, setup);
  Prepare(night, setup);

  const RunResult doctor = Start(voices, voices.tlkutil, {"doctor"});
  const auto before_dry = voices.tree.Snapshot();
  const auto contents_before_dry = Contents(voices.tree);
  const RunResult dry = Start(voices, voices.tallykeeper, {"--dry-run", "--json"});
  EXPECT_EQ(voices.tree.Snapshot(), before_dry) << "the dry run changed the tree";

  const auto night_before = Contents(night.tree);
  const RunResult real = Start(night, night.tallykeeper, {});
  ASSERT_GE(real.exit_code, 0) << real.Describe();
  const auto night_changes = Changes(night_before, Contents(night.tree));
  const std::vector<std::string> log = AddedLogLines(night.tree, night_before);

  const std::string story = "--- night\n" + real.Describe() + "\n--- dry run\n" +
                            dry.Describe() + "\n--- doctor\n" + doctor.Describe();

  // The exit code.
  EXPECT_EQ(dry.exit_code, real.exit_code) << story;

  // The files, when the dry run got as far as its report.
  std::map<std::string, std::string> reported;
  if (json::accept(dry.out)) {
    const json report = json::parse(dry.out);
    EXPECT_EQ(report["exit_code"], real.exit_code);
    const std::string root = voices.tree.root() + "/";
    for (const json& file : report["files"]) {
      std::string host = file["host_path"];
      if (host.starts_with(root)) host = host.substr(root.size());
      if (Upper(host).ends_with("TALLYKPR.LCK")) continue;
      reported[Upper(host)] = file["change"];
    }
  } else {
    // No report: the dry run ended where nothing can have been done.
    EXPECT_EQ(dry.out.find("\"files\""), std::string::npos) << story;
  }
  EXPECT_EQ(reported, night_changes) << story;

  // The doctor.
  const bool warned = std::any_of(log.begin(), log.end(),
                                  [](const std::string& line) { return line.starts_with("! "); });
  std::vector<std::string> crossed;
  for (const std::string& line : Lines(doctor.out))
    if (line.starts_with("\u2717")) crossed.push_back(line);
  if (real.exit_code != 0 || warned) {
    EXPECT_EQ(doctor.exit_code, 1) << story;
    EXPECT_FALSE(crossed.empty()) << story;
    const bool early = real.exit_code != platform::kExitBackupNotMade &&
                       real.exit_code != platform::kExitNoticesNotPosted && real.exit_code != 0;
    if (early) {
      const std::string code = "exit code " + std::to_string(real.exit_code);
      EXPECT_TRUE(std::any_of(crossed.begin(), crossed.end(), [&](const std::string& line) {
        return line.find(code) != std::string::npos;
      })) << "no crossed line names " << code << "\n" << story;
    }
  } else {
    EXPECT_EQ(doctor.exit_code, 0) << story;
    EXPECT_EQ(crossed, std::vector<std::string>{}) << story;
  }
}

// The mistakes.

void Remove(Copy& copy, const std::string& relative) {
  std::filesystem::remove_all(copy.tree.Path(relative));
}
void Mode(Copy& copy, const std::string& relative, mode_t mode) {
  ::chmod(copy.tree.Path(relative).c_str(), mode);
}
// Writes a twin of the file `name` in `directory`: the same name in the
// other letter case, holding the first `keep_bytes` of the file.
void AddTwin(Copy& copy, const std::string& directory, const std::string& name,
             size_t keep_bytes = std::string::npos) {
  for (const std::string& entry : copy.tree.List(directory)) {
    if (Upper(entry) != Upper(name)) continue;
    std::string twin = entry;
    for (char& c : twin)
      c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                          : std::toupper(c));
    const std::string bytes = copy.tree.ReadFile(directory + "/" + entry);
    // Beside the file, not over it: TempTree::WriteFile would take the
    // existing name.
    std::ofstream(copy.tree.Path(directory) + "/" + twin, std::ios::binary)
        << bytes.substr(0, std::min(keep_bytes, bytes.size()));
    return;
  }
  ADD_FAILURE() << "no " << name << " in " << directory;
}
std::string WithLf(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  return text;
}
// Runs the programs as nobody on a tree that root owns, every file readable
// and nothing writable for others, with copies of the programs in the tree.
void AsNobody(Copy& copy) {
  if (::geteuid() != 0 || FindOnPath("runuser").empty()) return;
  for (std::string directory = copy.tree.root(); directory.size() > 1;
       directory = directory.substr(0, directory.rfind('/')))
    ::chmod(directory.c_str(), 0755);
  copy.tree.MakeDirectories("BIN");
  for (auto [from, to] : {std::pair{TallykeeperBinary(), "BIN/tallykeeper"},
                          std::pair{TlkutilBinary(), "BIN/tlkutil"}}) {
    std::filesystem::copy_file(from, copy.tree.Path(to),
                               std::filesystem::copy_options::overwrite_existing);
  }
  for (const auto& [path, state] : copy.tree.Snapshot())
    ::chmod(copy.tree.Path(path).c_str(), path.ends_with("/") ? 0755 : 0644);
  for (const char* program : {"BIN/tallykeeper", "BIN/tlkutil"}) Mode(copy, program, 0755);
  copy.tallykeeper = copy.tree.Path("BIN/tallykeeper");
  copy.tlkutil = copy.tree.Path("BIN/tlkutil");
  copy.through = {FindOnPath("runuser"), "-u", "nobody", "--"};
  // faketime's shared memory, made by root's runs, is closed to nobody.
  for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_NO_CACHE"})
    copy.options.environment.erase(name);
}
// The same, on a tree that belongs to nobody (the BBS's account), with one
// directory closed to it.
void AsOwnerWithReadOnly(Copy& copy, const std::string& directory) {
  AsNobody(copy);
  if (copy.through.empty()) return;
  for (const auto& [path, state] : copy.tree.Snapshot()) {
    if (!path.starts_with("BIN")) {
      ASSERT_EQ(::chown(copy.tree.Path(path).c_str(), 65534, 65534), 0) << path;
    }
  }
  ASSERT_EQ(::chown(copy.tree.root().c_str(), 65534, 65534), 0);
  Mode(copy, directory, 0555);
}
void HoldLock(Copy& copy, const std::string& relative, uint64_t offset) {
  if (!copy.tree.Exists(relative)) copy.tree.WriteFile(relative, std::string(406, '\0'));
  auto holder = std::make_shared<LockHolder>(copy.tree.Path(relative), offset, 1);
  EXPECT_TRUE(holder->held());
  copy.held.push_back(holder);
}
// A base that the night before posted into: a run of the good tree a day
// earlier.
void EarlierNight(Copy& copy) {
  RunOptions options = copy.options;
  PinClock(options, kYesterday);
  RunResult run = RunProgram(copy.tallykeeper, options);
  EXPECT_EQ(run.exit_code, 0) << run.Describe();
}

const Mistake kMistakes[] = {
    {"GoodTree"},
    // The environment.
    {"RaUnset", {}, [](Copy& c) { c.options.environment.erase("RA"); }},
    {"RaNamesMissingDirectory", {}, [](Copy& c) { c.options.environment["RA"] = "C:\\BBS"; }},
    {"RaOnUnmappedDrive", {}, [](Copy& c) { c.options.environment["RA"] = "E:\\RA"; }},
    {"DriveMapMalformed", {},
     [](Copy& c) { c.options.environment["TALLYKEEPER_DRIVES"] = "C=" + c.tree.root() + ";Q"; }},
    {"DriveMapToMissingDirectory", {},
     [](Copy& c) {
       c.options.environment["TALLYKEEPER_DRIVES"] = "C=" + c.tree.root() + "/gone";
     }},
    {"PathWithoutSystemDirectories", {},
     [](Copy& c) { c.options.environment["PATH"] = "/usr/local/bin"; }},
    {"PathInDosForm", {}, [](Copy& c) { c.options.environment["PATH"] = "C:\\DOS;C:\\TOOLS"; }},
    {"PathLongerThanDosTakes", {},
     [](Copy& c) {
       std::string path;
       for (int i = 0; i < 30; ++i) path += "/opt/nothing" + std::to_string(i) + ":";
       c.options.environment["PATH"] = path + "/usr/bin:/bin";
     }},
    {"NewNamesInLowerCase", {},
     [](Copy& c) { c.options.environment["TALLYKEEPER_NEW_NAMES"] = "lower"; }},
    // Two settings wrong: the night and the doctor stop on the same one.
    {"NewNamesMistypedAndJobDirectoryMissing", {},
     [](Copy& c) {
       c.options.environment["TALLYKEEPER_NEW_NAMES"] = "mixed";
       c.options.environment["TALLYKEEPER_WORKDIR"] = c.tree.Path("NOWHERE");
     }},
    // CONFIG.RA.
    {"ConfigRaMissing", {}, [](Copy& c) { Remove(c, "RA/CONFIG.RA"); }},
    {"ConfigRaCutShort", {},
     [](Copy& c) {
       c.tree.WriteFile("RA/CONFIG.RA", c.tree.ReadFile("RA/CONFIG.RA").substr(0, 3000));
     }},
    {"MessageBaseDirectoryMissing",
     [](BbsTree& t) { t.config.message_base_dir = "C:\\RA\\MSGS"; }},
    {"MessageBaseOnUnmappedDrive", {},
     [](Copy& c) {
       // The tree is written with the good CONFIG.RA, then one naming D:.
       fixture::ConfigRaFixture config;
       config.message_base_dir = "D:\\RA\\MSGBASE";
       c.tree.WriteFile("RA/CONFIG.RA", fixture::BuildConfigRa(config));
     }},
    {"MessageBaseDirectoryWithoutDrive",
     [](BbsTree& t) { t.config.message_base_dir = "\\RA\\MSGBASE"; }},
    {"SysopNameEmpty", [](BbsTree& t) { t.config.sysop_name = ""; }},
    // config.tlk.
    {"SettingsMissing", {}, [](Copy& c) { Remove(c, "WORK/config.tlk"); }},
    {"SettingsMalformed", {},
     [](Copy& c) { c.tree.WriteFile("WORK/config.tlk", std::string(1000, '\0')); }},
    {"SettingsReadOnly", {}, [](Copy& c) { Mode(c, "WORK/config.tlk", 0444); }},
    {"TemplateDirectoryMissing",
     [](BbsTree& t) { t.templates.clear(); },
     [](Copy& c) { Remove(c, "RA/TXT"); }},
    {"LogDirectoryMissing", {}, [](Copy& c) { Remove(c, "RA/LOGS"); }},
    {"LogReadOnly", {},
     [](Copy& c) {
       c.tree.WriteFile("RA/LOGS/TALLY.LOG", "> 14-Mar 23:59:00 RA   earlier line\r\n");
       Mode(c, "RA/LOGS/TALLY.LOG", 0444);
     }},
    {"LogPathIsADirectory", {}, [](Copy& c) { c.tree.MakeDirectories("RA/LOGS/TALLY.LOG"); }},
    {"NetmailDirectoryMissing", {}, [](Copy& c) { Remove(c, "RA/NETMAIL"); }},
    {"NetmailDirectoryIsAFile", {},
     [](Copy& c) {
       Remove(c, "RA/NETMAIL");
       c.tree.WriteFile("RA/NETMAIL", "not a directory");
     }},
    {"BackupDirectoryMissing", {}, [](Copy& c) { Remove(c, "RA/BACKUP"); }},
    {"BackupWithArj", [](BbsTree& t) { t.settings.archive_with_pkzip = false; }},
    {"ArjNotOnPath", [](BbsTree& t) { t.settings.archive_with_pkzip = false; },
     [](Copy& c) { c.options.environment["PATH"] = "/nonexistent"; }},
    {"BackupByDayOfYear", [](BbsTree& t) { t.settings.name_backup_by_day_of_year = true; }},
    // The user base and its side files.
    {"UserBaseMissing", {}, [](Copy& c) { Remove(c, "RA/MSGBASE/USERS.BBS"); }},
    {"UserBaseCutShort", {},
     [](Copy& c) {
       c.tree.WriteFile("RA/MSGBASE/USERS.BBS",
                        c.tree.ReadFile("RA/MSGBASE/USERS.BBS").substr(0, 1016 + 500));
     }},
    {"UserBaseEmpty", {}, [](Copy& c) { c.tree.WriteFile("RA/MSGBASE/USERS.BBS", ""); }},
    {"UserBaseReadOnly", {}, [](Copy& c) { Mode(c, "RA/MSGBASE/USERS.BBS", 0444); }},
    {"UserIndexReadOnly", {}, [](Copy& c) { Mode(c, "RA/MSGBASE/USERSIDX.BBS", 0444); }},
    {"UserIndexMissing", [](BbsTree& t) { t.write_users_idx = false; }},
    {"LastReadShort", {},
     [](Copy& c) {
       c.tree.WriteFile("RA/MSGBASE/LASTREAD.BBS",
                        c.tree.ReadFile("RA/MSGBASE/LASTREAD.BBS").substr(0, 400 * 3));
     }},
    {"UserExtensionsMissing", [](BbsTree& t) { t.write_users_xi = false; }},
    {"MessageBaseDirectoryReadOnly", {}, [](Copy& c) { Mode(c, "RA/MSGBASE", 0555); }},
    // Twins: a lower-case file beside the BBS's own.
    {"UserBaseTwin", {},
     [](Copy& c) { AddTwin(c, "RA/MSGBASE", "USERS.BBS", 1016); }},
    {"MessageHeaderTwin", {},
     [](Copy& c) {
       EarlierNight(c);
       AddTwin(c, "RA/MSGBASE", "MSGHDR.BBS", 0);
     }},
    {"SettingsTwin", {}, [](Copy& c) { AddTwin(c, "WORK", "CONFIG.TLK"); }},
    {"TemplateTwin", {}, [](Copy& c) { AddTwin(c, "RA/TXT", "HELLO.1"); }},
    // Templates.
    {"TemplateWithLfLineEnds",
     [](BbsTree& t) { t.templates["Hello.1"] = WithLf(t.templates["Hello.1"]); }},
    {"TemplateMissingForANeededLanguage", [](BbsTree& t) { t.templates.erase("messages.2"); }},
    {"TemplateMissingForALanguageNobodyNeedsTonight",
     [](BbsTree& t) { t.templates.erase("birthday.2"); }},
    {"TemplateIsADirectory", [](BbsTree& t) { t.templates.erase("Calls.1"); },
     [](Copy& c) { c.tree.MakeDirectories("RA/TXT/CALLS.1"); }},
    {"NetmailTemplateMissing", [](BbsTree& t) { t.templates.erase("Netmail.msg"); }},
    // The message base.
    {"MessageBaseOfAnEarlierNight", {}, EarlierNight},
    {"MessageInfoCutShort", {},
     [](Copy& c) {
       EarlierNight(c);
       c.tree.WriteFile("RA/MSGBASE/MSGINFO.BBS",
                        c.tree.ReadFile("RA/MSGBASE/MSGINFO.BBS").substr(0, 100));
     }},
    {"MessageBaseLockedByANode", {},
     [](Copy& c) { HoldLock(c, "RA/MSGBASE/MSGINFO.BBS", 407); }},
    // Another run.
    {"AnotherRunWorking", {},
     [](Copy& c) { HoldLock(c, "RA/MSGBASE/TALLYKPR.LCK", 0); }},
    // What a killed run leaves.
    {"PassTemporaryLeftOver", {},
     [](Copy& c) { c.tree.WriteFile("RA/MSGBASE/USERS.TLK", std::string(1016, 'x')); }},
    {"NetmailTemporaryLeftOver", {},
     [](Copy& c) { c.tree.WriteFile("RA/NETMAIL/TLKPMAIL.TMP", "half a netmail"); }},
    {"CommitRecordCutShort", {},
     [](Copy& c) { c.tree.WriteFile("RA/MSGBASE/TALLYKPR.CMT", "2024-03-14\r\nUSERS.TL"); }},
    {"BackupCopyLeftOver", {},
     [](Copy& c) {
       c.tree.WriteFile("RA/MSGBASE/USERS.FRI", "copy");
       c.tree.WriteFile("RA/MSGBASE/TALLYKPR.LCK",
                        "C:\\RA\\MSGBASE\\USERS.FRI\r\n");
     }},
    {"NoticeJournalLeftOver", {},
     [](Copy& c) { c.tree.WriteFile("RA/MSGBASE/TALLYKPR.JNL", "2 Hello Bram Oakes\r\n"); }},
    // Another account.
    {"RootsTreeRunAsNobody", {}, AsNobody},
    {"MessageBaseDirectoryClosedToTheBbsAccount", {},
     [](Copy& c) { AsOwnerWithReadOnly(c, "RA/MSGBASE"); }},
    {"BackupDirectoryClosedToTheBbsAccount", {},
     [](Copy& c) { AsOwnerWithReadOnly(c, "RA/BACKUP"); }},
    {"NetmailDirectoryClosedToTheBbsAccount", {},
     [](Copy& c) { AsOwnerWithReadOnly(c, "RA/NETMAIL"); }},
    // A full file system.
    {"FileSizeLimitBelowTheUserBase", {},
     [](Copy& c) { c.options.file_size_limit = 8 * 1024; }},
};

INSTANTIATE_TEST_SUITE_P(Mistakes, NightAgreementTest, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tk::e2e
