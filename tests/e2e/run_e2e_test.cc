// The real tallykeeper binary on temporary BBS trees on the host disk: what a
// nightly run leaves in USERS.BBS, the message base, the netmail directory,
// the log and on the screen, and what it leaves alone when it ends early, is
// stopped, or runs out of disk.
//
// Every run has its clock pinned with libfaketime (the tests skip when
// faketime is not installed), C: mapped to the tree, RA=C:\RA and the working
// directory C:\WORK, where config.tlk is.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/e2e_support.h"
#include "msgbase/stored_message_reader.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"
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
// and the new-user netmail on, the backup off. Cora Finch's language 2 has no
// message-table template here, so one notice of the night cannot be posted:
// five notices go out, and the run ends with kDemoNightExit.
BbsTree DemoOfToday() {
  BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.send_new_user_netmail = true;
  tree.templates.erase("messages.2");
  return tree;
}
constexpr int kDemoNightExit = platform::kExitNoticesNotPosted;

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

// `text` as a regular expression that matches just it.
std::string Escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST_F(RunTest, ANightlyRunRewritesTheUsersPostsTheNoticesAndLogsTheSummary) {
  BbsTree tree = DemoOfToday();
  // Cora Finch reads language 2; with her message-table notice there, every
  // kind of notice is posted in this run.
  tree.templates["messages.2"] =
      "%SUBJECT Thank you for writing\r\nHello %FIRSTNAME,\r\n\r\n"
      "after %MESSAGES messages your level is now %NEWLEVEL.\r\nThe sysop, %SYSOPNAME\r\n";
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

  struct Notice {
    std::string to, subject, line;
  };
  const std::vector<Notice> notices = {
      {"Bram Oakes", "Thank you for your uploads",
       "your 1500 Kb of uploads raised your level from 10 to 20."},
      {"Cora Finch", "Thank you for writing", "after 75 messages your level is now 30."},
      {"Dev Marsh", "Thank you for calling", "after 140 calls your level is now 15."},
      {"Eli Stone", "Your subscription has ended", "your level went from 40 to 10."},
      {"Hana Reed", "Welcome to %SYSTEMNAME", "welcome to The Quorvane Demo BBS! Enjoy your stay."},
      {"Ivo Lark", "Happy birthday!", "happy birthday: 54 years today!"},
  };
  testing::HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), notices.size());
  EXPECT_EQ(base.lowest, 1);
  EXPECT_EQ(base.highest, 6);
  EXPECT_EQ(base.active[1], 6);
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
  EXPECT_EQ(tree_.List("RA/NETMAIL"), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(testing::DecodeStoredMessage(tree_.ReadFile("RA/NETMAIL/2.MSG")).subject,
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

void PrintTo(const LockedCase& locked, std::ostream* out) { *out << locked.name; }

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
  ASSERT_EQ(Run().exit_code, kDemoNightExit);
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

  EXPECT_EQ(run.exit_code, 75) << run.Describe();
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("tallykeeper: message base locked: C:\\\\RA\\\\MSGBASE\\\\MsgInfo\\.Bbs -> " +
                          Escaped(tree_.Path("RA/MSGBASE/MsgInfo.Bbs")) +
                          " is locked by another program .*; try again later\n")))
      << run.err;
  EXPECT_GE(run.seconds, GetParam().shortest);
  EXPECT_LE(run.seconds, GetParam().longest);
  // The wait sleeps between its attempts, leaving the processor to the BBS
  // node that holds the lock.
  EXPECT_GT(run.cpu_seconds, 0.0) << "no processor time was measured";
  EXPECT_LT(run.cpu_seconds, 0.2) << run.Describe();
  std::vector<std::string> screen = Lines(run.out);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Unable to lock message base!"), screen.end())
      << run.out;
  EXPECT_EQ(run.out.find("Tallykeeper at your service"), std::string::npos) << run.out;

  // Nothing of the user files or the settings has changed; the partly
  // written temporary file is gone; the base is as the first run left
  // it, with the request to release it beside it.
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS"), index_before);
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS"), last_read_before);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/users.tlk"));
  const testing::HudsonFiles base_after = testing::HudsonFilesFromHost(tree_.Path(kMessageBase));
  EXPECT_TRUE(base_after.info == base_before.info && base_after.index == base_before.index &&
              base_after.header == base_before.header &&
              base_after.recipients == base_before.recipients &&
              base_after.text == base_before.text);
  EXPECT_TRUE(Base().Sound()) << Base().Problems();
  ASSERT_TRUE(tree_.Exists("RA/MSGBASE/MbUnLock.Now"));
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/MbUnLock.Now"), "");

  // The second run logged its start, why it gave up and its closing line,
  // but no summary.
  // Stamps of either day: the wait may run past midnight.
  std::vector<std::string> log;
  for (const std::string& line : LogLines())
    log.push_back(std::regex_replace(line, std::regex(R"(^([>!*]) 1[56]-Mar [0-9:]{8})"), "$1"));
  ASSERT_GT(log.size(), log_lines_before + 2);
  EXPECT_NE(std::find(log.begin() + log_lines_before, log.end(),
                      "> TLKP Quorvane Tallykeeper started"),
            log.end());
  for (size_t i = log_lines_before; i < log.size(); ++i)
    EXPECT_NE(log[i].rfind("* ", 0), 0u) << log[i];
  EXPECT_EQ(log[log.size() - 2],
            "! TLKP Unable to lock message base! (C:\\RA\\MSGBASE\\MsgInfo.Bbs -> " +
                tree_.Path("RA/MSGBASE/MsgInfo.Bbs") +
                ": locked by another program for the whole wait; no notice for Bram Oakes)");
  EXPECT_EQ(log.back(), "> TLKP Quorvane Tallykeeper finished");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LockedBaseTest,
    ::testing::Values(
        // 273 ticks of 1/18.2 s.
        LockedCase{"FifteenSeconds", "2024-03-15 10:00:00", 14.0, 18.0},
        // The tick count restarts at midnight, which ends the wait early.
        LockedCase{"UntilMidnight", "2024-03-15 23:59:57", 1.5, 7.0}),
    [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

// A BBS kept under DOS names, run with lower-case new names: what the BBS
// already has keeps its name (USERS.BBS is replaced under its own), and only
// what the run makes is lower case, with no twin of another case beside an
// existing file.
TEST_F(RunTest, LowerCaseNewNamesLeaveTheExistingNamesAsTheyAre) {
  tree_.WriteBbs(DemoOfToday());
  const std::vector<std::string> message_base_before = tree_.List(kMessageBase);
  const std::vector<std::string> work_before = tree_.List("WORK");
  RunOptions options = Options();
  options.environment["TALLYKEEPER_NEW_NAMES"] = "lower";

  RunResult run = RunTallykeeper(options);
  ASSERT_EQ(run.exit_code, kDemoNightExit) << run.Describe();

  std::vector<std::string> expected = message_base_before;
  for (const char* made : {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs", "msgtxt.bbs",
                           "tallykpr.lck", "tallykpr.mid"})
    expected.push_back(made);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree_.List(kMessageBase), expected);
  EXPECT_EQ(tree_.List("WORK"), work_before);
  EXPECT_EQ(tree_.List("RA/LOGS"), std::vector<std::string>{"tally.log"});
  std::vector<std::string> netmail = tree_.List("RA/NETMAIL");
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_TRUE(std::regex_match(netmail[0], std::regex("[0-9]+\\.msg"))) << netmail[0];
  EXPECT_EQ(Base().messages.size(), 5u);  // the notices, in the base made lower case
}

