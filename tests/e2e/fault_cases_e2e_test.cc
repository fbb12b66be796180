// The four faults a power-cut and damaged-leftover trial found the night
// did not survive, each as it was found: a power cut after the commit, a
// full disk at a journal entry, a commit record that is not the program's,
// and a message base a fault left counting more than it holds or half made.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/crash_sweep.h"
#include "e2e/e2e_support.h"
#include "msgbase/message_base.h"
#include "msgbase/message_base_reader.h"
#include "platform/exit_codes.h"
#include "run/user_base_commit.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The sweeps' trees go on a RAM disk where there is one, as the power cut
// is the decorator's model and the runs' real syncs would only make them
// wait.
void OnARamDisk() {
  struct stat st {};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ::setenv("TMPDIR", "/dev/shm", 1);
}

std::string Breaks(const sweep::SweepFigures& figures) {
  std::string text;
  for (const sweep::Break& broken : figures.breaks)
    text += "call " + std::to_string(broken.call) + " (" + broken.where + "), " + broken.fault +
            ": " + broken.what + "\n";
  return text;
}

// 1. A power cut at any moment after the commit record is durable, in each
// of the three models: the next run leaves every notice and netmail of the
// night in place, none twice.
TEST(FaultCasesTest, APowerCutAfterTheCommitLosesNoNotice) {
  OnARamDisk();
  sweep::SweepRange range;
  range.only_calls = [](const std::vector<testing::FileCall>& calls, uint64_t n) {
    for (uint64_t i = 0; i + 1 < n; ++i)
      if (calls[i].method == "SyncDirectory" && Upper(calls[i].name).ends_with("\\TALLYKPR.CMT"))
        return true;
    return false;
  };
  for (testing::PersistenceModel model : testing::kPersistenceModels)
    range.faults_instead.push_back({0, testing::FaultKind::kPowerCut, platform::DosError::kNone, model});
  sweep::SweepFigures figures = sweep::RunSweep(range);
  EXPECT_GT(figures.power_cuts, 30u);
  EXPECT_EQ(Breaks(figures), "");
  EXPECT_EQ(figures.most_twice_in_a_cut, 0u);
}

// 2. The disk full from a write of the journal on, at each such write: the
// run ends early, and the next one sends what is left, nothing twice.
TEST(FaultCasesTest, ADiskFullAtAJournalEntrySendsNothingTwice) {
  OnARamDisk();
  sweep::SweepRange range;
  range.only_calls = [](const std::vector<testing::FileCall>& calls, uint64_t n) {
    return calls[n - 1].method == "Write" && Upper(calls[n - 1].name).ends_with("\\TALLYKPR.JNL");
  };
  range.faults_instead.push_back({0, testing::FaultKind::kDiskFull, platform::DosError::kNone});
  sweep::SweepFigures figures = sweep::RunSweep(range);
  EXPECT_GE(figures.disk_full, 5u);
  EXPECT_EQ(Breaks(figures), "");
}

// 2b. The disk full from the write of the commit record on, or from the
// note of one of the pass's new files in the run lock's list on: the run
// takes the disk-full end as at a new file, leaves the old files, and the
// next run does the night's work, nothing twice.
TEST(FaultCasesTest, ADiskFullAtTheCommitRecordOrANoteIsTheDiskFullEnd) {
  OnARamDisk();
  sweep::SweepRange range;
  range.only_calls = [](const std::vector<testing::FileCall>& calls, uint64_t n) {
    const testing::FileCall& call = calls[n - 1];
    if (call.method != "Write") return false;
    if (Upper(call.name).ends_with("\\TALLYKPR.CMT")) return true;
    // A note of the pass's: the create of the new file it notes follows.
    return Upper(call.name).ends_with("\\TALLYKPR.LCK") && n < calls.size() &&
           calls[n].method == "Create" && Upper(calls[n].name).ends_with(".TLK");
  };
  range.faults_instead.push_back({0, testing::FaultKind::kDiskFull, platform::DosError::kNone});
  range.fault_exit_code = platform::kExitDiskFull;
  sweep::SweepFigures figures = sweep::RunSweep(range);
  // The record and at least the note of users.tlk.
  EXPECT_GE(figures.disk_full, 2u);
  EXPECT_EQ(Breaks(figures), "");
}

class LeftoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
    fixture::BbsTree demo = fixture::DemoTree(2024, 3, 15);
    tree_.WriteBbs(demo);
  }
  RunResult Night() const {
    RunOptions options = TallykeeperOptions(tree_, {"/NB"});
    PinClock(options, "2024-03-15 10:00:00");
    return RunTallykeeper(options);
  }
  // `tlkutil msgbase` lists the base and checks it: 0 when it is sound.
  RunResult CheckBase() const {
    return RunProgram(TlkutilBinary(), TallykeeperOptions(tree_, {"msgbase", "C:\\RA\\MSGBASE"}));
  }
  TempTree tree_;
};

