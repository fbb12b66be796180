// The backup of a real run: tallykeeper on a temporary BBS tree with the
// backup switched on packs the day's copies of USERS.BBS and USERSXI.BBS
// with the real archivers (Info-ZIP zip through the project's pkzip adapter,
// Debian's arj), and the archives are read back with unzip and arj.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "platform/drive_map.h"
#include "platform/host_directory.h"
#include "platform/host_file_system.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using fixture::UserFixture;

constexpr char kToday[] = "2024-03-15 10:00:00";  // a Friday, day 75 of a leap year

// The host path of `program` on this process's PATH; empty when missing.
std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (directory.empty()) continue;
    std::string candidate = directory + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// A tree with the backup switched on, packing with PKZIP or ARJ, and
// `users` (one user when none are given).
BbsTree BackupTree(bool pkzip, std::vector<UserFixture> users = {UserFixture{.name = "Ada Quill"}}) {
  BbsTree bbs;
  bbs.settings.back_up_user_base = true;
  bbs.settings.archive_with_pkzip = pkzip;
  bbs.users = std::move(users);
  return bbs;
}

// `text` with each "ROOT" replaced by the tree's root.
std::string Rooted(std::string text, const TempTree& tree) {
  for (size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at))
    text.replace(at, 4, tree.root());
  return text;
}

constexpr char kRow16Done[] = "\u221A Backing up Usersbase  \u2500\u2500> Done";

struct BackupCase {
  const char* what;
  bool pkzip;
  bool by_day_of_year;
  std::string extension;
};

void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.what; }

class BackupE2eTest : public ::testing::TestWithParam<BackupCase> {
 protected:
  void SetUp() override {
    const BackupCase& c = GetParam();
    for (const char* tool : c.pkzip ? std::vector<const char*>{"zip", "unzip"}
                                    : std::vector<const char*>{"arj"}) {
      if (FindOnPath(tool).empty())
        GTEST_SKIP() << tool << " not installed (scripts/install_packages.sh installs it)";
    }
    ASSERT_EQ(::access((ScriptsDirectory() + "/pkzip").c_str(), X_OK), 0)
        << "the pkzip adapter is missing from " << ScriptsDirectory();
    tree_settings_.settings.back_up_user_base = true;
    tree_settings_.settings.archive_with_pkzip = c.pkzip;
    tree_settings_.settings.name_backup_by_day_of_year = c.by_day_of_year;
    UserFixture ada;
    ada.name = "Ada Quill";
    UserFixture bram;
    bram.name = "Bram Oakes";
    tree_settings_.users = {ada, bram};
    tree_.WriteBbs(tree_settings_);
  }

  RunOptions Options() {
    RunOptions options = TallykeeperOptions(tree_);
    // The sysop's job puts the adapter on PATH; arj comes from the system.
    options.environment["PATH"] = ScriptsDirectory() + ":/usr/local/bin:/usr/bin:/bin";
    pinned_ = PinClock(options, kToday);
    return options;
  }

  // The extension the run used: the pinned day's, else today's in UTC.
  std::string Extension(std::time_t started) const {
    if (pinned_) return GetParam().extension;
    std::tm day{};
    ::gmtime_r(&started, &day);
    static const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    return GetParam().by_day_of_year ? std::to_string(day.tm_yday + 1) : kWeekdays[day.tm_wday];
  }

  // The archive's entry names, read with the real lister.
  std::vector<std::string> Listing(const std::string& archive) {
    RunOptions options;
    options.arguments = GetParam().pkzip ? std::vector<std::string>{"-Z1", archive}
                                         : std::vector<std::string>{"l", archive};
    RunResult listed = RunProgram(FindOnPath(GetParam().pkzip ? "unzip" : "arj"), options);
    EXPECT_EQ(listed.exit_code, 0) << listed.Describe();
    std::vector<std::string> names;
    for (const std::string& line : Lines(listed.out)) {
      std::string name = line.substr(0, line.find(' '));
      if (name.starts_with("USERS")) names.push_back(name);
    }
    return names;
  }

