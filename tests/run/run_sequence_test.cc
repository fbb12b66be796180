#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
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
    wiring.back_up_user_base = [this](RunParts&) {
      ++backups;
      return backup_made;
    };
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
  int RunOn(testing::FakeFileSystem& disk, const CommandLine& command_line) {
    WriteTree(disk);
    return RunTallykeeper({disk, screen.console, fake_clock, environment, launcher},
                          command_line, wiring);
  }
  int Run(const CommandLine& command_line = {}) { return RunOn(fs, command_line); }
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
  bool backup_made = true;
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
  // Two rows below the closing line on row 18.
  EXPECT_EQ(screen.screen().row(), 20);
  EXPECT_EQ(backups, 1);
  // Ada's upgrade is the one notice; purging Bram sends none.
  EXPECT_EQ(notices_sent, 1);
}

TEST_F(RunSequenceTest, ANormalRunLogsTheSummarySavesTheSettingsAndReplacesTheUserBase) {
  tree.settings.check_uploads = true;
  tree.settings.purge_deleted_users = true;

  EXPECT_EQ(Run(), 0);

  // Lines about single users come first, in record order, and the totals follow once the pass is
  // over. Only counts above zero get a total line. Bram is among the 3 checked users although his
  // record was purged.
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
  // The flags say which records survive; the pair {0, 20} gives record 0 the new level 20.
  EXPECT_EQ(fs.Contents(kUsers),
            fixture::BuildExpectedUsersBbs(tree.users, {true, false, true}, {{0, 20}}));
  // The span has a fixed length, so the saved file must hold at least kSize bytes.
  SettingsRecord saved = DecodeSettingsRecord(
      std::span<const uint8_t, SettingsRecord::kSize>(
          reinterpret_cast<const uint8_t*>(fs.Contents(kSettings).data()), SettingsRecord::kSize));
  // The fixture settings were made with 1996, 2, 1 and the clock stands at day 3, so a 3 can only
  // come from this run.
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
  // The line before last, since the "finished" line closes the log.
  EXPECT_EQ(events[events.size() - 2], "> 03-Feb 09:05:07 TLKP Checked 0 user(s)");
}