TEST_F(RunTest, TwoNewUsersGiveTwoConsecutiveNetmailsToTheSysop) {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  tree.settings.check_new_users = true;
  tree.settings.send_new_user_netmail = true;
  tree.settings.netmail_point = 5;
  tree.users = {
      {.name = "Old Timer", .first_call = "03-01-24", .location = "Basel"},
      {.name = "Nina Vos", .first_call = "03-13-24", .location = "Gouda"},
      {.name = "Omar Kay", .first_call = "03-14-24", .location = "Luxor"},
  };
  // No greeting template: the users get no notice, the sysop still hears.
  tree.templates = {{"Netmail.msg", "A new user called %SYSTEMNAME: %USERNAME from %LOCATION.\r\n"}};
  tree_.WriteBbs(tree);
  const std::string earlier = std::string(190, 'x') + std::string(1, '\0');
  tree_.WriteFile("RA/NETMAIL/41.MSG", earlier);

  RunResult run = Run({"/NB"});
  ASSERT_EQ(run.exit_code, platform::kExitNoticesNotPosted) << run.Describe();

  EXPECT_EQ(tree_.List("RA/NETMAIL"), (std::vector<std::string>{"41.MSG", "42.MSG", "43.MSG"}));
  EXPECT_EQ(tree_.ReadFile("RA/NETMAIL/41.MSG"), earlier);
  // 2024-03-15 10:00:00 UTC is 0x65F41C20 seconds after 1970.
  const unsigned long first_msgid = 0x65F41C20;
  unsigned long previous_msgid = 0;
  const std::vector<std::pair<std::string, std::string>> new_users = {{"Nina Vos", "Gouda"},
                                                                      {"Omar Kay", "Luxor"}};
  for (size_t i = 0; i < new_users.size(); ++i) {
    const auto& [name, location] = new_users[i];
    SCOPED_TRACE(name);
    testing::DecodedStoredMessage message =
        testing::DecodeStoredMessage(tree_.ReadFile("RA/NETMAIL/" + std::to_string(42 + i) + ".MSG"));
    ASSERT_TRUE(message.ok);
    EXPECT_EQ(message.from_name, "TallyKp");
    EXPECT_EQ(message.to_name, "Sysop Tallyman");
    EXPECT_EQ(message.subject, name + " logged on to your BBS!");
    EXPECT_TRUE(message.date_time.starts_with("15 Mar 24  10:00:")) << message.date_time;
    EXPECT_EQ(message.attributes, 0x0181);
    EXPECT_EQ(message.dest_zone, 2);
    EXPECT_EQ(message.dest_net, 280);
    EXPECT_EQ(message.dest_node, 1);
    EXPECT_EQ(message.dest_point, 5);
    EXPECT_EQ(message.orig_point, 0);
    std::vector<std::string> lines = message.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "\x01INTL 2:280/1 2:280/1");
    EXPECT_EQ(lines[1], "\x01TOPT 5");
    ASSERT_TRUE(lines[2].starts_with("\x01MSGID: 2:280/1 ")) << lines[2];
    unsigned long msgid = std::stoul(lines[2].substr(16), nullptr, 16);
    if (i == 0) {
      EXPECT_GE(msgid, first_msgid);
      EXPECT_LE(msgid, first_msgid + 2);
    } else {
      EXPECT_EQ(msgid, previous_msgid + 1);
    }
    previous_msgid = msgid;
    EXPECT_EQ(lines[3], "A new user called The Quorvane Demo BBS: " + name + " from " + location + ".");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "--- Quorvane Software Tallykeeper v1.05+ ");
  }
  // Without a template no notice is posted, and the base is not even created.
  for (const std::string& name : tree_.List(kMessageBase))
    EXPECT_FALSE(name.starts_with("MSG") || name.starts_with("Msg")) << name;
}

// The paths that differ between two snapshots.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, state] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != state) changed.push_back(path);
  }
  for (const auto& [path, state] : before)
    if (after.find(path) == after.end()) changed.push_back(path + " (gone)");
  std::sort(changed.begin(), changed.end());
  return changed;
}

// Runs that end before the pass, or in it without replacing USERS.BBS: one
// row of the exit code table each. ROOT in the expected texts stands for the
// tree's host directory (drive C:).
struct EarlyEnd {
  const char* name;
  std::function<void(TempTree&, RunOptions&)> prepare;
  int exit_code;
  const char* out_line;  ///< a whole line of the screen, or ""
  const char* log_line;  ///< the "! " line of the log without its stamp, or "": no log written
  const char* err;       ///< all of standard error (a regular expression), or ""
  std::vector<std::string> changed;  ///< what the run may create or change
};

void PrintTo(const EarlyEnd& end, std::ostream* out) { *out << end.name; }

class EarlyEndTest : public RunTest, public ::testing::WithParamInterface<EarlyEnd> {};

std::string WithRoot(const std::string& text, const TempTree& tree) {
  return std::regex_replace(text, std::regex("ROOT"), tree.root());
}

