// The real tallykeeper binary on temporary BBS trees on the host disk: what a
// nightly run leaves in USERS.BBS, the message base, the netmail directory,
// the log and on the screen, and what it leaves alone when it ends early, is
// stopped, or runs out of disk.
//
// Every run has its clock pinned with libfaketime (the tests skip when
// faketime is not installed), C: mapped to the tree, RA=C:\RA and the working
// directory C:\WORK, where config.tlk is.

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "msgbase/stored_message_reader.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using fixture::UserFixture;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr size_t kUserRecordSize = 1016;
const char kMessageBase[] = "RA/MSGBASE";

// The demo tree on the pinned day: a dozen users of every kind, every rule
// and the new-user netmail on, the backup off.
BbsTree DemoOfToday() {
  BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.send_new_user_netmail = true;
  return tree;
}

// Runs tallykeeper on `tree` with the pinned clock; false in `pinned` when
// faketime is missing.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
  }

  RunOptions Options(std::vector<std::string> arguments = {},
                     const std::string& moment = kToday) const {
    RunOptions options = TallykeeperOptions(tree_, std::move(arguments));
    PinClock(options, moment);
    return options;
  }

  RunResult Run(std::vector<std::string> arguments = {}) const {
    return RunTallykeeper(Options(std::move(arguments)));
  }

  std::string UsersBbs() const { return tree_.ReadFile("RA/MSGBASE/USERS.BBS"); }
  testing::HudsonBase Base() const {
    return testing::DecodeHudsonBase(testing::HudsonFilesFromHost(tree_.Path(kMessageBase)));
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (std::string line : Lines(tree_.ReadFile("RA/LOGS/TALLY.LOG"))) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  TempTree tree_;
};