  // Unpacks the archive into `directory` (relative to the tree) with the
  // real archiver.
  void Unpack(const std::string& archive, const std::string& directory) {
    tree_.MakeDirectories(directory);
    std::string target = tree_.Path(directory);
    RunOptions options;
    options.arguments = GetParam().pkzip
                            ? std::vector<std::string>{"-q", "-o", archive, "-d", target}
                            : std::vector<std::string>{"e", "-y", archive, target + "/"};
    RunResult unpacked = RunProgram(FindOnPath(GetParam().pkzip ? "unzip" : "arj"), options);
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.Describe();
  }

  TempTree tree_;
  BbsTree tree_settings_;
  bool pinned_ = false;
};

TEST_P(BackupE2eTest, TheArchiveHoldsBothCopiesAndTheCopiesAreGone) {
  const BackupCase& c = GetParam();
  std::vector<std::string> work_before = tree_.List("WORK");
  std::string users_xi = tree_.ReadFile("RA/MSGBASE/USERSXI.BBS");
  RunOptions options = Options();
  std::time_t started = std::time(nullptr);

  RunResult run = RunTallykeeper(options);

  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  std::string extension = Extension(started);
  if (!pinned_ && Extension(std::time(nullptr)) != extension)
    GTEST_SKIP() << "the day changed during the run";
  std::string users_copy = Upper("USERS." + extension);
  std::string users_xi_copy = Upper("USERSXI." + extension);

  // Both copies in the one archive of the backup directory.
  std::string archive = tree_.Path(c.pkzip ? "RA/BACKUP/u_backup.zip" : "RA/BACKUP/u_backup.arj");
  ASSERT_TRUE(tree_.Exists(c.pkzip ? "RA/BACKUP/u_backup.zip" : "RA/BACKUP/u_backup.arj"))
      << run.Describe();
  EXPECT_EQ(tree_.List("RA/BACKUP").size(), 1u);
  EXPECT_EQ(Listing(archive), (std::vector<std::string>{users_copy, users_xi_copy}));
  Unpack(archive, "UNPACKED");
  EXPECT_EQ(tree_.ReadFile("UNPACKED/" + users_copy), tree_.ReadFile("RA/MSGBASE/USERS.BBS"));
  EXPECT_EQ(tree_.ReadFile("UNPACKED/" + users_xi_copy), users_xi);
  EXPECT_FALSE(tree_.ReadFile("UNPACKED/" + users_copy).empty());

  // No copy and no swap file stay behind; the message base directory holds
  // no archive.
  for (const std::string& name : tree_.List("RA/MSGBASE")) {
    EXPECT_NE(Upper(name), users_copy);
    EXPECT_NE(Upper(name), users_xi_copy);
    EXPECT_EQ(Upper(name).find("U_BACKUP"), std::string::npos);
  }
  EXPECT_EQ(tree_.List("WORK"), work_before);

  // Row 16 of the final screen; the log line.
  std::vector<std::string> screen = Lines(run.out);
  ASSERT_GE(screen.size(), 16u) << run.Describe();
  EXPECT_EQ(screen[15], kRow16Done) << run.Describe();
  EXPECT_NE(tree_.ReadFile("RA/LOGS/TALLY.LOG").find(" TLKP Starting to backup your usersbase"),
            std::string::npos);
}

