// The real tallykeeper binary on temporary BBS trees, for what the host disk
// decides: how RA and CONFIG.RA are found and read, a read-only config.tlk
// (also when the tests run as root), and where the activity log goes: the
// drive prefix and the asterisk edit of its path, the Ctrl-Z cut when
// appending, and the fallback log when its directory is missing.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings_record.h"
#include "e2e/e2e_support.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr char kServiceLine[] = "Tallykeeper at your service.... :-)";
constexpr char kConfigRaMissing[] =
    "-!- Couldn't find config.ra file!, please check your autoexec.bat!";
constexpr char kUserBaseMissing[] = "Could not access usersbase!!!, (Doesn't exist)";
constexpr size_t kConfigRaRecordSize = 6331;

class ConfigLogE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
  }

  RunOptions Options() const {
    RunOptions options = TallykeeperOptions(tree_);
    PinClock(options, kToday);
    return options;
  }

  bool ScreenHas(const RunResult& run, const std::string& line) const {
    std::vector<std::string> screen = Lines(run.out);
    return std::find(screen.begin(), screen.end(), line) != screen.end();
  }

  SettingsRecord StoredSettings() const {
    std::string bytes = tree_.ReadFile("WORK/config.tlk");
    std::array<uint8_t, SettingsRecord::kSize> record{};
    EXPECT_EQ(bytes.size(), SettingsRecord::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
    return DecodeSettingsRecord(record);
  }

  TempTree tree_;
};

// Stamps are of the pinned day; the seconds may run on.
std::string Unstamped(std::string text) {
  static const std::regex stamp(R"(15-Mar 10:00:[0-5][0-9])");
  return std::regex_replace(text, stamp, "STAMP");
}

TEST_F(ConfigLogE2eTest, ConfigRaIsFoundThroughTheExactRaEntry) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> ra;  // the RA-like entries of the environment
    bool config_ra_in_root;                 // a copy of CONFIG.RA in the root of C:
    const char* line;
  };
  const Case cases[] = {
      {"RA=C:\\RA", {{"RA", "C:\\RA"}}, false, kServiceLine},
      {"a trailing backslash doubles the separator", {{"RA", "C:\\RA\\"}}, false, kServiceLine},
      {"unset: the root of the current drive", {}, true, kServiceLine},
      {"unset and none in the root", {}, false, kConfigRaMissing},
      {"only a lower-case ra", {{"ra", "C:\\RA"}}, false, kConfigRaMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteBbs(fixture::DemoTree(2024, 3, 15));
    if (c.config_ra_in_root) tree.WriteFile("CONFIG.RA", tree.ReadFile("RA/CONFIG.RA"));
    RunOptions options = TallykeeperOptions(tree);
    PinClock(options, kToday);
    options.environment.erase("RA");
    for (const auto& [name, value] : c.ra) options.environment[name] = value;

    RunResult run = RunTallykeeper(options);

    const bool found = c.line == kServiceLine;
    EXPECT_EQ(run.exit_code, found ? 0 : 78) << run.Describe();
    EXPECT_TRUE(ScreenHas(run, c.line)) << run.Describe();
    // Not found, the end still reaches the log that config.tlk names.
    const std::string log = tree.ReadFile("RA/LOGS/TALLY.LOG");
    EXPECT_EQ(log.find("TLKP -!- Couldn't find config.ra file!") != std::string::npos, !found)
        << log;
    EXPECT_EQ(run.err.starts_with("tallykeeper: CONFIG.RA not found: "), !found) << run.err;
  }
}