// The log line without its stamp, which must be the pinned day at 10:00.
std::string Unstamped(const std::string& line) {
  static const std::regex stamped(R"(^([>!*]) 15-Mar 10:00:[0-5][0-9]( TLKP .*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, stamped)) return "unstamped: " + line;
  return match[1].str() + match[2].str();
}

TEST_F(RunTest, ANightlyRunRewritesTheUsersPostsTheNoticesAndLogsTheSummary) {
  const BbsTree tree = DemoOfToday();
  tree_.WriteBbs(tree);
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  const std::string last_read_before = tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS");
  const std::string index_before = tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS");
  const std::string extra_before = tree_.ReadFile("RA/MSGBASE/USERSXI.BBS");

  RunResult run = Run();
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_EQ(run.err, "");

  EXPECT_EQ(run.out,
            "────────────────────────────────────────────────────────────────────────────────\n"
            " ■ Quorvane Tallykeeper v1.05\n"
            " ■ Levels, greetings and birthdays for the users of your BBS\n"
            " ■ Nightly upkeep of the user base, run from your event batch\n"
            "────────────────────────────────────────────────────────────────────────────────\n"
            "\n"
            "■ Please wait while doing my stuff!\n"
            "\n"
            "√ Uploaders Checking    ──> Upgraded the level of 1 user(s).\n"
            "√ Writers Checking      ──> Upgraded the level of 1 user(s).\n"
            "√ Callers Checking      ──> Upgraded the level of 1 user(s).\n"
            "√ New User Checking     ──> Said hello to 1 user(s).\n"
            "√ Sub. date Checking    ──> Downgraded 1 user(s).\n"
            "√ Birthday Checking     ──> Said Happy Birthday to 1 user(s).\n"
            "√ Deleted Checking      ──> Deleted 2 user(s).\n"
            "  Backing up Usersbase\n"
            "\n"
            "Tallykeeper at your service.... :-)\n");

  // Fay Wren (5) and Kit Moss (10) are purged; Bram, Cora and Dev are raised
  // by one table each, Eli's subscription has ended; every other byte stays.
  const std::vector<bool> keep = {true, true, true, true, true, false,
                                  true, true, true, true, false, true};
  EXPECT_EQ(UsersBbs(), fixture::BuildExpectedUsersBbs(tree.users, keep,
                                                       {{1, 20}, {2, 30}, {3, 15}, {4, 10}}));
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/USERS.TLK"));
  auto without_purged = [&](const std::string& file, size_t record_size) {
    std::string kept;
    for (size_t i = 0; i < keep.size(); ++i)
      if (keep[i]) kept += file.substr(i * record_size, record_size);
    return kept;
  };
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS"),
            without_purged(index_before, fixture::kUsersIdxRecordSize));
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS"),
            without_purged(last_read_before, fixture::kLastReadRecordSize));
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/USERSXI.BBS"), extra_before);

  // Only the last-run date of config.tlk changes, to today.
  std::string settings_expected = settings_before;
  const std::string today_bytes = {'\xE8', '\x07', '\x03', '\x00', '\x0F', '\x00'};
  settings_expected.replace(112, today_bytes.size(), today_bytes);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_expected);

  // Cora's language 2 has no "messages.2", so her upgrade posts nothing.
  struct Notice {
    std::string to, subject, line;
  };
  const std::vector<Notice> notices = {
      {"Bram Oakes", "Thank you for your uploads",
       "your 1500 Kb of uploads raised your level from 10 to 20."},
      {"Dev Marsh", "Thank you for calling", "after 140 calls your level is now 15."},
      {"Eli Stone", "Your subscription has ended", "your level went from 40 to 10."},
      {"Hana Reed", "Welcome to %SYSTEMNAME", "welcome to The Quorvane Demo BBS! Enjoy your stay."},
      {"Ivo Lark", "Happy birthday!", "happy birthday: 54 years today!"},
  };
  testing::HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), notices.size());
  EXPECT_EQ(base.lowest, 1);
  EXPECT_EQ(base.highest, 5);
  EXPECT_EQ(base.active[1], 5);
  for (size_t i = 0; i < notices.size(); ++i) {
    const testing::HudsonMessage& message = base.messages[i];
    SCOPED_TRACE(notices[i].to);
    EXPECT_EQ(message.number, i + 1);
    EXPECT_EQ(message.to, notices[i].to);
    EXPECT_EQ(message.from, "Sysop Tallyman");
    EXPECT_EQ(message.subject, notices[i].subject);
    EXPECT_EQ(message.board, 1);
    EXPECT_EQ(message.attribute, 0x08);
    EXPECT_EQ(message.date, "03-15-24");
    EXPECT_EQ(message.time, "10:00");
    const std::string first_name = notices[i].to.substr(0, notices[i].to.find(' '));
    const std::string greeting = "Hello " + first_name + ",";
    EXPECT_EQ(message.Lines(),
              (std::vector<std::string>{greeting, "", notices[i].line, "The sysop, Sysop Tallyman",
                                        "", "", "", "--- Quorvane Tallykeeper v1.05+ "}));
  }

  // Hana Reed is new: the sysop hears of her by netmail.
  EXPECT_EQ(tree_.List("RA/NETMAIL"), std::vector<std::string>{"0.MSG"});
  EXPECT_EQ(testing::DecodeStoredMessage(tree_.ReadFile("RA/NETMAIL/0.MSG")).subject,
            "Hana Reed logged on to your BBS!");

  std::vector<std::string> log;
  for (const std::string& line : LogLines()) log.push_back(Unstamped(line));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "unstamped: --- Log File Created by Quorvane Tallykeeper v1.05",
                     "unstamped: ",
                     "> TLKP Quorvane Tallykeeper started",
                     "> TLKP Upgraded Bram Oakes to level 20 (1500 Kb Uploaded)",
                     "> TLKP Upgraded Cora Finch to level 30 (75 Msgs written)",
                     "> TLKP Upgraded Dev Marsh to level 15 (140 Calls)",
                     "> TLKP Downgraded after expiry Sub.date: Eli Stone",
                     "> TLKP Deleted Fay Wren",
                     "> TLKP Said hello to Hana Reed",
                     "> TLKP Said Happy Birthday to Ivo Lark",
                     "> TLKP Deleted Kit Moss",
                     "* TLKP Upgraded the level of 1 user(s) (Uploads)",
                     "* TLKP Upgraded the level of 1 user(s) (Messages)",
                     "* TLKP Upgraded the level of 1 user(s) (Callers)",
                     "* TLKP Downgraded the level of 1 user(s) (Sub. date expiry)",
                     "* TLKP Said Happy Birthday to 1 user(s)",
                     "* TLKP Said hello to 1 user(s)",
                     "* TLKP Deleted 2 user(s)",
                     "> TLKP Checked 12 user(s)",
                     "> TLKP Quorvane Tallykeeper finished",
                 }));
}