TEST_P(EarlyEndTest, EndsWithItsMessageLogLineDiagnosticAndExitCodeAndChangesNothingElse) {
  const EarlyEnd& end = GetParam();
  tree_.WriteBbs(DemoOfToday());
  RunOptions options = Options();
  end.prepare(tree_, options);
  const auto before = tree_.Snapshot();

  RunResult run = RunTallykeeper(options);

  EXPECT_EQ(run.exit_code, end.exit_code) << run.Describe();
  if (*end.out_line) {
    std::vector<std::string> screen = Lines(run.out);
    EXPECT_NE(std::find(screen.begin(), screen.end(), end.out_line), screen.end()) << run.out;
  }
  if (*end.err) {
    EXPECT_TRUE(std::regex_match(run.err, std::regex(WithRoot(end.err, tree_))))
        << run.err << "\nexpected: " << WithRoot(end.err, tree_);
  } else {
    EXPECT_EQ(run.err, "");
  }
  if (*end.log_line) {
    std::vector<std::string> log;
    for (const std::string& line : LogLines()) log.push_back(Unstamped(line));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2], WithRoot(end.log_line, tree_));
    EXPECT_EQ(log.back(), "> TLKP Quorvane Tallykeeper finished");
  }
  EXPECT_EQ(Changed(before, tree_.Snapshot()), end.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EarlyEndTest,
    ::testing::Values(
        EarlyEnd{"ConfigRaMissing",
                 [](TempTree& tree, RunOptions&) {
                   std::remove(tree.Path("RA/CONFIG.RA").c_str());
                 },
                 78, "-!- Couldn't find config.ra file!, please check your autoexec.bat!",
                 "! TLKP -!- Couldn't find config.ra file!, please check your autoexec.bat! "
                 "(C:\\RA\\config.ra -> ROOT/RA/CONFIG.RA (drive C: = ROOT): no file config.ra "
                 "in ROOT/RA)",
                 "tallykeeper: CONFIG\\.RA not found: RA is 'C:\\\\RA'; C:\\\\RA\\\\config\\.ra -> "
                 "ROOT/RA/CONFIG\\.RA \\(drive C: = ROOT\\): no file config\\.ra in ROOT/RA\n",
                 {"RA/LOGS/TALLY.LOG"}},
        EarlyEnd{"RaNamesAnotherDirectory",
                 [](TempTree&, RunOptions& options) { options.environment["RA"] = "C:\\NOWHERE"; },
                 78, "-!- Couldn't find config.ra file!, please check your autoexec.bat!",
                 "! TLKP -!- Couldn't find config.ra file!, please check your autoexec.bat! "
                 "(C:\\NOWHERE\\config.ra -> ROOT/NOWHERE/config.ra (drive C: = ROOT): no "
                 "directory NOWHERE in ROOT)",
                 "tallykeeper: CONFIG\\.RA not found: RA is 'C:\\\\NOWHERE'; .*: no directory "
                 "NOWHERE in ROOT\n",
                 {"RA/LOGS/TALLY.LOG"}},
        EarlyEnd{"RaUnset",
                 [](TempTree&, RunOptions& options) { options.environment.erase("RA"); },
                 78, "-!- Couldn't find config.ra file!, please check your autoexec.bat!",
                 "! TLKP -!- Couldn't find config.ra file!, please check your autoexec.bat! "
                 "(\\config.ra -> ROOT/CONFIG.RA (drive C: = ROOT): no file config.ra in ROOT)",
                 "tallykeeper: CONFIG\\.RA not found: RA is not set, so the root of the current "
                 "drive was looked in; .*: no file config\\.ra in ROOT\n",
                 {"RA/LOGS/TALLY.LOG"}},
        EarlyEnd{"DriveMappedToNoDirectory",
                 [](TempTree& tree, RunOptions& options) {
                   options.environment["TALLYKEEPER_DRIVES"] = "C=" + tree.root() + "/NOWHERE";
                 },
                 78, "-!- Couldn't find config.ra file!, please check your autoexec.bat!", "",
                 "tallykeeper: CONFIG\\.RA not found: RA is 'C:\\\\RA'; .*: the directory "
                 "ROOT/NOWHERE of drive C: is not there \\(see TALLYKEEPER_DRIVES\\)\n",
                 // The log of config.tlk is on drive C: too: the fallback log
                 // in the working directory takes the run.
                 {"WORK/TLKP_ERROR.LOG"}},
        EarlyEnd{"RaOnAnUnmappedDrive",
                 [](TempTree&, RunOptions& options) { options.environment["RA"] = "Q:\\RA"; },
                 78, "-!- Couldn't find config.ra file!, please check your autoexec.bat!", "",
                 "tallykeeper: CONFIG\\.RA not found: RA is 'Q:\\\\RA'; Q:\\\\RA\\\\config\\.ra: drive "
                 "Q: is not mapped \\(mapped: C: = ROOT, Z: = /; see TALLYKEEPER_DRIVES\\)\n",
                 // The log of config.tlk is on drive C:, which the drive of RA does not
                 // reach: the log is C:'s, no drive prefix of Q: is put before it.
                 {"RA/LOGS/TALLY.LOG"}},
        EarlyEnd{"SettingsMissing",
                 [](TempTree& tree, RunOptions&) {
                   std::remove(tree.Path("WORK/config.tlk").c_str());
                 },
                 78, "Could not find configuration file!!", "",
                 "tallykeeper: config\\.tlk not found in the working directory: config\\.tlk -> "
                 "ROOT/WORK/CONFIG\\.TLK \\(drive C: = ROOT\\): no file config\\.tlk in ROOT/WORK\n",
                 {}},
        EarlyEnd{"SettingsMalformed",
                 [](TempTree& tree, RunOptions&) {
                   tree.WriteFile("WORK/config.tlk", std::string(1000, '\0'));
                 },
                 78, "Please run SETUP.EXE, incorrect configuration file!", "",
                 "tallykeeper: config\\.tlk is malformed: config\\.tlk -> ROOT/WORK/config\\.tlk: "
                 "1000 bytes, not a whole number of 1417-byte records\n",
                 {}},
        EarlyEnd{"UserBaseMissing",
                 [](TempTree& tree, RunOptions&) {
                   std::remove(tree.Path("RA/MSGBASE/USERS.BBS").c_str());
                 },
                 66, "Could not access usersbase!!!, (Doesn't exist)",
                 "! TLKP !! Could not find UsersBase!!!! (C:\\RA\\MSGBASE\\users.bbs -> "
                 "ROOT/RA/MSGBASE/USERS.BBS (drive C: = ROOT): no file users.bbs in "
                 "ROOT/RA/MSGBASE)",
                 "tallykeeper: USERS\\.BBS not found: the message base directory of CONFIG\\.RA is "
                 "'C:\\\\RA\\\\MSGBASE'; .*: no file users\\.bbs in ROOT/RA/MSGBASE\n",
                 {"RA/LOGS/TALLY.LOG", "RA/MSGBASE/TALLYKPR.LCK"}},
        // The short last record cannot be read: run-time error 100, with
        // USERS.BBS as it was and the temporary file removed.
        EarlyEnd{"UserBaseCutShort",
                 [](TempTree& tree, RunOptions&) {
                   tree.WriteFile("RA/MSGBASE/USERS.BBS",
                                  tree.ReadFile("RA/MSGBASE/USERS.BBS").substr(0, 1016 + 500));
                 },
                 100, "",
                 "! TLKP Runtime error 100 at reading C:\\RA\\MSGBASE\\users.bbs -> "
                 "ROOT/RA/MSGBASE/USERS.BBS, the run stopped",
                 "Runtime error 100 at reading C:\\\\RA\\\\MSGBASE\\\\users\\.bbs\\.\n",
                 {"RA/LOGS/TALLY.LOG", "RA/MSGBASE/TALLYKPR.LCK"}},
        EarlyEnd{"DriveMapMalformed",
                 [](TempTree& tree, RunOptions& options) {
                   options.environment["TALLYKEEPER_DRIVES"] = "C=" + tree.root() + ";Q";
                 },
                 64, "", "", "tallykeeper: TALLYKEEPER_DRIVES: .*\n", {}},
        EarlyEnd{"UnknownArgument",
                 [](TempTree&, RunOptions& options) { options.arguments = {"-nb"}; }, 64, "", "",
                 "tallykeeper: unknown argument '-nb'\nUsage: tallykeeper \\[/NB\\].*\n", {}},
        EarlyEnd{"Help",
                 [](TempTree&, RunOptions& options) { options.arguments = {"--help"}; }, 0, "", "",
                 "", {}}),
    [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.name); });

// Every argument that is not known refuses the run before any file is
// looked at: the tree stays byte for byte as it was.
TEST_F(RunTest, AnUnknownArgumentTouchesNoFile) {
  BbsTree tree = DemoOfToday();
  tree.settings.back_up_user_base = true;
  tree_.WriteBbs(tree);
  std::map<std::string, std::string> contents;
  for (const auto& [path, state] : tree_.Snapshot())
    if (state != "directory") contents[path] = tree_.ReadFile(path);
  const auto before = tree_.Snapshot();
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--dryrun"}, {"-nb"}, {"-V"}, {"/NB", "extra"}, {"/NB "}}) {
    SCOPED_TRACE(arguments.back());
    RunResult run = Run(arguments);
    EXPECT_EQ(run.exit_code, 64) << run.Describe();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tallykeeper: unknown argument '" + arguments.back() +
                           "'\nUsage: tallykeeper [/NB] [--dry-run [--json]] [--help] "
                           "[--version]  (tallykeeper --help tells more)\n");
  }
  EXPECT_EQ(tree_.Snapshot(), before);
  for (const auto& [path, bytes] : contents) EXPECT_EQ(tree_.ReadFile(path), bytes) << path;
}

// "/NB" in any letter case keeps the backup from running and says so on
// row 16; anything else unknown refuses the run (above).
struct BackupSwitch {
  const char* name;
  std::vector<std::string> arguments;
  bool backs_up;
};