TEST_F(ConfigLogE2eTest, TheLastWholeRecordOfConfigRaCountsAndAShortOneEndsTheRun) {
  fixture::ConfigRaFixture elsewhere;
  elsewhere.message_base_dir = "C:\\NOWHERE";
  const std::string wrong = fixture::BuildConfigRa(elsewhere);
  const std::string right = fixture::BuildConfigRa(fixture::ConfigRaFixture{});
  struct Case {
    const char* what;
    std::string contents;
    int exit_code;
    const char* line;      // on the screen, or ""
    const char* err_part;  // of standard error, or ""
  };
  const Case cases[] = {
      {"two records", wrong + right, 0, kServiceLine, ""},
      // No record: the message base directory is empty, the user base "\USERS.BBS".
      {"empty", "", 66, kUserBaseMissing, ""},
      {"6330 bytes", right.substr(0, kConfigRaRecordSize - 1), 78, "",
       "tallykeeper: CONFIG.RA cannot be read: C:\\RA\\config.ra -> ROOT/RA/CONFIG.RA: 6330 "
       "bytes, not a whole number of 6331-byte records\n"},
      {"a record and 100 bytes", right + wrong.substr(0, 100), 78, "",
       "tallykeeper: CONFIG.RA cannot be read: C:\\RA\\config.ra -> ROOT/RA/CONFIG.RA: 6431 "
       "bytes, not a whole number of 6331-byte records\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteBbs(fixture::DemoTree(2024, 3, 15));
    tree.WriteFile("RA/CONFIG.RA", c.contents);
    const std::string settings_before = tree.ReadFile("WORK/config.tlk");
    // CONFIG.RA belongs to the BBS; reading it needs no write access.
    ASSERT_EQ(::chmod(tree.Path("RA/CONFIG.RA").c_str(), 0444), 0);
    RunOptions options = TallykeeperOptions(tree);
    PinClock(options, kToday);

    RunResult run = RunTallykeeper(options);

    EXPECT_EQ(run.exit_code, c.exit_code) << run.Describe();
    if (*c.line) {
      EXPECT_TRUE(ScreenHas(run, c.line)) << run.Describe();
    }
    if (*c.err_part) {
      EXPECT_EQ(run.err, std::regex_replace(c.err_part, std::regex("ROOT"), tree.root()));
    }
    if (c.exit_code == 78) {
      EXPECT_NE(tree.ReadFile("RA/LOGS/TALLY.LOG").find("TLKP CONFIG.RA cannot be read (C:\\RA\\"
                                                        "config.ra -> "),
                std::string::npos);
      EXPECT_EQ(tree.ReadFile("WORK/config.tlk"), settings_before);
    }
  }
}

TEST_F(ConfigLogE2eTest, AConfigTlkThatCannotBeWrittenEndsTheRunAndSaysWhyEvenForRoot) {
  tree_.WriteBbs(fixture::DemoTree(2024, 3, 15));
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  const std::string users_before = tree_.ReadFile("RA/MSGBASE/USERS.BBS");
  ASSERT_EQ(::chmod(tree_.Path("WORK/config.tlk").c_str(), 0444), 0);

  RunResult run = RunTallykeeper(Options());

  EXPECT_EQ(run.exit_code, 78) << run.Describe();
  // The DOS screen keeps its text; standard error and the log tell the truth.
  EXPECT_TRUE(ScreenHas(run, "Could not find configuration file!!")) << run.Describe();
  EXPECT_EQ(run.err, "tallykeeper: config.tlk in " + tree_.Path("WORK") +
                         " cannot be written (read-only (mode 0444))\n");
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/USERS.BBS"), users_before);
  std::string log = Unstamped(tree_.ReadFile("RA/LOGS/TALLY.LOG"));
  EXPECT_NE(log.find("! STAMP TLKP config.tlk cannot be written (config.tlk -> " +
                     tree_.Path("WORK/config.tlk") + " (drive C: = " + tree_.root() +
                     "): read-only (mode 0444))\r\n> STAMP TLKP Quorvane Tallykeeper finished\r\n"),
            std::string::npos)
      << log;
}

// The sysop's own test: the tree belongs to root, the job runs as nobody.
TEST_F(ConfigLogE2eTest, ARootOwnedTreeRunAsNobodySaysConfigTlkIsNotWritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as nobody";
  const std::string runuser = FindOnPath("runuser");
  if (runuser.empty()) GTEST_SKIP() << "runuser not installed";
  tree_.WriteBbs(fixture::DemoTree(2024, 3, 15));
  // Every directory readable for others, every file readable and not writable.
  ShareForReading(tree_, {"", "RA", "RA/MSGBASE", "RA/LOGS", "WORK"});
  const std::string program = CopyTallykeeperInto(tree_);
  const auto before = tree_.Snapshot();
  RunOptions options = Options();
  // The run ends before the clock matters, and faketime's shared memory,
  // made by root's runs, is closed to nobody.
  for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_NO_CACHE"})
    options.environment.erase(name);
  std::vector<std::string> arguments = {"-u", "nobody", "--", program};
  options.arguments = arguments;

  RunResult run = RunProgram(runuser, options);

  EXPECT_EQ(run.exit_code, 78) << run.Describe();
  EXPECT_TRUE(ScreenHas(run, "Could not find configuration file!!")) << run.Describe();
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("^tallykeeper: config.tlk in " + tree_.Path("WORK") +
                          " cannot be written \\(read-only for uid [0-9]+ \\(owner uid 0, mode "
                          "0644\\)\\)\n")))
      << run.err;
  // Neither the log nor its fallback takes a line, and standard error says why.
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex("\ntallykeeper: the activity log got no line: creating "
                          "Tlkp_Error.log -> " + tree_.Path("WORK") + "/TLKP_ERROR.LOG .*read-only "
                          "for uid [0-9]+\n$")))
      << run.err;
  EXPECT_EQ(run.err.find("Could not find"), std::string::npos);
  EXPECT_EQ(tree_.Snapshot(), before);
}