// 3. Commit records that are not this program's: one that renames MsgHdr.Bbs
// over USERS.BBS, one dated 65535-13-99, one with a bit flipped. Nothing is
// renamed, nothing changes, the run ends with 72 naming the record.
TEST_F(LeftoverTest, ACommitRecordThatIsNotTheProgramsChangesNothing) {
  CommitPlan plan{{{"C:\\RA\\MSGBASE\\users.tlk", "C:\\RA\\MSGBASE\\users.bbs"}}, 2024, 3, 14};
  CommitPlan headers = plan;
  headers.files = {{"C:\\RA\\MSGBASE\\MSGHDR.BBS", "C:\\RA\\MSGBASE\\USERS.BBS"}};
  CommitPlan far = plan;
  far.last_run_year = 65535;
  far.last_run_month = 13;
  far.last_run_day = 99;
  std::string flipped = EncodeCommitRecord(plan);
  flipped[flipped.find("users.tlk")] ^= 0x01;
  ASSERT_EQ(Night().exit_code, 0);
  for (const std::string& record :
       {EncodeCommitRecord(headers), EncodeCommitRecord(far), flipped}) {
    SCOPED_TRACE(record);
    tree_.WriteFile("RA/MSGBASE/TALLYKPR.CMT", record);
    tree_.WriteFile("RA/MSGBASE/USERS.TLK", "what a run left");
    const auto before = tree_.Snapshot();
    RunResult run = Night();
    EXPECT_EQ(run.exit_code, platform::kExitLeftoverDamaged) << run.Describe();
    EXPECT_NE(run.err.find("Commit record C:\\RA\\MSGBASE\\tallykpr.cmt -> "), std::string::npos)
        << run.err;
    // The log gets its lines, and the run lock's file is opened as every
    // run opens it.
    auto after = tree_.Snapshot();
    auto expected = before;
    for (const char* name : {"RA/LOGS/TALLY.LOG", "RA/MSGBASE/TALLYKPR.LCK"}) {
      after.erase(name);
      expected.erase(name);
    }
    EXPECT_EQ(after, expected);
    EXPECT_NE(tree_.ReadFile("RA/LOGS/TALLY.LOG").find("! "), std::string::npos);
  }
}

// 4. A base counting one message more than it holds (half a write of
// MsgInfo.Bbs, then a full disk), and a new base left half made: the next
// run mends both although it has nothing to post.
TEST_F(LeftoverTest, TheNextRunMendsTheBaseWithNothingToPost) {
  ASSERT_EQ(Night().exit_code, 0);
  std::string info = tree_.ReadFile("RA/MSGBASE/MSGINFO.BBS");
  ASSERT_EQ(info.size(), 406u);
  info[2] = static_cast<char>(info[2] + 1);  // highest
  info[4] = static_cast<char>(info[4] + 1);  // total
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", info);
  RunResult quiet = Night();
  EXPECT_EQ(quiet.exit_code, 0) << quiet.Describe();
  testing::HudsonBase base =
      testing::DecodeHudsonBase(testing::HudsonFilesFromHost(tree_.Path("RA/MSGBASE")));
  EXPECT_TRUE(base.Sound()) << base.Problems();
  EXPECT_NE(quiet.err.find("counted the messages again"), std::string::npos) << quiet.err;
  RunResult checked_counts = CheckBase();
  EXPECT_EQ(checked_counts.exit_code, 0) << checked_counts.Describe();

  for (const char* name : {"MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    std::remove(tree_.Path(std::string("RA/MSGBASE/") + name).c_str());
  tree_.WriteFile("RA/MSGBASE/MSGINFO.BBS", "");
  RunResult again = Night();
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_EQ(tree_.ReadFile("RA/MSGBASE/MSGINFO.BBS").size(), 406u);
  for (const char* name : {"MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    EXPECT_TRUE(tree_.Exists(std::string("RA/MSGBASE/") + name)) << name;
  // Said, as every repair is: on standard error and in the log.
  EXPECT_NE(again.err.find("a new base was left half made: made the missing MsgIdx.Bbs, MsgHdr.Bbs, "
                           "MsgToIdx.Bbs, MsgTxt.Bbs; gave an empty MsgInfo.Bbs its record"),
            std::string::npos)
      << again.err;
  EXPECT_NE(tree_.ReadFile("RA/LOGS/TALLY.LOG").find("TLKP Repaired the message base in "
                                                     "C:\\RA\\MSGBASE\\: a new base was left half made"),
            std::string::npos);
  RunResult checked = CheckBase();
  EXPECT_EQ(checked.exit_code, 0) << checked.Describe();
}

}  // namespace
}  // namespace tk::e2e