void PrintTo(const BackupSwitch& backup, std::ostream* out) { *out << backup.name; }

class BackupSwitchTest : public RunTest, public ::testing::WithParamInterface<BackupSwitch> {};

TEST_P(BackupSwitchTest, NbInAnyCaseSkipsTheBackupAndRow16SaysSo) {
  if (!OnPath("arj")) GTEST_SKIP() << "arj (Debian package arj) not installed";
  BbsTree tree = DemoOfToday();
  tree.settings.back_up_user_base = true;
  tree_.WriteBbs(tree);

  RunResult run = Run(GetParam().arguments);

  ASSERT_EQ(run.exit_code, kDemoNightExit) << run.Describe();
  std::vector<std::string> screen = Lines(run.out);
  ASSERT_GE(screen.size(), 16u);
  EXPECT_EQ(screen[15], GetParam().backs_up ? "√ Backing up Usersbase  ──> Done"
                                            : "√ Backing up Usersbase  ──> skipped (/NB)")
      << run.out;
  bool logged = tree_.ReadFile("RA/LOGS/TALLY.LOG").find(" TLKP Starting to backup your usersbase") !=
                std::string::npos;
  EXPECT_EQ(logged, GetParam().backs_up);
  EXPECT_EQ(!tree_.List("RA/BACKUP").empty(), GetParam().backs_up);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, BackupSwitchTest,
    ::testing::Values(BackupSwitch{"UpperCase", {"/NB"}, false},
                      BackupSwitch{"LowerCase", {"/nb"}, false},
                      BackupSwitch{"MixedCase", {"/Nb"}, false},
                      BackupSwitch{"None", {}, true}),
    [](const ::testing::TestParamInfo<BackupSwitch>& info) { return std::string(info.param.name); });

// A killed run leaves what it had made for a while: the pass's new user
// base, a netmail not yet numbered, a backup copy and the archiver's swap
// file, all noted in the lock's file; the next run removes them and says so,
// each in the same words.
TEST_F(RunTest, TheTemporaryFilesAKilledRunLeftAreRemovedByTheNextRun) {
  tree_.WriteBbs(DemoOfToday());
  tree_.WriteFile("RA/MSGBASE/USERS.TLK", "half a user base");
  tree_.WriteFile("RA/NETMAIL/TLKPMAIL.TMP", "half a netmail");
  tree_.WriteFile("RA/MSGBASE/USERS.THU", "a copy of yesterday");
  tree_.WriteFile("WORK/TALLYKPR.SWP", std::string(1408, '\0'));
  tree_.WriteFile("RA/MSGBASE/TALLYKPR.LCK",
                  "C:\\RA\\MSGBASE\\users.tlk\r\nC:\\RA\\NETMAIL\\TLKPMAIL.TMP\r\n"
                  "C:\\RA\\MSGBASE\\USERS.THU\r\nC:\\WORK\\TALLYKPR.SWP\r\nC:\\RA\\MSGBASE\\USERSXI.T");
  tree_.WriteFile("RA/MSGBASE/USERSXI.T", "not the run's");

  RunResult run = Run();

  ASSERT_EQ(run.exit_code, kDemoNightExit) << run.Describe();
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/USERS.TLK"));
  EXPECT_FALSE(tree_.Exists("RA/NETMAIL/TLKPMAIL.TMP"));
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/USERS.THU"));
  EXPECT_FALSE(tree_.Exists("WORK/TALLYKPR.SWP"));
  EXPECT_TRUE(tree_.Exists("RA/MSGBASE/USERSXI.T")) << "a cut line names no file of the run";
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/TALLYKPR.LCK"), "");
  std::vector<std::string> removed;
  for (const std::string& line : LogLines())
    if (line.find(" TLKP Removed ") != std::string::npos) removed.push_back(Unstamped(line));
  EXPECT_EQ(removed, (std::vector<std::string>{
                         "> TLKP Removed C:\\RA\\MSGBASE\\users.tlk, left behind by an earlier run",
                         "> TLKP Removed C:\\RA\\NETMAIL\\TLKPMAIL.TMP, left behind by an earlier run",
                         "> TLKP Removed C:\\RA\\MSGBASE\\USERS.THU, left behind by an earlier run",
                         "> TLKP Removed C:\\WORK\\TALLYKPR.SWP, left behind by an earlier run"}));
}

TEST_F(RunTest, ALockReleasedDuringTheWaitLetsTheRunGoOn) {
  tree_.WriteBbs(DemoOfToday());
  // The base must exist for the other node to lock it.
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", std::string(406, '\0'));
  LockHolder other_node(tree_.Path("RA/MSGBASE/MSGINFO.BBS"), 407, 1);
  ASSERT_TRUE(other_node.held());
  std::thread release([&other_node] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    other_node.Release();
  });

  RunResult run = Run();
  release.join();

  EXPECT_EQ(run.exit_code, kDemoNightExit) << run.Describe();
  EXPECT_GE(run.seconds, 1.5);
  EXPECT_LT(run.seconds, 12.0);
  EXPECT_NE(run.out.find("Tallykeeper at your service"), std::string::npos) << run.out;
  testing::HudsonBase base = Base();
  EXPECT_TRUE(base.Sound()) << base.Problems();
  EXPECT_EQ(base.messages.size(), 5u);
  EXPECT_TRUE(tree_.Exists("RA/MSGBASE/MbUnLock.Now"));
}

TEST_F(RunTest, ASecondRunWhileOneIsWorkingTouchesNothingAndTheFirstFinishesWhole) {
  tree_.WriteBbs(DemoOfToday());
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", std::string(406, '\0'));
  // The first run waits for the message base, which another node holds,
  // so it is still working when the second one starts.
  LockHolder other_node(tree_.Path("RA/MSGBASE/MSGINFO.BBS"), 407, 1);
  ASSERT_TRUE(other_node.held());
  RunResult first;
  std::thread first_run([&] { first = Run(); });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const auto before = tree_.Snapshot();
  RunResult second = Run();
  const auto after = tree_.Snapshot();
  other_node.Release();
  first_run.join();

  EXPECT_EQ(second.exit_code, 75) << second.Describe();
  EXPECT_EQ(second.err, "tallykeeper: Another Tallykeeper run is working on this BBS (it holds the "
                        "run lock C:\\RA\\MSGBASE\\tallykpr.lck -> " +
                            tree_.Path("RA/MSGBASE/TALLYKPR.LCK") + "); try again later\n");
  std::vector<std::string> screen = Lines(second.out);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Another Tallykeeper run is working on this BBS"),
            screen.end())
      << second.out;
  EXPECT_EQ(before, after);

  EXPECT_EQ(first.exit_code, kDemoNightExit) << first.Describe();
  const std::string users = UsersBbs();
  EXPECT_EQ(users.size(), 10 * kUserRecordSize);
  EXPECT_EQ(users.find(std::string(kUserRecordSize, '\0')), std::string::npos);
  testing::HudsonBase base = Base();
  EXPECT_TRUE(base.Sound()) << base.Problems();
  EXPECT_EQ(base.messages.size(), 5u);
}

// A user base of `count` users who each earn one upload upgrade, so every
// record posts one notice and writes one log line.
BbsTree UploadersTree(size_t count) {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  tree.settings.check_uploads = true;
  tree.settings.upload_table[0] = {10, 20, 1000};
  for (size_t i = 0; i < count; ++i)
    tree.users.push_back({.name = "Uploader " + std::to_string(i), .upload_kb = 1500});
  tree.templates = {{"Uploads.1", "%SUBJECT More room for you\r\nThank you, %USERNAME.\r\n"}};
  return tree;
}

