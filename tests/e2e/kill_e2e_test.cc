// The real tallykeeper binary killed with SIGKILL at seeded random moments of
// a run over a few thousand users, and two runs started on top of each
// other: after each, and after the normal run that follows, the BBS's files
// must hold together as the crash sweep's judge demands, and `tlkutil
// msgbase` must find the base sound.

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/crash_sweep.h"
#include "e2e/e2e_support.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using fixture::UserFixture;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr size_t kUsers = 3000;

// The demo's rules and templates over many users: every fifth is deleted
// (purged), others upload, write or call their way up, have their
// subscription end, joined this week (a greeting and a netmail each) or
// were born on this day.
BbsTree ManyUsers() {
  BbsTree tree = fixture::DemoTree(2024, 3, 15);
  tree.settings.send_new_user_netmail = true;
  tree.settings.raw = EncodeSettingsRecord(tree.settings);
  tree.users.clear();
  for (size_t i = 0; i < kUsers; ++i) {
    UserFixture user;
    user.name = "Caller " + std::to_string(10000 + i);
    user.first_call = "01-01-94";
    user.birth_date = "07-04-70";
    switch (i % 10) {
      case 0:
      case 5:
        user.deleted = true;
        break;
      case 1:
        user.upload_kb = 1500;
        break;
      case 2:
        user.calls = 140;
        break;
      case 3:
        if (i % 100 == 3) user.first_call = "03-13-24";  // a greeting and a netmail
        break;
      case 4:
        if (i % 50 == 4) user.birth_date = "03-15-70";
        break;
      case 6:
        user.level = 40;
        user.subscription_end = "01-01-23";
        break;
      default:
        break;
    }
    tree.users.push_back(user);
  }
  return tree;
}

// A pristine tree and the trees after one and after two clean runs.
class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
    pristine_.WriteBbs(ManyUsers());
    sweep::CopyTree(pristine_.root(), once_.root());
    RunResult first = Run(once_);
    ASSERT_EQ(first.exit_code, 0) << first.Describe();
    run_seconds_ = first.seconds;
    sweep::CopyTree(once_.root(), twice_.root());
    RunResult second = Run(twice_);
    ASSERT_EQ(second.exit_code, 0) << second.Describe();
    // The quicker of the two, so that the moments fall inside the run even
    // when the first one paid for a cold cache.
    run_seconds_ = std::min(run_seconds_, second.seconds);
    judge_ = std::make_unique<sweep::TreeJudge>(pristine_.root(), once_.root(), twice_.root());
  }

  static RunOptions Options(const TempTree& tree) {
    RunOptions options = TallykeeperOptions(tree);
    options.environment["TALLYKEEPER_SCREEN"] = "none";
    PinClock(options, kToday);
    return options;
  }
  static RunResult Run(const TempTree& tree) { return RunTallykeeper(Options(tree)); }

  // The judge's problems and those `tlkutil msgbase` prints, as one text.
  std::string Problems(const TempTree& tree, bool recovered, bool crash,
                       const RunResult& run) const {
    sweep::ChildEnd end;
    end.exited = run.signal == 0;
    end.code = run.exit_code;
    end.signal = run.signal;
    end.err = run.err;
    std::string text;
    for (const std::string& problem : judge_->Problems(tree.root(), recovered, crash, end))
      text += problem + "\n";
    // Right after a kill the base may end in the tail of a cut post, which
    // the judge sees as a reader of the index does; the next run's first
    // post takes it back, and from then on the checker must find it sound.
    if (crash && !recovered) return text;
    RunOptions listing;
    listing.arguments = {"msgbase", tree.Path("RA/MSGBASE")};
    RunResult checked = RunProgram(TlkutilBinary(), listing);
    if (checked.exit_code != 0) {
      // The listing is long; its closing list of problems says it all.
      size_t problems = checked.out.find("The message base has");
      text += "tlkutil msgbase exit code " + std::to_string(checked.exit_code) + ": " +
              (problems == std::string::npos ? checked.err : checked.out.substr(problems));
    }
    return text;
  }

  TempTree pristine_, once_, twice_, case_;
  double run_seconds_ = 0;
  std::unique_ptr<sweep::TreeJudge> judge_;
};

// Thirty kills in three batches of ten, each batch a test of its own so
// ctest runs them side by side; each batch draws its moments from its own
// seed.
class RandomKillTest : public KillTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomKillTest, SigkillAtRandomMomentsThenANormalRunLeavesEveryFileSound) {
  std::mt19937 random(20240315 + GetParam());
  // Kills spread over the whole run, up to its closing steps.
  std::uniform_int_distribution<int> moment(1, static_cast<int>(run_seconds_ * 1000) + 1);
  int killed = 0;
  for (int kill = 0; kill < 10; ++kill) {
    sweep::CopyTree(pristine_.root(), case_.root());
    RunOptions options = Options(case_);
    const int at_ms = moment(random);
    options.terminate_after_ms = at_ms;
    options.terminate_signal = SIGKILL;
    RunResult run = RunTallykeeper(options);
    if (run.signal == SIGKILL) ++killed;
    else ASSERT_EQ(run.exit_code, 0) << "kill at " << at_ms << " ms: " << run.Describe();
    EXPECT_EQ(Problems(case_, false, true, run), "") << "killed at " << at_ms << " ms";
    RunResult next = Run(case_);
    ASSERT_EQ(next.exit_code, 0) << "after the kill at " << at_ms << " ms: " << next.Describe();
    EXPECT_EQ(Problems(case_, true, true, next), "") << "after the kill at " << at_ms << " ms";
  }
  // The moments must mostly fall inside the run, or the test shows nothing.
  EXPECT_GE(killed, 6);
}

INSTANTIATE_TEST_SUITE_P(Batches, RandomKillTest, ::testing::Values(0u, 1u, 2u));

TEST_F(KillTest, TwoOverlappingRunsDoTheNightsWorkOnce) {
  for (double offset : {0.0, 0.2, 0.5}) {
    sweep::CopyTree(pristine_.root(), case_.root());
    RunResult first, second;
    std::thread early([&] { first = Run(case_); });
    std::this_thread::sleep_for(std::chrono::duration<double>(offset * run_seconds_));
    std::thread late([&] { second = Run(case_); });
    early.join();
    late.join();
    // One of them did the work; the other one either found the BBS busy
    // and touched nothing, or came after the first had finished.
    for (const RunResult* run : {&first, &second}) {
      if (run->exit_code == 75) {
        EXPECT_NE(run->err.find("Another Tallykeeper run is working on this BBS"),
                  std::string::npos)
            << run->Describe();
      } else {
        EXPECT_EQ(run->exit_code, 0) << "offset " << offset << ": " << run->Describe();
      }
    }
    EXPECT_TRUE(first.exit_code == 0 || second.exit_code == 0)
        << first.Describe() << second.Describe();
    EXPECT_EQ(Problems(case_, true, false, first.exit_code == 0 ? first : second), "")
        << "second run started " << offset * run_seconds_ << " s after the first";
  }
}

}  // namespace
}  // namespace tk::e2e
