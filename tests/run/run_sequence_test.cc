#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "support/fake_child_launcher.h"
#include "support/fake_clock.h"
#include "support/fake_environment.h"
#include "support/fake_file_system.h"
#include "support/recording_console_device.h"
#include "tools/bbs_fixture.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using fixture::UserFixture;
using testing::LogEventLines;

constexpr char kLog[] = "C:\\RA\\LOGS\\TALLY.LOG";
constexpr char kUsers[] = "C:\\RA\\MSGBASE\\USERS.BBS";
constexpr char kSettings[] = "C:\\WORK\\CONFIG.TLK";

// Sends nothing; counts what the rules asked for.
class CountingNotices : public NoticeSender {
 public:
  explicit CountingNotices(int& sent) : sent_(sent) {}
  NoticeOutcome SendUserNotice(const UserRecord&, const PassContext&) override {
    ++sent_;
    return NoticeOutcome::kPosted;
  }
  NoticeOutcome SendNewUserNetmail(const UserRecord&, const PassContext&) override {
    return NoticeOutcome::kNotWanted;
  }

 private:
  int& sent_;
};

UserFixture User(std::string name, uint16_t level) {
  UserFixture user;
  user.name = std::move(name);
  user.level = level;
  return user;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    fake_clock.Set(1996, 2, 3, 9, 5, 7);
    tree.settings = fixture::FixtureSettings(1996, 2, 1);
    tree.users = {User("Ada Quill", 10), User("Bram Oakes", 10), User("Gus Pike", 0)};
    tree.users[1].deleted = true;
    tree.users[0].upload_kb = 5000;
    tree.settings.upload_table[0] = {10, 20, 1000};
    for (size_t i = 1; i < 5; ++i) tree.settings.upload_table[i] = {-1, 0, 0};
    wiring.make_notice_sender = [this](RunParts&) -> std::unique_ptr<NoticeSender> {
      return std::make_unique<CountingNotices>(notices_sent);
    };
    wiring.back_up_user_base = [this](RunParts&) { ++backups; };
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  void WriteTree(testing::FakeFileSystem& disk) {
    ASSERT_EQ(fixture::WriteBbsTree(disk, tree, [&disk](std::string_view directory) {
                disk.AddDirectory(directory);
                return platform::DosError::kNone;
              }),
              platform::DosError::kNone);
    disk.SetCurrentDirectory("C:\\WORK");
  }
  int RunOn(testing::FakeFileSystem& disk, CommandLineRequest request) {
    WriteTree(disk);
    return RunTallykeeper({disk, screen.console, fake_clock, environment, launcher}, request,
                          wiring);
  }
  int Run(CommandLineRequest request = CommandLineRequest::kRun) { return RunOn(fs, request); }
  std::string Row(int row) { return screen.screen().RowText(row); }
  uint8_t Attribute(int column, int row) { return screen.screen().At(column, row).attribute; }

  testing::FakeFileSystem fs;
  testing::FakeClock fake_clock;
  testing::FakeEnvironment environment{{"PATH=C:\\DOS", "RA=C:\\RA"}};
  testing::TestConsole screen;
  testing::FakeChildLauncher launcher;
  fixture::BbsTree tree;
  RunWiring wiring;
  int notices_sent = 0;
  int backups = 0;
};

// A check-list line with the summary line beside it from column 25.
std::string Beside(const std::string& check, const std::string& summary) {
  // The check mark is one character of three UTF-8 bytes.
  size_t width = check.starts_with("√") ? check.size() - 2 : check.size();
  return check + std::string(24 - width, ' ') + summary;
}