// Another node holds the message base lock through the whole run.
struct LockedCase {
  const char* name;
  const char* start;  ///< when the second run starts
  double shortest, longest;  ///< seconds the run may take
};

class LockedBaseTest : public RunTest, public ::testing::WithParamInterface<LockedCase> {};

TEST_P(LockedBaseTest, TheRunWaitsGivesUpAndLeavesTheUsersAndTheEarlierNoticesAlone) {
  const BbsTree tree = DemoOfToday();
  tree_.WriteBbs(tree);
  const std::string users_before = UsersBbs();
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  const std::string index_before = tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS");
  const std::string last_read_before = tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS");
  // A first run leaves five notices in the base; the user files are then
  // put back, so the second run has the same notices to post.
  ASSERT_EQ(Run().exit_code, 0);
  ASSERT_EQ(Base().messages.size(), 5u);
  const testing::HudsonFiles base_before =
      testing::HudsonFilesFromHost(tree_.Path(kMessageBase));
  tree_.WriteFile("RA/MSGBASE/USERS.BBS", users_before);
  tree_.WriteFile("RA/MSGBASE/USERSIDX.BBS", index_before);
  tree_.WriteFile("RA/MSGBASE/LASTREAD.BBS", last_read_before);
  tree_.WriteFile("WORK/config.tlk", settings_before);
  const size_t log_lines_before = LogLines().size();

  LockHolder other_node(tree_.Path("RA/MSGBASE/MsgInfo.Bbs"), 407, 1);
  ASSERT_TRUE(other_node.held());
  RunResult run = RunTallykeeper(Options({}, GetParam().start));

  EXPECT_EQ(run.exit_code, 0) << run.Describe();
  EXPECT_GE(run.seconds, GetParam().shortest);
  EXPECT_LE(run.seconds, GetParam().longest);
  std::vector<std::string> screen = Lines(run.out);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Unable to lock message base!"), screen.end())
      << run.out;
  EXPECT_EQ(run.out.find("Tallykeeper at your service"), std::string::npos) << run.out;

  // Nothing of the user files or the settings has changed; the partly
  // written temporary file stays behind; the base is as the first run left
  // it, with the request to release it beside it.
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS"), index_before);
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS"), last_read_before);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);
  EXPECT_TRUE(tree_.Exists("RA/MSGBASE/users.tlk"));
  const testing::HudsonFiles base_after = testing::HudsonFilesFromHost(tree_.Path(kMessageBase));
  EXPECT_TRUE(base_after.info == base_before.info && base_after.index == base_before.index &&
              base_after.header == base_before.header &&
              base_after.recipients == base_before.recipients &&
              base_after.text == base_before.text);
  EXPECT_TRUE(Base().Sound()) << Base().Problems();
  ASSERT_TRUE(tree_.Exists("RA/MSGBASE/MbUnLock.Now"));
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/MbUnLock.Now"), "");

  // The second run logged its start, but no summary and no closing line.
  std::vector<std::string> log = LogLines();
  ASSERT_GT(log.size(), log_lines_before);
  EXPECT_NE(std::find_if(log.begin() + log_lines_before, log.end(),
                         [](const std::string& line) {
                           return line.ends_with(" TLKP Quorvane Tallykeeper started");
                         }),
            log.end());
  for (size_t i = log_lines_before; i < log.size(); ++i) {
    EXPECT_NE(log[i].rfind("* ", 0), 0u) << log[i];
    EXPECT_EQ(log[i].find("finished"), std::string::npos) << log[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LockedBaseTest,
    ::testing::Values(
        // 273 ticks of 1/18.2 s.
        LockedCase{"FifteenSeconds", "2024-03-15 10:00:00", 14.0, 18.0},
        // The tick count restarts at midnight, which ends the wait early.
        LockedCase{"UntilMidnight", "2024-03-15 23:59:57", 1.5, 7.0}),
    [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk::e2e
