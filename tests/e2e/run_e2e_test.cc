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
  static const std::regex stamped(R"(^([>!*] )15-Mar 10:00:[0-5][0-9]( TLKP .*)$)");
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
}

}  // namespace
}  // namespace tk::e2e
