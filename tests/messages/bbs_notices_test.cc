#include "messages/bbs_notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/hudson_reader.h"
#include "support/recording_console_device.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using testing::UserBuilder;

constexpr char kLog[] = "C:\\RA\\TALLY.LOG";

// The rules, the notices and the netmail wired as the run wires them.
class BbsNoticesTest : public ::testing::Test {
 protected:
  BbsNoticesTest() {
    platform::ResetProcessStateForTesting();
    clock_.Set(2026, 3, 12, 8, 0, 0);
    run_clock_.TakeClockSnapshot();
    fs_.AddDirectory("C:\\RA\\TXT");
    fs_.AddDirectory("C:\\RA\\MSGBASE");
    fs_.AddDirectory("C:\\NET");
    log_.OpenActivityLog(kLog, kLog);
    settings_.template_directory = "C:\\RA\\TXT\\";
    settings_.netmail_directory = "C:\\NET";
    settings_.netmail_to_name = "Sam Sysop";
    settings_.send_new_user_netmail = true;
    settings_.message_board = 1;
    settings_.last_run_year = 2026;
    settings_.last_run_month = 3;
    // The last run was the day before the fake date of 12 March 2026. A first call on 03-11-26
    // therefore counts as new, and a birth date of 03-12 is today's birthday.
    settings_.last_run_day = 11;
    settings_.check_new_users = true;
    settings_.check_birthdays = true;
    settings_.check_uploads = true;
    // Only the first row concerns these tests: it raises level 10 to 20. A user at level 77
    // matches no row and gets no upload notice.
    settings_.upload_table = {{{10, 20, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}}};
    setup_.drive_prefix = "C:";
    setup_.config.MessageBaseDir = "\\RA\\MSGBASE";
    setup_.config.SysopName = "Sam Sysop";
    fs_.AddFile("C:\\RA\\TXT\\Hello.1", "old %OLDLEVEL new %NEWLEVEL age %AGE\r\n");
    fs_.AddFile("C:\\RA\\TXT\\birthday.1", "age %AGE old %OLDLEVEL\r\n");
    fs_.AddFile("C:\\RA\\TXT\\Uploads.1", "raised from %OLDLEVEL to %NEWLEVEL\r\n");
    fs_.AddFile("C:\\RA\\TXT\\Netmail.msg", "New user %USERNAME\r\n");
  }
  // Process-wide state outlives the fixture, so it is reset here as well as in the constructor.
  ~BbsNoticesTest() override { platform::ResetProcessStateForTesting(); }

  void Run(UserRecord user) {
    context_.TemplateLanguage = 1;
    rules_.RunChecks(user, context_);
  }
  testing::HudsonBase Base() {
    return testing::DecodeHudsonBase(testing::HudsonFilesFrom(fs_, "C:\\RA\\MSGBASE"));
  }
  // Where in the journal the first line starting with `text` at or after `from` is.
  size_t JournalIndex(std::string_view text, size_t from = 0) {
    const auto& journal = fs_.journal();
    for (size_t i = from; i < journal.size(); ++i)
      if (journal[i].starts_with(text)) return i;
    return journal.size();
  }

  testing::FakeFileSystem fs_;
  testing::FakeClock clock_;
  // Members are constructed from top to bottom, and each of these takes references to ones above
  // it. Keep a new member below everything it uses.
  RunClock run_clock_{clock_};
  ActivityLog log_{fs_, run_clock_};
  testing::TestConsole console_;
  SettingsRecord settings_;
  BbsSetup setup_;
  RunTally tally_;
  PassContext context_;
  MessageBase base_{fs_, clock_};
  NewUserNetmail netmail_{fs_, clock_, run_clock_, log_, settings_, setup_};
  BbsNotices notices_{fs_, console_.console, run_clock_, log_, settings_, setup_, base_, netmail_};
  LevelRules rules_{settings_, run_clock_, log_, tally_, notices_};
};

TEST_F(BbsNoticesTest, GreetingAndBirthdayCarryThisUsersValues) {
  Run(UserBuilder("FIRST USER", 10));  // raised 10 -> 20: OldLevel 10
  fs_.ClearJournal();
  Run(UserBuilder("NEW BORN", 77).FirstCall("03-11-26").Born("03-12-80"));

  testing::HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), 3u);
  EXPECT_EQ(base.messages[0].Lines()[0], "raised from 10 to 20");
  EXPECT_EQ(base.messages[1].to, "NEW BORN");
  EXPECT_EQ(base.messages[1].Lines()[0], "old 77 new 77 age %AGE");
  EXPECT_EQ(base.messages[2].Lines()[0], "age 46 old 77");

  // The netmail goes between the greeting and the birthday message.
  size_t greeting = JournalIndex("lock C:\\RA\\MSGBASE\\MSGINFO.BBS");
  size_t netmail = JournalIndex("rename-new C:\\NET\\", greeting);
  size_t birthday = JournalIndex("lock C:\\RA\\MSGBASE\\MSGINFO.BBS", greeting + 1);
  EXPECT_LT(greeting, netmail);
  EXPECT_LT(netmail, birthday);
  EXPECT_LT(birthday, fs_.journal().size());
  EXPECT_EQ(fs_.List("C:\\NET").size(), 1u);
}

TEST_F(BbsNoticesTest, ANoticeWithoutTemplateIsLoggedAndCountedButNeverAsSent) {
  fs_.Delete("C:\\RA\\TXT\\Hello.1");
  Run(UserBuilder("NEW BORN", 77).FirstCall("03-11-26").Born("03-12-80"));

  std::vector<std::string> lines = testing::LogEventLines(fs_, kLog);
  lines.erase(lines.begin());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "! 12-Mar 08:00:00 TLKP No template HELLO.1 in C:\\RA\\TXT\\ for NEW BORN, "
                       "no message posted",
                       "> 12-Mar 08:00:00 TLKP Said Happy Birthday to NEW BORN"}));
  EXPECT_EQ(tally_.greetedCount, 1) << "the rule did greet";
  EXPECT_EQ(tally_.notPostedCount, 1);
  EXPECT_EQ(Base().messages.size(), 1u);
  EXPECT_EQ(fs_.List("C:\\NET").size(), 1u) << "the sysop still hears of the new user";
}

}  // namespace
}  // namespace tk