TEST_F(RunTest, SigtermInThePassStopsAtARecordBoundaryWithNothingHalfWritten) {
  // Big enough that the pass is still running when the signal comes.
  constexpr size_t kUsers = 20000;
  tree_.WriteBbs(UploadersTree(kUsers));
  const std::string users_before = UsersBbs();
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  RunOptions options = Options({"/NB"});
  options.terminate_after_ms = 300;

  RunResult run = RunTallykeeper(options);

  ASSERT_NE(run.exit_code, 0) << "the pass ended before the signal came; give it more users\n"
                              << run.Describe();
  EXPECT_EQ(run.exit_code, 255) << run.Describe();
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);

  // Every notice is whole and has its log line: the stop came between two
  // records, never inside a posting.
  testing::HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_GT(base.messages.size(), 0u);
  ASSERT_LT(base.messages.size(), kUsers);
  for (size_t i = 0; i < base.messages.size(); ++i) {
    ASSERT_EQ(base.messages[i].to, "Uploader " + std::to_string(i));
    ASSERT_EQ(base.messages[i].Lines()[0], "Thank you, Uploader " + std::to_string(i) + ".");
  }
  const std::string log = tree_.ReadFile("RA/LOGS/TALLY.LOG");
  ASSERT_TRUE(log.ends_with("\r\n"));
  size_t upgrade_lines = 0;
  for (const std::string& line : LogLines())
    if (line.find(" TLKP Upgraded Uploader ") != std::string::npos) ++upgrade_lines;
  EXPECT_EQ(upgrade_lines, base.messages.size());
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/users.tlk"));
  // The log ends telling the stop, then its closing line.
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Unstamped(lines[lines.size() - 2]),
            "! TLKP Stopped by Ctrl-C, SIGTERM or SIGHUP, the run ended early");
  EXPECT_EQ(Unstamped(lines.back()), "> TLKP Quorvane Tallykeeper finished");
  EXPECT_EQ(run.err, "tallykeeper: stopped by Ctrl-C, SIGTERM or SIGHUP before the run was done\n");
}

// Runs that end in the middle of the pass, after some notices are out, and
// the next night's run: together they send every notice and netmail exactly
// once, and the new user the early run never reached is still greeted.
struct MidPassEnd {
  const char* name;
  size_t uploaders;
  std::optional<uint64_t> file_size_limit;  ///< a full disk at users.tlk
  std::optional<int> terminate_after_ms;    ///< a stop request
  /// This long after the first notice another node takes the message base
  /// lock and keeps it; the run is
  /// started just before midnight, where its wait for the lock ends early.
  std::optional<int> lock_base_after_ms;
  int exit_code;
};

void PrintTo(const MidPassEnd& end, std::ostream* out) { *out << end.name; }

class MidPassEndTest : public RunTest, public ::testing::WithParamInterface<MidPassEnd> {};

TEST_P(MidPassEndTest, TheNextRunSendsWhatIsLeftAndNothingTwice) {
  const MidPassEnd& end = GetParam();
  BbsTree tree = UploadersTree(end.uploaders);
  tree.settings.check_new_users = true;
  tree.settings.send_new_user_netmail = true;
  tree.users.insert(tree.users.begin(), {.name = "Early Newcomer", .first_call = "03-14-24"});
  tree.users.push_back({.name = "Late Newcomer", .first_call = "03-14-24"});
  tree.templates["Hello.1"] = "%SUBJECT Welcome\r\nWelcome, %USERNAME.\r\n";
  tree.templates["Netmail.msg"] = "A new user: %USERNAME.\r\n";
  tree_.WriteBbs(tree);
  const std::string users_before = UsersBbs();
  RunOptions options =
      Options({"/NB"}, end.lock_base_after_ms ? "2024-03-15 23:59:57" : kToday);
  options.file_size_limit = end.file_size_limit;
  options.terminate_after_ms = end.terminate_after_ms;
  std::optional<LockHolder> other_node;
  std::thread locker;
  if (end.lock_base_after_ms)
    locker = std::thread([&] {
      // Once the first notice is in, however slowly the run got there.
      for (int wait = 0; wait < 1000 && !tree_.Exists("RA/MSGBASE/MsgInfo.Bbs"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(*end.lock_base_after_ms));
      // The run holds the lock while it posts, so it takes a few tries.
      for (int attempt = 0; attempt < 1000; ++attempt) {
        other_node.emplace(tree_.Path("RA/MSGBASE/MsgInfo.Bbs"), 407, 1);
        if (other_node->held()) break;
      }
    });

  RunResult early = RunTallykeeper(options);

  if (locker.joinable()) locker.join();
  if (end.lock_base_after_ms) {
    ASSERT_TRUE(other_node->held());
    EXPECT_NE(early.out.find("Unable to lock message base!"), std::string::npos) << early.out;
    other_node.reset();
  }
  ASSERT_EQ(early.exit_code, end.exit_code) << early.Describe();
  ASSERT_EQ(UsersBbs(), users_before);
  const size_t posted_early = Base().messages.size();
  ASSERT_GT(posted_early, 1u) << "the run ended before the first upgrade";
  ASSERT_LT(posted_early, tree.users.size()) << "the run was not cut short; give it more users";
  ASSERT_EQ(tree_.List("RA/NETMAIL").size(), 1u);
  for (const std::string& name : tree_.List(kMessageBase))
    EXPECT_FALSE(platform::UpperCaseAscii(name).ends_with(".TLK")) << name << " left behind";

  // The next night.
  RunResult next = RunTallykeeper(Options({"/NB"}, "2024-03-16 10:00:00"));

  ASSERT_EQ(next.exit_code, 0) << next.Describe();
  std::map<size_t, uint16_t> upgraded;
  for (size_t i = 1; i <= end.uploaders; ++i) upgraded[i] = 20;
  EXPECT_TRUE(UsersBbs() == fixture::BuildExpectedUsersBbs(
                                tree.users, std::vector<bool>(tree.users.size(), true), upgraded));
  testing::HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  std::map<std::string, int> notices;
  for (const auto& message : base.messages) ++notices[message.to];
  EXPECT_EQ(notices.size(), tree.users.size());
  for (const UserFixture& user : tree.users) EXPECT_EQ(notices[user.name], 1) << user.name;
  std::vector<std::string> subjects;
  for (const std::string& name : tree_.List("RA/NETMAIL"))
    subjects.push_back(testing::DecodeStoredMessage(tree_.ReadFile("RA/NETMAIL/" + name)).subject);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Early Newcomer logged on to your BBS!",
                                                "Late Newcomer logged on to your BBS!"}));
  // Each message the early run sent is named once in the log as held back.
  size_t held_back = 0;
  for (const std::string& line : LogLines())
    if (line.find(" TLKP Sent by a run that ended early, not sent again: ") != std::string::npos)
      ++held_back;
  EXPECT_EQ(held_back, posted_early + 1);
  // The next night's own lines tell the early greeting once, as the early
  // run's, and count only the greeting it sent itself.
  std::vector<std::string> lines = LogLines();
  auto started = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
    return line.ends_with(" TLKP Quorvane Tallykeeper started");
  });
  std::vector<std::string> next_lines(started.base(), lines.end());
  auto has = [&](const std::string& text) {
    return std::any_of(next_lines.begin(), next_lines.end(),
                       [&](const std::string& line) { return line.ends_with(text); });
  };
  EXPECT_TRUE(has(" TLKP Sent by a run that ended early, not sent again: Hello for Early Newcomer"));
  EXPECT_FALSE(has(" TLKP Said hello to Early Newcomer"));
  EXPECT_TRUE(has(" TLKP Said hello to Late Newcomer"));
  EXPECT_TRUE(has(" TLKP Said hello to 1 user(s)")) << ::testing::PrintToString(next_lines);
  for (const std::string& name : tree_.List(kMessageBase)) {
    const std::string upper = platform::UpperCaseAscii(name);
    EXPECT_FALSE(upper.ends_with(".TLK") || upper == "TALLYKPR.JNL" || upper == "TALLYKPR.CMT")
        << name << " left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MidPassEndTest,
    ::testing::Values(
        // users.tlk comes up short at its first write, one 256 KiB block
        // (258 records) into the pass; by then the message base files are
        // still well below the limit.
        MidPassEnd{"DiskFull", 400, 100 * kUserRecordSize, std::nullopt, std::nullopt, 73},
        MidPassEnd{"StopRequest", 20000, std::nullopt, 300, std::nullopt, 255},
        MidPassEnd{"BaseLocked", 20000, std::nullopt, std::nullopt, 200, 75}),
    [](const ::testing::TestParamInfo<MidPassEnd>& info) { return std::string(info.param.name); });