// An archiver that is missing, fails, or makes no archive: the backup is
// not made, and every way the run tells the sysop says so: row 16, the
// log's "! " line before its closing line, one line on standard error with
// what was run and why, and exit code 1. The day's copies go either way.
TEST(BackupFailureE2eTest, AMissingOrFailingArchiverIsReportedWithItsReason) {
  struct Case {
    const char* what;
    bool pkzip;            ///< PKZIP, or ARJ
    const char* stand_in;  ///< the archiver on PATH, or nullptr: none
    const char* reason;    ///< after the quoted command (a regular expression)
  };
  // The program finds its own PKZIP adapter after PATH, so a missing
  // archiver is ARJ, which comes with no adapter.
  const Case cases[] = {
      {"not on PATH", false, nullptr, ": the program was not found on PATH"},
      {"exits with 3", true, "#!/bin/sh\nexit 3\n", ": it exited with code 3"},
      {"writes nothing", true, "#!/bin/sh\nexit 0\n",
       " exited with 0 but made no archive C:\\\\RA\\\\BACKUP\\\\u_backup\\.zip -> "
       "ROOT/RA/BACKUP/U_BACKUP\\.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteBbs(BackupTree(c.pkzip));
    tree.WriteFile("BIN/README", "");
    if (c.stand_in != nullptr) {
      tree.WriteFile("BIN/pkzip", c.stand_in);
      ASSERT_EQ(::chmod(tree.Path("BIN/pkzip").c_str(), 0755), 0);
    }
    RunOptions options = TallykeeperOptions(tree);
    options.environment["PATH"] = tree.Path("BIN");
    ASSERT_TRUE(PinClock(options, kToday));

    RunResult run = RunTallykeeper(options);

    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    std::vector<std::string> screen = Lines(run.out);
    ASSERT_GE(screen.size(), 16u) << run.Describe();
    EXPECT_EQ(screen[15], "\u221A Backing up Usersbase  \u2500\u2500> \u25A0 An error occured!")
        << run.Describe();
    const std::string command =
        c.pkzip ? "'pkzip C:\\\\RA\\\\BACKUP\\\\u_backup\\.zip C:\\\\RA\\\\MSGBASE\\\\users\\.fri > NUL'"
                : "'arj a C:\\\\RA\\\\BACKUP\\\\u_backup\\.arj C:\\\\RA\\\\MSGBASE\\\\users\\.fri > NUL'";
    const std::string reason = Rooted(c.reason, tree);
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("tallykeeper: backup not made: " + command + reason + "\n")))
        << run.err;
    std::vector<std::string> log = Lines(tree.ReadFile("RA/LOGS/TALLY.LOG"));
    while (!log.empty() && log.back().empty()) log.pop_back();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        log[log.size() - 2],
        std::regex("! 15-Mar 10:00:00 TLKP Backup not made: " + command + reason + "\r?")))
        << log[log.size() - 2];
    EXPECT_TRUE(log.back().starts_with("> 15-Mar 10:00:00 TLKP Quorvane Tallykeeper finished"))
        << log.back();
    for (const std::string& name : tree.List("RA/MSGBASE"))
      EXPECT_FALSE(Upper(name).starts_with("USERS.FRI")) << name << " left behind";
  }
}