TEST_F(ConfigLogE2eTest, TheLogPathGetsTheDriveOfRaAndLosesItsAsteriskForGood) {
  // RA names drive D:, the current drive is C:; the log path has no drive.
  BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.log_path = "\\LOGS\\TALLY*X.LOG";
  tree_.WriteBbs(tree);
  ASSERT_EQ(::rmdir(tree_.Path("LOGS").c_str()), 0);  // so C:\LOGS cannot stand in for D:\LOGS
  tree_.MakeDirectories("D/RA");
  tree_.MakeDirectories("D/LOGS");
  tree_.WriteFile("D/RA/CONFIG.RA", tree_.ReadFile("RA/CONFIG.RA"));
  tree_.WriteFile("D/LOGS/TALLY.LOG", "> 14-Mar 23:59:00 RA   earlier line\r\n\x1A\x1A");
  RunOptions options = Options();
  options.environment["TALLYKEEPER_DRIVES"] = "C=" + tree_.root() + ";D=" + tree_.Path("D");
  options.environment["RA"] = "D:\\RA";

  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    RunResult run = RunTallykeeper(options);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    // Stored without the edited characters, and without the drive it was opened on.
    EXPECT_EQ(StoredSettings().log_path, "\\LOGS\\TALLY.LOG");
  }

  std::string log = Unstamped(tree_.ReadFile("D/LOGS/TALLY.LOG"));
  const std::string run_start =
      "\r\n--- Quorvane Tallykeeper v1.05\r\n\r\n> STAMP TLKP Quorvane Tallykeeper started\r\n";
  EXPECT_TRUE(log.starts_with("> 14-Mar 23:59:00 RA   earlier line\r\n" + run_start)) << log;
  EXPECT_EQ(log.find('\x1A'), std::string::npos);
  EXPECT_NE(log.find("finished\r\n" + run_start), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("> STAMP TLKP Quorvane Tallykeeper finished\r\n")) << log;
  EXPECT_EQ(tree_.List("D/LOGS"), std::vector<std::string>{"TALLY.LOG"});
  EXPECT_FALSE(tree_.Exists("WORK/TLKP_ERROR.LOG"));
}

TEST_F(ConfigLogE2eTest, ALogInAMissingDirectoryGoesToTheFallbackWithCode3) {
  struct Case {
    const char* what;
    const char* fallback_on_disk;  // name of an existing fallback, or nullptr
  };
  const Case cases[] = {{"new fallback", nullptr}, {"existing fallback", "tlkp_error.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    BbsTree bbs = fixture::DemoTree(2024, 3, 15);
    bbs.settings.log_path = "C:\\NOWHERE\\TALLY.LOG";
    tree.WriteBbs(bbs);
    ASSERT_EQ(::rmdir(tree.Path("NOWHERE").c_str()), 0);
    std::string before = c.fallback_on_disk ? "earlier\r\n\x1A" : "";
    if (c.fallback_on_disk) tree.WriteFile(std::string("WORK/") + c.fallback_on_disk, before);
    RunOptions options = TallykeeperOptions(tree);
    PinClock(options, kToday);

    RunResult run = RunTallykeeper(options);

    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    // A new fallback gets an upper-case name; an existing one keeps its own.
    std::vector<std::string> expected_files{
        "config.tlk", c.fallback_on_disk ? c.fallback_on_disk : "TLKP_ERROR.LOG"};
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(tree.List("WORK"), expected_files);
    std::string log = Unstamped(tree.ReadFile("WORK/TLKP_ERROR.LOG"));
    std::string kept = c.fallback_on_disk ? "earlier\r\n" : "";
    EXPECT_TRUE(log.starts_with(kept +
                                "\r\n"
                                "Could not create logfile (C:\\NOWHERE\\TALLY.LOG) (3)\r\n"
                                "Path could not be accessed\r\n"
                                "\r\n"
                                "--- Log File Created by Quorvane Tallykeeper v1.05\r\n"
                                "\r\n"
                                "> STAMP TLKP Quorvane Tallykeeper started\r\n"))
        << log;
    EXPECT_TRUE(log.ends_with("> STAMP TLKP Quorvane Tallykeeper finished\r\n")) << log;
    EXPECT_FALSE(tree.Exists("NOWHERE"));
  }
}

}  // namespace
}  // namespace tk::e2e