TEST_F(RunSequenceTest, TheBackupRunsOnlyWhenSwitchedOnAndNotSuppressed) {
  struct Case {
    bool switch_on;
    bool skip_backup;
    bool made;
    int backups;
    int exit_code;
    const char* row16;
  };
  const Case cases[] = {
      {true, false, true, 1, 0, "√ Backing up Usersbase"},
      {true, false, false, 1, 1, "√ Backing up Usersbase"},
      {true, true, true, 0, 0, "√ Backing up Usersbase  ──> skipped (/NB)"},
      {false, false, true, 0, 0, "  Backing up Usersbase"},
      {false, true, true, 0, 0, "  Backing up Usersbase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.switch_on << c.skip_backup << c.made);
    testing::FakeFileSystem disk;
    backups = 0;
    backup_made = c.made;
    tree.settings.back_up_user_base = c.switch_on;
    CommandLine command_line;
    command_line.skip_backup = c.skip_backup;
    EXPECT_EQ(RunOn(disk, command_line), c.exit_code);
    EXPECT_EQ(backups, c.backups);
    EXPECT_EQ(Row(16), c.row16);
    // Skipped, the steady mark takes the place of the blinking one.
    EXPECT_EQ(Attribute(1, 16), c.switch_on && !c.skip_backup ? 0x8F : 0x0F);
  }
}

TEST_F(RunSequenceTest, AMissingUserBaseEndsTheRunWithoutSummaryOrSettingsSave) {
  tree.write_users_bbs = false;
  std::vector<std::string> diagnostics;
  platform::CaptureDiagnosticsForTesting(&diagnostics);
  EXPECT_EQ(Run(), platform::kExitUserBaseMissing);
  platform::CaptureDiagnosticsForTesting(nullptr);
  std::vector<std::string> events = LogEventLines(fs, kLog);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper started");
  EXPECT_TRUE(events[1].starts_with("! 03-Feb 09:05:07 TLKP !! Could not find UsersBase!!!! "
                                    "(C:\\RA\\MSGBASE\\users.bbs"))
      << events[1];
  EXPECT_EQ(events[2], "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper finished");
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_TRUE(diagnostics[0].starts_with("USERS.BBS not found: the message base directory of "
                                         "CONFIG.RA is 'C:\\RA\\MSGBASE'; "))
      << diagnostics[0];
  EXPECT_EQ(fs.Contents(kSettings), fixture::BuildSettingsFile(tree.settings));
  EXPECT_EQ(backups, 0);
}

TEST_F(RunSequenceTest, TheExitCodeTellsFullDiskAndNoticesNotPosted) {
  // The full disk ends the run at once; notices not posted let it finish.
  // A user to purge, so that the night writes a new user base.
  tree.users.push_back({.name = "Gone User", .deleted = true});
  tree.settings.purge_deleted_users = true;
  WriteTree(fs);
  tree.users.pop_back();
  tree.settings.purge_deleted_users = false;
  fs.ShortenNextWrite("write C:\\RA\\MSGBASE\\USERS.TLK", 10);
  EXPECT_EQ(RunTallykeeper({fs, screen.console, fake_clock, environment, launcher}, {}, wiring),
            platform::kExitDiskFull);
  std::vector<std::string> events = LogEventLines(fs, kLog);
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events[events.size() - 2].starts_with(
      "! 03-Feb 09:05:07 TLKP Could not write temp file, disk full!! ("))
      << events[events.size() - 2];

  class FailingNotices : public NoticeSender {
   public:
    NoticeOutcome SendUserNotice(const UserRecord&, const PassContext&) override {
      return NoticeOutcome::kNotPosted;
    }
    NoticeOutcome SendNewUserNetmail(const UserRecord&, const PassContext&) override {
      return NoticeOutcome::kNotWanted;
    }
  };
  wiring.make_notice_sender = [](RunParts&) -> std::unique_ptr<NoticeSender> {
    return std::make_unique<FailingNotices>();
  };
  tree.settings.check_uploads = true;
  testing::FakeFileSystem disk;
  EXPECT_EQ(RunOn(disk, {}), platform::kExitNoticesNotPosted);
  // A backup that was not made counts before the notices.
  testing::FakeFileSystem again;
  tree.settings.back_up_user_base = true;
  backup_made = false;
  EXPECT_EQ(RunOn(again, {}), platform::kExitBackupNotMade);
}

TEST_F(RunSequenceTest, AnEndBeforeTheSettingsGoesToTheConfiguredLogWhenConfigTlkCanBeRead) {
  std::vector<std::string> diagnostics;
  platform::CaptureDiagnosticsForTesting(&diagnostics);
  environment = testing::FakeEnvironment({"RA=C:\\NOWHERE"});
  EXPECT_EQ(Run(), platform::kExitConfiguration);
  std::vector<std::string> events = LogEventLines(fs, kLog);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[1].starts_with(
      "! 03-Feb 09:05:07 TLKP -!- Couldn't find config.ra file!, please check your "
      "autoexec.bat! (C:\\NOWHERE\\config.ra"))
      << events[1];
  EXPECT_EQ(events[2], "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper finished");

  // Without config.tlk there is no log to go to: standard error alone.
  testing::FakeFileSystem disk;
  environment = testing::FakeEnvironment({"RA=C:\\RA"});
  WriteTree(disk);
  disk.SetCurrentDirectory("C:\\RA");
  EXPECT_EQ(RunTallykeeper({disk, screen.console, fake_clock, environment, launcher}, {},
                           wiring),
            platform::kExitConfiguration);
  platform::CaptureDiagnosticsForTesting(nullptr);
  EXPECT_FALSE(disk.Exists(kLog));
  EXPECT_EQ(screen.screen().RowText(1), "Could not find configuration file!!");
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_TRUE(diagnostics[0].starts_with("CONFIG.RA not found: RA is 'C:\\NOWHERE'; "))
      << diagnostics[0];
  EXPECT_TRUE(diagnostics[1].starts_with("config.tlk not found in the working directory: "))
      << diagnostics[1];
}