TEST_F(RunSequenceTest, ANormalRunShowsTheWholeScreenRowByRow) {
  tree.settings.check_uploads = true;
  tree.settings.purge_deleted_users = true;
  tree.settings.back_up_user_base = true;

  EXPECT_EQ(Run(), 0);

  std::string rule_text;
  for (int i = 0; i < 80; ++i) rule_text += "─";
  EXPECT_EQ(Row(1), rule_text);
  EXPECT_EQ(Row(2), " ■ Quorvane Tallykeeper v1.05");
  EXPECT_TRUE(Row(3).starts_with(" ■ "));
  EXPECT_TRUE(Row(4).starts_with(" ■ "));
  EXPECT_EQ(Row(5), rule_text);
  EXPECT_EQ(Row(6), "");
  EXPECT_EQ(Row(7), "■ Please wait while doing my stuff!");
  EXPECT_EQ(Row(8), "");
  EXPECT_EQ(Row(9), Beside("√ Uploaders Checking", "──> Upgraded the level of 1 user(s)."));
  EXPECT_EQ(Row(10), Beside("  Writers Checking", "──> Upgraded the level of 0 user(s)."));
  EXPECT_EQ(Row(11), Beside("  Callers Checking", "──> Upgraded the level of 0 user(s)."));
  EXPECT_EQ(Row(12), Beside("  New User Checking", "──> Said hello to 0 user(s)."));
  EXPECT_EQ(Row(13), Beside("  Sub. date Checking", "──> Downgraded 0 user(s)."));
  EXPECT_EQ(Row(14), Beside("  Birthday Checking", "──> Said Happy Birthday to 0 user(s)."));
  EXPECT_EQ(Row(15), Beside("√ Deleted Checking", "──> Deleted 1 user(s)."));
  EXPECT_EQ(Row(16), "√ Backing up Usersbase");
  EXPECT_EQ(Row(17), "");
  EXPECT_EQ(Row(18), "Tallykeeper at your service.... :-)");
  for (int row = 19; row <= 25; ++row) EXPECT_EQ(Row(row), "") << row;

  // Colours: the band blue on light grey, the lists white on black, the
  // backup mark blinking white (drawn over the check-list line), the closing
  // line yellow.
  EXPECT_EQ(Attribute(1, 1), 0x71);
  EXPECT_EQ(Attribute(80, 3), 0x71);
  EXPECT_EQ(Attribute(1, 5), 0x71);
  EXPECT_EQ(Attribute(1, 7), 0x0F);
  EXPECT_EQ(Attribute(25, 9), 0x0F);
  EXPECT_EQ(Attribute(1, 16), 0x8F);
  EXPECT_EQ(Attribute(1, 18), 0x0E);
  EXPECT_EQ(screen.screen().row(), 20);
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(notices_sent, 1);
}

TEST_F(RunSequenceTest, ANormalRunLogsTheSummarySavesTheSettingsAndReplacesTheUserBase) {
  tree.settings.check_uploads = true;
  tree.settings.purge_deleted_users = true;

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(LogEventLines(fs, kLog),
            (std::vector<std::string>{
                "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper started",
                "> 03-Feb 09:05:07 TLKP Upgraded Ada Quill to level 20 (5000 Kb Uploaded)",
                "> 03-Feb 09:05:07 TLKP Deleted Bram Oakes",
                "* 03-Feb 09:05:07 TLKP Upgraded the level of 1 user(s) (Uploads)",
                "* 03-Feb 09:05:07 TLKP Deleted 1 user(s)",
                "> 03-Feb 09:05:07 TLKP Checked 3 user(s)",
                "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper finished",
            }));
  EXPECT_EQ(fs.Contents(kUsers),
            fixture::BuildExpectedUsersBbs(tree.users, {true, false, true}, {{0, 20}}));
  SettingsRecord saved = DecodeSettingsRecord(
      std::span<const uint8_t, SettingsRecord::kSize>(
          reinterpret_cast<const uint8_t*>(fs.Contents(kSettings).data()), SettingsRecord::kSize));
  EXPECT_EQ(saved.last_run_day, 3);
  EXPECT_EQ(backups, 0);  // the backup switch is off
}

// The journal of a run that ended after Ada's notice: this run stores her
// upgrade without a second notice, and its commit ends the journal.
TEST_F(RunSequenceTest, ANoticeAnEarlierRunSentIsNotSentAgainAndTheCommitEndsTheJournal) {
  constexpr char kJournal[] = "C:\\RA\\MSGBASE\\TALLYKPR.JNL";
  tree.settings.check_uploads = true;
  fs.AddFile(kJournal, "0 Uploads Ada Quill\r\n");

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(notices_sent, 0);
  EXPECT_EQ(fs.Contents(kUsers),
            fixture::BuildExpectedUsersBbs(tree.users, {true, true, true}, {{0, 20}}));
  EXPECT_FALSE(fs.Exists(kJournal));
  std::vector<std::string> events = LogEventLines(fs, kLog);
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "> 03-Feb 09:05:07 TLKP Sent by a run that ended early, not sent again: "
                      "Uploads for Ada Quill"),
            events.end())
      << ::testing::PrintToString(events);
}

TEST_F(RunSequenceTest, AnEmptyUserBaseShowsZerosAndLogsOnlyTheCheckedLine) {
  tree.users.clear();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Row(9), Beside("  Uploaders Checking", "──> Upgraded the level of 0 user(s)."));
  EXPECT_EQ(Row(15), Beside("  Deleted Checking", "──> Deleted 0 user(s)."));
  EXPECT_EQ(Row(16), "  Backing up Usersbase");
  std::vector<std::string> events = LogEventLines(fs, kLog);
  for (const std::string& line : events) EXPECT_FALSE(line.starts_with("* ")) << line;
  EXPECT_EQ(events[events.size() - 2], "> 03-Feb 09:05:07 TLKP Checked 0 user(s)");
}