TEST_F(RunTest, AReadOnlyUserBaseStopsTheRunBeforeTheFirstNotice) {
  tree_.WriteBbs(DemoOfToday());
  const std::string users_before = UsersBbs();
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  ASSERT_EQ(::chmod(tree_.Path("RA/MSGBASE/USERS.BBS").c_str(), 0444), 0);

  RunResult run = Run();

  EXPECT_EQ(run.exit_code, 78) << run.Describe();
  const std::string message =
      "The user base cannot be replaced: C:\\RA\\MSGBASE\\users.bbs is read-only";
  // The log and standard error name the host file too; the screen keeps to DOS names.
  const std::string on_host = message + " (C:\\RA\\MSGBASE\\users.bbs -> " + tree_.root() +
                              "/RA/MSGBASE/USERS.BBS (drive C: = " + tree_.root() +
                              "): read-only (mode 0444))";
  EXPECT_EQ(run.err, "tallykeeper: " + on_host + "\n");
  std::vector<std::string> screen = Lines(run.out);
  EXPECT_NE(std::find(screen.begin(), screen.end(), message), screen.end()) << run.out;
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);
  EXPECT_TRUE(Base().messages.empty());
  EXPECT_TRUE(tree_.List("RA/NETMAIL").empty());
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/users.tlk"));
  std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "! 15-Mar 10:00:00 TLKP " + on_host), log.end())
      << ::testing::PrintToString(log);
}

// What a kill leaves at each point of a commit: the new files written and
// the commit record on the disk, with none, some or all of the renames done
// and config.tlk not yet given its date. The next run finishes the commit
// before it reads the user base, so it finds tonight's work done and posts
// nothing again.
class RollForwardTest : public RunTest, public ::testing::WithParamInterface<int> {};

TEST_P(RollForwardTest, TheNextRunFinishesTheCommitAndPostsNothingAgain) {
  const int renames_done = GetParam();
  // The outcome of a whole run, taken from a tree of its own.
  TempTree finished;
  finished.WriteBbs(DemoOfToday());
  RunOptions options = TallykeeperOptions(finished, {"/NB"});
  PinClock(options, kToday);
  ASSERT_EQ(RunTallykeeper(options).exit_code, kDemoNightExit);
  const char* const files[] = {"USERS", "USERSIDX", "LASTREAD"};

  tree_.WriteBbs(DemoOfToday());
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  std::string record = "Tallykeeper commit\r\ndate 2024 3 15\r\n";
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string("RA/MSGBASE/") + files[i];
    const std::string new_file = finished.ReadFile(name + ".BBS");
    ASSERT_FALSE(new_file.empty());
    tree_.WriteFile(i < renames_done ? name + ".BBS" : name + ".TLK", new_file);
    record += std::string("from C:\\RA\\MSGBASE\\") + files[i] + ".TLK\r\n";
    record += std::string("to C:\\RA\\MSGBASE\\") + files[i] + ".BBS\r\n";
  }
  record += "end\r\n";
  tree_.WriteFile("RA/MSGBASE/TALLYKPR.CMT", record);
  tree_.WriteFile("RA/MSGBASE/TALLYKPR.JNL", std::string(41, 'x'));

  RunResult run = Run({"/NB"});

  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  for (const char* file : files) {
    const std::string name = std::string("RA/MSGBASE/") + file;
    EXPECT_EQ(tree_.ReadFile(name + ".BBS"), finished.ReadFile(name + ".BBS")) << file;
    EXPECT_FALSE(tree_.Exists(name + ".TLK")) << file;
  }
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/TALLYKPR.CMT"));
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/TALLYKPR.JNL"));
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), finished.ReadFile("WORK/config.tlk"));
  EXPECT_NE(tree_.ReadFile("WORK/config.tlk"), settings_before);
  EXPECT_TRUE(Base().messages.empty());
  EXPECT_TRUE(tree_.List("RA/NETMAIL").empty());
  std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& line) {
                           return Unstamped(line) ==
                                  "! TLKP Finished replacing the user base that an earlier run "
                                  "left half done";
                         }),
            log.end())
      << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(RenamesDone, RollForwardTest, ::testing::Values(0, 1, 3));

// A night on which no rule fires and nobody is purged leaves the user base
// and its side files as they were, their time stamps too; only the date of
// the night goes into config.tlk.
TEST_F(RunTest, AQuietNightLeavesTheUserBaseAndItsSideFilesAlone) {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  tree.settings.purge_deleted_users = true;
  for (size_t i = 0; i < 20; ++i) tree.users.push_back({.name = "User " + std::to_string(i), .level = 10});
  tree_.WriteBbs(tree);
  tree_.WriteFile("RA/MSGBASE/LASTREAD.BBS", fixture::BuildLastReadBbs(tree.users.size()));
  const std::string users_before = UsersBbs();
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  const std::map<std::string, std::string> before = tree_.Snapshot();

  RunResult run = Run({"/NB"});

  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  const std::map<std::string, std::string> after = tree_.Snapshot();
  for (const char* file : {"RA/MSGBASE/USERS.BBS", "RA/MSGBASE/USERSXI.BBS",
                           "RA/MSGBASE/LASTREAD.BBS"}) {
    ASSERT_TRUE(before.contains(file)) << file;
    EXPECT_EQ(after.at(file), before.at(file)) << file;
  }
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_NE(tree_.ReadFile("WORK/config.tlk"), settings_before) << "the night's date is stored";
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/USERS.TLK"));
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/TALLYKPR.CMT"));
}