TEST_F(RunSequenceTest, ASecondRunTouchesNothingAndAsksToBeTriedAgainLater) {
  WriteTree(fs);
  fs.AddFile("C:\\RA\\MSGBASE\\TALLYKPR.LCK", "");
  fs.HoldLockElsewhere("C:\\RA\\MSGBASE\\TALLYKPR.LCK", 0, 1);
  fs.ClearJournal();

  EXPECT_EQ(RunTallykeeper({fs, screen.console, fake_clock, environment, launcher},
                           {}, wiring),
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
                           {}, wiring),
            0);
}

TEST(ReadCommandLineTest, OnlyKnownArgumentsAreTakenAndAnyOtherRefusesTheRun) {
  using A = CommandLine::Action;
  struct Case {
    std::vector<std::string> arguments;
    A action;
    bool skip_backup;
    bool dry_run = false;
    bool json = false;
    const char* error = nullptr;  ///< for kUsageError: other than "unknown argument"
  };
  const Case cases[] = {
      {{}, A::kRun, false},
      {{"--dry-run"}, A::kRun, false, true},
      {{"--dry-run", "--json"}, A::kRun, false, true, true},
      {{"--json", "/nb", "--dry-run"}, A::kRun, true, true, true},
      {{"--json"}, A::kUsageError, false, false, false,
       "--json is the form of the --dry-run report; give both"},
      {{"--dry-run", "-json"}, A::kUsageError, false},
      {{"/NB"}, A::kRun, true},
      {{"/nb"}, A::kRun, true},
      {{"/Nb"}, A::kRun, true},
      {{"/nB"}, A::kRun, true},
      {{"/NB", "/nb"}, A::kRun, true},
      {{"--help"}, A::kHelp, false},
      {{"-h"}, A::kHelp, false},
      {{"/?"}, A::kHelp, false},
      {{"--version"}, A::kVersion, false},
      {{"--version", "--help"}, A::kHelp, false},
      {{"/NB", "--help"}, A::kHelp, true},
      {{"/NB", "extra"}, A::kUsageError, false},
      {{"/NB "}, A::kUsageError, false},
      {{" /NB"}, A::kUsageError, false},
      {{"NB"}, A::kUsageError, false},
      {{"-nb"}, A::kUsageError, false},
      {{"--dryrun"}, A::kUsageError, false},
      {{"-V"}, A::kUsageError, false},
      {{"-H"}, A::kUsageError, false},
      {{"--HELP"}, A::kUsageError, false},
      {{""}, A::kUsageError, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    CommandLine read = ReadCommandLine(c.arguments);
    EXPECT_EQ(read.action, c.action) << shown;
    EXPECT_EQ(read.skip_backup, c.skip_backup) << shown;
    EXPECT_EQ(read.dry_run, c.dry_run) << shown;
    EXPECT_EQ(read.json, c.json) << shown;
    if (c.action == A::kUsageError) {
      EXPECT_EQ(read.error, c.error != nullptr ? std::string(c.error)
                                               : "unknown argument '" + c.arguments.back() + "'")
          << shown;
      EXPECT_NE(UsageErrorText(read).find("Usage: tallykeeper [/NB]"), std::string::npos);
    }
  }
}

TEST(UsageTextTest, ListsEveryOptionAndTheExitCodeTable) {
  std::string text = UsageText();
  for (const char* expected :
       {"/NB", "--help", "--version", "--dry-run", "--json", "    0  done", "    1  the backup was not made",
        "   64  bad command line", "   65  done, but a notice", "   66  USERS.BBS",
        "   74  standard output",
        "   73  disk full", "   75  try again later", "   78  CONFIG.RA or config.tlk",
        "  255  stopped"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace tk