TEST_F(RunSequenceTest, TheBackupRunsOnlyWhenSwitchedOnAndNotSuppressed) {
  struct Case {
    bool switch_on;
    CommandLineRequest request;
    int backups;
  };
  const Case cases[] = {
      {true, CommandLineRequest::kRun, 1},
      {true, CommandLineRequest::kRunWithoutBackup, 0},
      {false, CommandLineRequest::kRun, 0},
      {false, CommandLineRequest::kRunWithoutBackup, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.switch_on << " " << static_cast<int>(c.request));
    testing::FakeFileSystem disk;
    backups = 0;
    tree.settings.back_up_user_base = c.switch_on;
    EXPECT_EQ(RunOn(disk, c.request), 0);
    EXPECT_EQ(backups, c.backups);
    // The check-list line shows the switch; the blinking mark drawn over it
    // follows the switch too, whatever the command line says.
    EXPECT_EQ(Row(16).starts_with("√"), c.switch_on);
    EXPECT_EQ(Attribute(1, 16), c.switch_on ? 0x8F : 0x0F);
  }
}

TEST_F(RunSequenceTest, AMissingUserBaseEndsTheRunWithoutSummaryOrSettingsSave) {
  tree.write_users_bbs = false;
  EXPECT_EQ(Run(), 0);
  std::vector<std::string> events = LogEventLines(fs, kLog);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper started",
                        "! 03-Feb 09:05:07 TLKP !! Could not find UsersBase!!!!",
                        "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper finished",
                    }));
  EXPECT_EQ(fs.Contents(kSettings), fixture::BuildSettingsFile(tree.settings));
  EXPECT_EQ(backups, 0);
}

TEST_F(RunSequenceTest, MissingConfigRaOrSettingsEndBeforeTheLogIsOpened) {
  environment = testing::FakeEnvironment({"RA=C:\\NOWHERE"});
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(fs.Exists(kLog));

  testing::FakeFileSystem disk;
  environment = testing::FakeEnvironment({"RA=C:\\RA"});
  WriteTree(disk);
  disk.SetCurrentDirectory("C:\\RA");
  EXPECT_EQ(RunTallykeeper({disk, screen.console, fake_clock, environment, launcher},
                           CommandLineRequest::kRun, wiring),
            0);
  EXPECT_FALSE(disk.Exists(kLog));
  EXPECT_EQ(screen.screen().RowText(1), "Could not find configuration file!!");
}

TEST_F(RunSequenceTest, ASecondRunTouchesNothingAndAsksToBeTriedAgainLater) {
  WriteTree(fs);
  fs.AddFile("C:\\RA\\MSGBASE\\TALLYKPR.LCK", "");
  fs.HoldLockElsewhere("C:\\RA\\MSGBASE\\TALLYKPR.LCK", 0, 1);
  fs.ClearJournal();

  EXPECT_EQ(RunTallykeeper({fs, screen.console, fake_clock, environment, launcher},
                           CommandLineRequest::kRun, wiring),
            platform::kExitTryAgainLater);

  EXPECT_EQ(Row(1), "Another Tallykeeper run is working on this BBS");
  for (const std::string& call : fs.journal()) {
    EXPECT_FALSE(call.starts_with("create") || call.starts_with("write") ||
                 call.starts_with("delete") || call.starts_with("replace"))
        << call;
  }
  EXPECT_FALSE(fs.Exists(kLog));
  EXPECT_EQ(notices_sent, 0);
}

TEST_F(RunSequenceTest, TheFirstRunMakesTheLockFileAndEveryRunLeavesIt) {
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(fs.Exists("C:\\RA\\MSGBASE\\TALLYKPR.LCK"));
  EXPECT_EQ(fs.Contents("C:\\RA\\MSGBASE\\TALLYKPR.LCK"), "");
  // Held by the run's own open file, so a run after it finds it free.
  EXPECT_EQ(RunTallykeeper({fs, screen.console, fake_clock, environment, launcher},
                           CommandLineRequest::kRun, wiring),
            0);
}

TEST(ReadCommandLineTest, OnlyTheExactFirstArgumentCounts) {
  using R = CommandLineRequest;
  struct Case {
    std::vector<std::string> arguments;
    CommandLineRequest request;
  };
  const Case cases[] = {
      {{}, R::kRun},
      {{"/NB"}, R::kRunWithoutBackup},
      {{"/nb"}, R::kRunWithoutBackup},
      {{"/NB", "extra"}, R::kRunWithoutBackup},
      {{"/Nb"}, R::kRun},
      {{"/nB"}, R::kRun},
      {{"/NB "}, R::kRun},
      {{" /NB"}, R::kRun},
      {{"NB"}, R::kRun},
      {{"x", "/NB"}, R::kRun},
      {{"--help"}, R::kHelp},
      {{"-h"}, R::kHelp},
      {{"/?"}, R::kHelp},
      {{"--version"}, R::kVersion},
      {{"-H"}, R::kRun},
      {{"/NB", "--help"}, R::kRunWithoutBackup},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(ReadCommandLine(c.arguments), c.request) << shown;
  }
}

}  // namespace
}  // namespace tk