// The PATH of the host as the job gets it: a long one whose directory of
// arj lies past 255 characters, and short ones that lack the system's
// directories, as a job's PATH=/usr/local/bin or a BBS batch's DOS-style
// PATH. The night finds its archiver (the adapter finds zip), packs both
// copies and exits 0; `tlkutil doctor`, given the same environment, finds
// the archiver the night ran.
TEST(BackupPathE2eTest, TheArchiverIsFoundOnTheWholePathAndTheAdapterFindsZipOffPath) {
  if (FindOnPath("arj").empty() || FindOnPath("zip").empty() || FindOnPath("unzip").empty())
    GTEST_SKIP() << "arj or zip not installed";
  const std::string arj = FindOnPath("arj");
  std::string long_path;
  while (long_path.size() < 300) long_path += "/opt/bbs-tools-" + std::to_string(long_path.size()) + ":";
  long_path += arj.substr(0, arj.rfind('/'));
  struct Case {
    const char* what;
    bool pkzip;
    std::string path;
  };
  const Case cases[] = {
      {"arj past 255 characters of PATH", false, long_path},
      {"PATH=/usr/local/bin", true, "/usr/local/bin"},
      {"a DOS-style PATH", true, "C:\\DOS;C:\\TOOLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteBbs(BackupTree(c.pkzip));
    tree.MakeDirectories("DOS");
    tree.MakeDirectories("TOOLS");
    RunOptions options = TallykeeperOptions(tree);
    options.environment["PATH"] = c.path;
    ASSERT_TRUE(PinClock(options, kToday)) << "faketime not installed";

    RunResult run = RunTallykeeper(options);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    std::vector<std::string> screen = Lines(run.out);
    ASSERT_GE(screen.size(), 16u) << run.Describe();
    EXPECT_EQ(screen[15], kRow16Done) << run.Describe();
    RunOptions list;
    list.arguments = c.pkzip ? std::vector<std::string>{"-Z1", tree.Path("RA/BACKUP/U_BACKUP.ZIP")}
                             : std::vector<std::string>{"l", tree.Path("RA/BACKUP/U_BACKUP.ARJ")};
    RunResult listed = RunProgram(FindOnPath(c.pkzip ? "unzip" : "arj"), list);
    EXPECT_EQ(listed.exit_code, 0) << listed.Describe();
    EXPECT_NE(listed.out.find("USERS.FRI"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("USERSXI.FRI"), std::string::npos) << listed.out;

    RunOptions doctor = options;
    doctor.arguments = {"doctor"};
    RunResult checked = RunProgram(TlkutilBinary(), doctor);
    bool archiver_found = false;
    for (const std::string& line : Lines(checked.out)) {
      EXPECT_FALSE(line.starts_with("\u2717 archiver")) << line;
      archiver_found = archiver_found || line.starts_with("\u2713 archiver");
    }
    EXPECT_TRUE(archiver_found) << checked.Describe();
  }
}

// A sysop who runs the night again by hand, or a test, starts a second
// night within the two seconds of a ZIP or ARJ time stamp: the archive the
// second night makes is byte for byte the first one's, and it still holds
// the copies of the user base just made. That is a backup made.
TEST(BackupTwoNightsE2eTest, ASecondNightInTheSameSecondIsABackupMade) {
  for (bool pkzip : {true, false}) {
    SCOPED_TRACE(pkzip ? "PKZIP" : "ARJ");
    if (FindOnPath(pkzip ? "unzip" : "arj").empty() || FindOnPath("zip").empty())
      GTEST_SKIP() << "zip or arj not installed";
    TempTree tree;
    tree.WriteBbs(BackupTree(pkzip, {UserFixture{.name = "Ada Quill"}, UserFixture{.name = "Bram Oakes"}}));
    const std::string archive = pkzip ? "RA/BACKUP/U_BACKUP.ZIP" : "RA/BACKUP/U_BACKUP.ARJ";
    RunOptions options = TallykeeperOptions(tree);
    options.environment["PATH"] = "/usr/bin:/bin";
    ASSERT_TRUE(PinClock(options, kToday)) << "faketime not installed";

    // The archivers stamp an entry with the copy's real time in steps of
    // two seconds: both nights start right after such a step begins.
    using Clock = std::chrono::system_clock;
    auto slot_of = [](Clock::time_point at) {
      return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count() / 2;
    };
    const auto slot_start = Clock::time_point(std::chrono::seconds((slot_of(Clock::now()) + 1) * 2));
    std::this_thread::sleep_until(slot_start + std::chrono::milliseconds(20));
    std::vector<std::string> archives;
    for (int night = 1; night <= 2; ++night) {
      SCOPED_TRACE("night " + std::to_string(night));
      RunResult run = RunTallykeeper(options);
      EXPECT_EQ(run.exit_code, 0) << run.Describe();
      std::vector<std::string> screen = Lines(run.out);
      ASSERT_GE(screen.size(), 16u) << run.Describe();
      EXPECT_EQ(screen[15], kRow16Done) << run.Describe();
      EXPECT_EQ(tree.ReadFile("RA/LOGS/TALLY.LOG").find("Backup not made"), std::string::npos);
      archives.push_back(tree.ReadFile(archive));
    }
    // The case in question: nothing in the archive tells the nights apart
    // (unless a machine under load took the two seconds for the nights).
    if (slot_of(Clock::now()) == slot_of(slot_start)) {
      EXPECT_EQ(archives[0], archives[1]);
    }
    const std::string users = tree.ReadFile("RA/MSGBASE/USERS.BBS");
    tree.MakeDirectories("UNPACKED");
    RunOptions unpack;
    unpack.arguments = pkzip ? std::vector<std::string>{"-q", "-o", tree.Path(archive), "-d",
                                                        tree.Path("UNPACKED")}
                             : std::vector<std::string>{"e", "-y", tree.Path(archive),
                                                        tree.Path("UNPACKED") + "/"};
    RunResult unpacked = RunProgram(FindOnPath(pkzip ? "unzip" : "arj"), unpack);
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.Describe();
    EXPECT_EQ(tree.ReadFile("UNPACKED/USERS.FRI"), users);
  }
}

// Where the backup cannot go or finds nothing to pack, no backup is made and
// the night says so: exit code 1, the error mark on row 16, the "! " line;
// the dry run ends the same way. No archiver is started and no archive is
// made anywhere (zip handed the DOS name of an archive in a missing
// directory made a file of that name in its working directory).
TEST(BackupNotMadeE2eTest, AMissingBackupDirectoryOrNothingToPackIsNoBackup) {
  struct Case {
    const char* what;
    bool pkzip;
    std::function<void(BbsTree&)> set_up;
    std::map<std::string, std::string> environment;
    std::string reason;  ///< after "Backup not made: ", ROOT for the root
  };
  auto no_backup_directory = [](BbsTree& bbs) { bbs.settings.backup_directory = "C:\\RA\\NOSUCH\\"; };
  const Case cases[] = {
      {"PKZIP, no backup directory", true, no_backup_directory, {},
       "the backup directory cannot take the archive: C:\\RA\\NOSUCH\\u_backup.zip -> "
       "ROOT/RA/NOSUCH/u_backup.zip (drive C: = ROOT): no directory NOSUCH in ROOT/RA"},
      {"ARJ, no backup directory", false, no_backup_directory, {},
       "the backup directory cannot take the archive: C:\\RA\\NOSUCH\\u_backup.arj -> "
       "ROOT/RA/NOSUCH/u_backup.arj (drive C: = ROOT): no directory NOSUCH in ROOT/RA"},
      // The message base directory without its drive: the night works on
      // C:, the backup looks on the working directory's drive D:.
      {"nothing to pack", true,
       [](BbsTree& bbs) { bbs.config.message_base_dir = "\\RA\\MSGBASE"; },
       {{"TALLYKEEPER_DRIVES", "C=ROOT;D=ROOT/WORK"}},
       "nothing to pack, neither users.bbs nor usersxi.bbs is there: \\RA\\MSGBASE\\users.bbs -> "
       "ROOT/WORK/RA/MSGBASE/users.bbs (drive D: = ROOT/WORK): no directory RA in ROOT/WORK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    BbsTree bbs = BackupTree(c.pkzip);
    c.set_up(bbs);
    tree.WriteBbs(bbs);
    std::filesystem::remove_all(tree.Path("RA/NOSUCH"));  // the fixture makes it
    for (const char* archiver : {"BIN/pkzip", "BIN/arj"}) {
      tree.WriteFile(archiver, "#!/bin/sh\n: > \"" + tree.Path("STARTED") + "\"\nexit 0\n");
      ASSERT_EQ(::chmod(tree.Path(archiver).c_str(), 0755), 0);
    }
    RunOptions options = TallykeeperOptions(tree);
    options.environment["PATH"] = tree.Path("BIN");
    for (const auto& [name, value] : c.environment) options.environment[name] = Rooted(value, tree);
    ASSERT_TRUE(PinClock(options, kToday)) << "faketime not installed";
    const std::vector<std::string> work_before = tree.List("WORK");

    RunOptions dry_run = options;
    dry_run.arguments = {"--dry-run"};
    RunResult preview = RunTallykeeper(dry_run);
    EXPECT_EQ(preview.exit_code, 1) << preview.Describe();

    RunResult run = RunTallykeeper(options);
    EXPECT_EQ(run.exit_code, 1) << run.Describe();
    std::vector<std::string> screen = Lines(run.out);
    ASSERT_GE(screen.size(), 16u) << run.Describe();
    // No copy was begun, so no arrow was drawn.
    EXPECT_EQ(screen[15], "\u221A Backing up Usersbase      \u25A0 An error occured!")
        << run.Describe();
    const std::string reason = Rooted(c.reason, tree);
    EXPECT_NE(tree.ReadFile("RA/LOGS/TALLY.LOG").find(" TLKP Backup not made: " + reason + "\r\n"),
              std::string::npos)
        << tree.ReadFile("RA/LOGS/TALLY.LOG");
    EXPECT_EQ(run.err, "tallykeeper: backup not made: " + reason + "\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
      EXPECT_EQ(Upper(entry.path().filename().string()).find("U_BACKUP"), std::string::npos)
          << entry.path();
    EXPECT_EQ(tree.List("WORK"), work_before);
    EXPECT_FALSE(tree.Exists("STARTED")) << "an archiver was started";

    // The doctor foresees it with a crossed line of its own.
    RunOptions doctor = options;
    doctor.arguments = {"doctor"};
    RunResult checked = RunProgram(TlkutilBinary(), doctor);
    EXPECT_EQ(checked.exit_code, 1) << checked.Describe();
    const std::vector<std::string> lines = Lines(checked.out);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("\u2717 backup");
    })) << checked.out;
  }
}

// How often `part` occurs in `text`.
size_t Count(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A DOS machine restores from these archives. Drive C: is a host directory
// with blanks in its path, which DOS could not even name: ARJ's entries hold
// the DOS path below the drive's root, as DOS ARJ stores it, and PKZIP's
// entries are MS-DOS ones as PKZIP 2 writes them (made by MS-DOS, no Unix
// extra fields, the archive attribute).
TEST(BackupArchiveEntriesTest, AreTheEntriesDosArchiversMake) {
  for (bool pkzip : {false, true}) {
    SCOPED_TRACE(pkzip ? "PKZIP" : "ARJ");
    const char* lister = pkzip ? "zipinfo" : "arj";
    if (FindOnPath(lister).empty() || (pkzip && FindOnPath("zip").empty()))
      GTEST_SKIP() << lister << " not installed";
    TempTree tree;
    const std::string drive = tree.root() + "/Long Host Directory/bbs drive c";
    std::filesystem::create_directories(drive);
    BbsTree bbs;
    bbs.settings.back_up_user_base = true;
    bbs.settings.archive_with_pkzip = pkzip;
    bbs.users = {UserFixture{.name = "Ada Quill"}};
    platform::DriveMapParse drives = platform::DriveMap::Parse("C=" + drive);
    ASSERT_TRUE(drives.ok());
    drives.map.LocateWorkingDirectory(drive);
    platform::HostFileSystem files(drives.map);
    ASSERT_EQ(fixture::WriteBbsTree(files, bbs,
                                    [&files](std::string_view directory) {
                                      return platform::MakeDirectory(files, directory);
                                    }),
              platform::DosError::kNone);

    RunOptions options = TallykeeperOptions(tree);
    options.environment["TALLYKEEPER_DRIVES"] = "C=" + drive;
    options.environment["PATH"] = ScriptsDirectory() + ":/usr/bin:/bin";
    options.working_directory = drive + "/WORK";
    ASSERT_TRUE(PinClock(options, kToday)) << "faketime not installed";
    RunResult run = RunTallykeeper(options);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();

    RunOptions list;
    list.arguments = {pkzip ? "-v" : "v", drive + (pkzip ? "/RA/BACKUP/U_BACKUP.ZIP"
                                                         : "/RA/BACKUP/U_BACKUP.ARJ")};
    RunResult listed = RunProgram(FindOnPath(lister), list);
    ASSERT_EQ(listed.exit_code, 0) << listed.Describe();
    if (pkzip) {
      EXPECT_EQ(Count(listed.out, "\n  USERS.FRI\n"), 1u) << listed.out;
      EXPECT_EQ(Count(listed.out, "\n  USERSXI.FRI\n"), 1u) << listed.out;
      EXPECT_EQ(Count(listed.out, "operating system of origin:      MS-DOS, OS/2 or NT FAT"), 2u)
          << listed.out;
      EXPECT_EQ(Count(listed.out, "length of extra field:                          0 bytes"), 2u)
          << listed.out;
      EXPECT_EQ(Count(listed.out, "MS-DOS file attributes (20 hex):                arc"), 2u)
          << listed.out;
    } else {
      EXPECT_NE(listed.out.find("\n001) RA/MSGBASE/USERS.FRI\n"), std::string::npos) << listed.out;
      EXPECT_NE(listed.out.find("\n002) RA/MSGBASE/USERSXI.FRI\n"), std::string::npos)
          << listed.out;
      EXPECT_NE(listed.out.find("\n     2 files "), std::string::npos) << listed.out;
    }
  }
}

// The entry of `name` in a zipinfo -v listing, up to the next entry.
std::string EntryOf(const std::string& listing, const std::string& name) {
  size_t start = listing.find("\n  " + name + "\n");
  if (start == std::string::npos) return {};
  size_t end = listing.find("Central directory entry #", start);
  return listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The adapter marks only what it stored itself: a file added or updated gets
// the archive attribute (and read-only when its owner may not write it), an
// entry another program put into the same archive keeps its bytes.
TEST(PkzipAdapterTest, SetsTheDosAttributesOfTheFilesItStoresAndOnlyThose) {
  if (FindOnPath("zip").empty() || FindOnPath("zipinfo").empty())
    GTEST_SKIP() << "zip or zipinfo not installed";
  TempTree tree;
  tree.WriteFile("other.txt", "from another program");
  tree.WriteFile("users.fri", "users");
  tree.WriteFile("ro.txt", "kept");
  ASSERT_EQ(::chmod(tree.Path("ro.txt").c_str(), 0444), 0);
  auto run = [&](const std::string& program, std::vector<std::string> arguments) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.working_directory = tree.root();
    options.environment["PATH"] = "/usr/bin:/bin";
    RunResult result = RunProgram(program, options);
    EXPECT_EQ(result.exit_code, 0) << result.Describe();
    return result.out;
  };
  const std::string adapter = ScriptsDirectory() + "/pkzip";
  run(FindOnPath("zip"), {"-q", "U_BACKUP.ZIP", "other.txt"});
  run(adapter, {"U_BACKUP.ZIP", "users.fri", "ro.txt"});
  tree.WriteFile("users.fri", "users, a day later");
  EXPECT_NE(run(adapter, {"U_BACKUP.ZIP", "users.fri"}).find("updating: USERS.FRI"),
            std::string::npos);

  std::string listing = run(FindOnPath("zipinfo"), {"-v", "U_BACKUP.ZIP"});
  struct Case {
    const char* entry;
    const char* origin;
    const char* attributes;  // the MS-DOS attribute line
  };
  const Case cases[] = {
      {"other.txt", "operating system of origin:      Unix",
       "MS-DOS file attributes (00 hex):                none"},
      {"USERS.FRI", "operating system of origin:      MS-DOS, OS/2 or NT FAT",
       "MS-DOS file attributes (20 hex):                arc"},
      {"RO.TXT", "operating system of origin:      MS-DOS, OS/2 or NT FAT",
       "MS-DOS file attributes (21 hex):                rdo arc"},
  };
  for (const Case& c : cases) {
    std::string entry = EntryOf(listing, c.entry);
    ASSERT_FALSE(entry.empty()) << c.entry << "\n" << listing;
    EXPECT_NE(entry.find(c.origin), std::string::npos) << entry;
    EXPECT_NE(entry.find(c.attributes), std::string::npos) << entry;
  }
  EXPECT_NE(listing.find("central directory contains 3 entries"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, BackupE2eTest,
    ::testing::Values(BackupCase{"PkzipByWeekday", true, false, "fri"},
                      BackupCase{"PkzipByDayOfYear", true, true, "75"},
                      BackupCase{"ArjByWeekday", false, false, "fri"},
                      BackupCase{"ArjByDayOfYear", false, true, "75"}),
    [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tk::e2e