// A file-size limit makes writes come up short, as a full disk does.
TEST_F(RunTest, AShortWriteOfTheTemporaryUserFileTakesTheDiskFullPath) {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  for (size_t i = 0; i < 100; ++i) tree.users.push_back({.name = "User " + std::to_string(i)});
  tree.settings.purge_deleted_users = true;
  tree.users[0].deleted = true;  // purged, so the night writes a new user base
  tree_.WriteBbs(tree);
  const std::string users_before = UsersBbs();
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  RunOptions options = Options({"/NB"});
  options.file_size_limit = 50 * kUserRecordSize;

  RunResult run = RunTallykeeper(options);

  EXPECT_EQ(run.exit_code, 73) << run.Describe();
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("tallykeeper: disk full: the new user base C:\\\\RA\\\\MSGBASE\\\\users\\.tlk "
                          "-> " + Escaped(tree_.Path("RA/MSGBASE")) + "/USERS\\.TLK could not be "
                          "written \\([0-9]+ bytes free there\\); USERS\\.BBS and config\\.tlk left "
                          "as they were\n")))
      << run.err;
  std::vector<std::string> screen = Lines(run.out);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "Error, the disk is full, aborting operation!"),
            screen.end())
      << run.out;
  EXPECT_EQ(run.out.find("──>"), std::string::npos) << "no summary after a full disk\n" << run.out;
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);
  EXPECT_FALSE(tree_.Exists("RA/MSGBASE/USERS.TLK"));
  std::vector<std::string> log;
  for (const std::string& line : LogLines()) log.push_back(Unstamped(line));
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[log.size() - 2].starts_with(
      "! TLKP Could not write temp file, disk full!! (C:\\RA\\MSGBASE\\users.tlk -> " +
      tree_.Path("RA/MSGBASE") + "/USERS.TLK, "))
      << ::testing::PrintToString(log);
  EXPECT_EQ(log.back(), "> TLKP Quorvane Tallykeeper finished");
}

TEST_F(RunTest, AShortWriteInTheMessageBaseStopsWithRunTimeError101AndKeepsTheBaseReadable) {
  // Each notice takes about eight text blocks; the limit falls inside the
  // text of the tenth, long before the temporary user file reaches it.
  BbsTree tree = UploadersTree(15);
  std::string long_template = "%SUBJECT More room for you\r\n";
  for (int line = 0; line < 10; ++line) long_template += std::string(200, 'a' + line) + "\r\n";
  tree.templates = {{"Uploads.1", long_template}};
  tree_.WriteBbs(tree);
  const std::string users_before = UsersBbs();
  const std::string settings_before = tree_.ReadFile("WORK/config.tlk");
  RunOptions options = Options({"/NB"});
  options.file_size_limit = 20000;

  RunResult run = RunTallykeeper(options);

  EXPECT_EQ(run.exit_code, 101) << run.Describe();
  EXPECT_TRUE(run.err.starts_with("Runtime error 101 at ")) << run.err;
  EXPECT_NE(run.err.find("MsgTxt.Bbs"), std::string::npos) << run.err;
  EXPECT_EQ(UsersBbs(), users_before);
  EXPECT_EQ(tree_.ReadFile("WORK/config.tlk"), settings_before);
  std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(Unstamped(log[log.size() - 2]).starts_with("! TLKP Runtime error 101 at "))
      << log[log.size() - 2];
  EXPECT_EQ(Unstamped(log.back()), "> TLKP Quorvane Tallykeeper finished");
  // The notices before the failed one are whole and counted; the failed one
  // left nothing the BBS would read.
  testing::HudsonBase base = Base();
  EXPECT_TRUE(base.Sound()) << base.Problems();
  EXPECT_GT(base.messages.size(), 0u);
  EXPECT_LT(base.messages.size(), 15u);
}

// A run killed while it posted leaves a torn tail in the base; the next run
// repairs it under the lock before its first notice and says so in the log.
TEST_F(RunTest, TheNextRunRepairsWhatAPostCutShortLeftInTheBase) {
  const BbsTree tree = DemoOfToday();
  tree_.WriteBbs(tree);
  const std::map<std::string, std::string> untouched = {
      {"RA/MSGBASE/USERS.BBS", UsersBbs()},
      {"RA/MSGBASE/USERSIDX.BBS", tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS")},
      {"RA/MSGBASE/LASTREAD.BBS", tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS")},
      {"WORK/config.tlk", tree_.ReadFile("WORK/config.tlk")}};
  // Each run posts the same five notices: the user files are put back.
  auto run_again = [&] {
    for (const auto& [file, bytes] : untouched) tree_.WriteFile(file, bytes);
    RunResult run = Run({"/NB"});
    EXPECT_EQ(run.exit_code, kDemoNightExit) << run.Describe();
  };
  auto put16 = [](std::string& bytes, size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
  };
  auto repair_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : LogLines())
      if (line.starts_with("! ") && line.find("Repaired") != std::string::npos)
        lines.push_back(line.substr(17));
    return lines;
  };
  run_again();
  ASSERT_EQ(Base().messages.size(), 5u);

  // Cut after the header and part of the text of message 6.
  std::string headers = tree_.ReadFile("RA/MSGBASE/MSGHDR.BBS");
  std::string text = tree_.ReadFile("RA/MSGBASE/MSGTXT.BBS");
  std::string torn = headers.substr(headers.size() - 187);
  put16(torn, 0, 6);
  put16(torn, 8, static_cast<unsigned>(text.size() / 256));
  put16(torn, 10, 3);
  tree_.WriteFile("RA/MSGBASE/MSGHDR.BBS", headers + torn);
  tree_.WriteFile("RA/MSGBASE/MSGTXT.BBS", text + std::string(300, 'x'));
  run_again();
  EXPECT_EQ(repair_lines(), (std::vector<std::string>{
                                " TLKP Repaired the message base in C:\\RA\\MSGBASE\\: took back "
                                "message 6, which was not written whole"}));

  // Cut after the index record of message 10: MsgInfo.Bbs misses it.
  testing::HudsonBase base = Base();
  ASSERT_EQ(base.messages.size(), 10u);
  std::string info = tree_.ReadFile("RA/MSGBASE/MSGINFO.BBS");
  const testing::HudsonMessage& last = base.messages.back();
  put16(info, 2, 9);
  put16(info, 4, base.total - 1);
  put16(info, 4 + 2 * last.board, base.active[last.board] - 1);
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", info);
  run_again();
  EXPECT_EQ(repair_lines().size(), 2u);
  EXPECT_EQ(repair_lines().back(),
            " TLKP Repaired the message base in C:\\RA\\MSGBASE\\: counted message 10, which "
            "MsgInfo.Bbs missed");

  base = Base();
  EXPECT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), 15u);
  for (size_t i = 0; i < base.messages.size(); ++i) EXPECT_EQ(base.messages[i].number, i + 1);
  RunOptions check;
  check.arguments = {"msgbase", tree_.Path(kMessageBase)};
  RunResult checked = RunProgram(TlkutilBinary(), check);
  EXPECT_EQ(checked.exit_code, 0) << checked.Describe();
  EXPECT_NE(checked.out.find("The base is sound: 15 message records"), std::string::npos)
      << checked.out;
}

// Another program posted message 1 into an empty base and left MsgInfo's
// lowest number at 0; the run's notices must not make a later number the
// lowest while message 1 is there.
TEST_F(RunTest, ABaseWithLowestZeroAndOneMessageKeepsLowestOne) {
  tree_.WriteBbs(DemoOfToday());
  const std::map<std::string, std::string> untouched = {
      {"RA/MSGBASE/USERS.BBS", UsersBbs()},
      {"RA/MSGBASE/USERSIDX.BBS", tree_.ReadFile("RA/MSGBASE/USERSIDX.BBS")},
      {"RA/MSGBASE/LASTREAD.BBS", tree_.ReadFile("RA/MSGBASE/LASTREAD.BBS")},
      {"WORK/config.tlk", tree_.ReadFile("WORK/config.tlk")}};
  ASSERT_EQ(Run({"/NB"}).exit_code, kDemoNightExit);
  // Keep message 1 alone, counted as that program counts it.
  const testing::HudsonMessage first = Base().messages.front();
  auto keep = [&](const std::string& name, size_t bytes) {
    tree_.WriteFile("RA/MSGBASE/" + name, tree_.ReadFile("RA/MSGBASE/" + name).substr(0, bytes));
  };
  keep("MSGIDX.BBS", 3);
  keep("MSGHDR.BBS", 187);
  keep("MSGTOIDX.BBS", 36);
  keep("MSGTXT.BBS", (first.first_block + first.block_count) * 256);
  std::string info(406, '\0');
  info[2] = info[4] = 1;
  info[4 + 2 * first.board] = 1;
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", info);
  for (const auto& [file, bytes] : untouched) tree_.WriteFile(file, bytes);

  RunResult run = Run({"/NB"});
  ASSERT_EQ(run.exit_code, kDemoNightExit) << run.Describe();
  const testing::HudsonBase base = Base();
  EXPECT_TRUE(base.Sound()) << base.Problems();
  EXPECT_EQ(base.lowest, 1);
  EXPECT_EQ(base.highest, 6);
  ASSERT_EQ(base.messages.size(), 6u);
  for (size_t i = 0; i < base.messages.size(); ++i) EXPECT_EQ(base.messages[i].number, i + 1);
  RunOptions check;
  check.arguments = {"msgbase", tree_.Path(kMessageBase)};
  RunResult checked = RunProgram(TlkutilBinary(), check);
  EXPECT_EQ(checked.exit_code, 0) << checked.Describe();
}

// `tlkutil msgbase` on the base a run left, after one kind of damage each:
// the check must name it with the records it is about.
TEST_F(RunTest, TheMsgbaseCheckNamesEachKindOfCrossLinkWithItsRecords) {
  tree_.WriteBbs(DemoOfToday());
  RunResult run = Run({"/NB"});
  ASSERT_EQ(run.exit_code, kDemoNightExit) << run.Describe();
  const testing::HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), 5u);
  const testing::HudsonMessage& fourth = base.messages[3];
  const testing::HudsonMessage& fifth = base.messages[4];
  auto blocks = [](unsigned first, unsigned count) {
    return "text blocks " + std::to_string(first) + " to " + std::to_string(first + count) +
           " (exclusive)";
  };
  auto file = [](const std::string& name) { return std::string(kMessageBase) + "/" + name; };
  auto poke = [&](const std::string& name, size_t at, std::string bytes) {
    std::string contents = tree_.ReadFile(file(name));
    contents.replace(at, bytes.size(), bytes);
    tree_.WriteFile(file(name), contents);
  };
  struct Damage {
    std::string what;
    std::function<void()> apply;
    std::string problem;
  };
  const std::vector<Damage> damages = {
      {"the fifth message's text starts inside the fourth's",
       [&] {
         poke("MSGHDR.BBS", 4 * 187 + 8,
              {static_cast<char>(fourth.first_block + fourth.block_count - 1),
               static_cast<char>((fourth.first_block + fourth.block_count - 1) >> 8)});
       },
       "message 5 (record 4) has " +
           blocks(fourth.first_block + fourth.block_count - 1, fifth.block_count) +
           ", which overlap the " + blocks(fourth.first_block, fourth.block_count) +
           " of message 4 (record 3)"},
      {"an index record names a message without a header",
       [&] { poke("MSGIDX.BBS", 2 * 3, std::string("\x63\x00", 2)); },
       "MsgIdx.Bbs record 2 names message 99, which has no header in MsgHdr.Bbs"},
      {"records 1 and 2 swapped in all three files",
       [&] {
         for (auto [name, size] : {std::pair<std::string, size_t>{"MSGHDR.BBS", 187},
                                   {"MSGIDX.BBS", 3},
                                   {"MSGTOIDX.BBS", 36}}) {
           std::string bytes = tree_.ReadFile(file(name));
           tree_.WriteFile(file(name), bytes.substr(0, size) + bytes.substr(2 * size, size) +
                                           bytes.substr(size, size) + bytes.substr(3 * size));
         }
       },
       "message 2 (record 2) comes after message 3 (record 1): the headers are out of number "
       "order"},
      {"a recipient record of someone else",
       [&] { poke("MSGTOIDX.BBS", 36 + 1, "#"); },
       "message 2 (record 1) is to '" + base.messages[1].to + "', but its MsgToIdx.Bbs record "
           "names '#" + base.messages[1].to.substr(1) + "'"},
  };
  std::map<std::string, std::string> sound;
  for (const std::string name : {"MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"})
    sound[name] = tree_.ReadFile(file(name));
  RunOptions check;
  check.arguments = {"msgbase", tree_.Path(kMessageBase)};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    for (const auto& [name, bytes] : sound) tree_.WriteFile(file(name), bytes);
    damage.apply();
    RunResult checked = RunProgram(TlkutilBinary(), check);
    EXPECT_EQ(checked.exit_code, 1) << checked.Describe();
    EXPECT_NE(checked.out.find("\n  - " + damage.problem + "\n"), std::string::npos)
        << checked.out;
  }
}

// MsgTxt.Bbs cut inside the last message's text (by hand, or by a disk that
// lost its tail) is no tail a post of this program leaves: the run must not
// put the next message's text where the last one's is, and the check must
// not call the base sound, before or after the run.
TEST_F(RunTest, ATextFileCutInsideTheLastMessageIsNeitherWrittenOverNorCalledSound) {
  const BbsTree tree = DemoOfToday();
  tree_.WriteBbs(tree);
  const std::string users = UsersBbs();
  const std::string settings = tree_.ReadFile("WORK/config.tlk");
  RunResult first = Run({"/NB"});
  ASSERT_EQ(first.exit_code, kDemoNightExit) << first.Describe();
  const testing::HudsonMessage last = Base().messages.back();
  const std::string text = tree_.ReadFile("RA/MSGBASE/MSGTXT.BBS");
  const std::string cut = text.substr(0, last.first_block * 256 + 156);
  tree_.WriteFile("RA/MSGBASE/MSGTXT.BBS", cut);
  std::map<std::string, std::string> files_before;
  for (const std::string name : {"MSGINFO.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"})
    files_before[name] = tree_.ReadFile("RA/MSGBASE/" + name);

  RunOptions check;
  check.arguments = {"msgbase", tree_.Path(kMessageBase)};
  const std::string text_past_end = "  - message 5 (record 4) has text blocks " +
                                    std::to_string(last.first_block) + " to " +
                                    std::to_string(last.first_block + last.block_count) +
                                    " (exclusive), but MsgTxt.Bbs holds " +
                                    std::to_string(last.first_block) + " blocks\n";
  RunResult before = RunProgram(TlkutilBinary(), check);
  EXPECT_EQ(before.exit_code, 1) << before.Describe();
  EXPECT_NE(before.out.find(text_past_end), std::string::npos) << before.out;

  tree_.WriteFile("RA/MSGBASE/USERS.BBS", users);
  tree_.WriteFile("WORK/config.tlk", settings);
  Run({"/NB"});
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/MSGTXT.BBS"), cut);
  for (const auto& [name, bytes] : files_before)
    EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/" + name), bytes) << name;
  const std::vector<std::string> log = LogLines();
  // Each of the night's five notices is logged as not posted, with why.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.starts_with("! ") &&
                                   line.find("No message posted for") != std::string::npos &&
                                   line.find("MsgTxt.Bbs ends inside the text of message 5") !=
                                       std::string::npos;
                          }),
            5)
      << tree_.ReadFile("RA/LOGS/TALLY.LOG");

  RunResult after = RunProgram(TlkutilBinary(), check);
  EXPECT_EQ(after.exit_code, 1) << after.Describe();
  EXPECT_NE(after.out.find(text_past_end), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("overlap"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace tk::e2e
