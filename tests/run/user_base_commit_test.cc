#include "run/user_base_commit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "platform/crc32.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "tools/bbs_fixture.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using platform::DosError;
using testing::LogEventLines;

constexpr char kDir[] = "C:\\RA\\MSG";
constexpr char kUsers[] = "C:\\RA\\MSG\\USERS.BBS";
constexpr char kUsersNew[] = "C:\\RA\\MSG\\USERS.TLK";
constexpr char kIdx[] = "C:\\RA\\MSG\\USERSIDX.BBS";
constexpr char kIdxNew[] = "C:\\RA\\MSG\\USERSIDX.TLK";
constexpr char kRecord[] = "C:\\RA\\MSG\\TALLYKPR.CMT";
constexpr char kJournal[] = "C:\\RA\\MSG\\TALLYKPR.JNL";
constexpr char kSettings[] = "C:\\CONFIG.TLK";
constexpr char kLog[] = "C:\\TALLY.LOG";

CommitPlan Plan() {
  CommitPlan plan;
  plan.files = {{kUsersNew, kUsers}, {kIdxNew, kIdx}};
  plan.last_run_year = 2024;
  plan.last_run_month = 3;
  plan.last_run_day = 15;
  return plan;
}

using State = CommitRecordCheck::State;
constexpr RecordDate kToday{2024, 3, 16};

CommitRecordCheck Check(std::string_view bytes) { return CheckCommitRecord(bytes, kDir, kToday); }

// A record as written, its lines joined without the check sum line.
std::string Unchecked(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A record as written, with the check sum of its lines.
std::string Checked(const std::vector<std::string>& lines) {
  std::string text = Unchecked(lines);
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08X", platform::Crc32(text));
  return text + "check " + sum + "\r\nend\r\n";
}

TEST(CommitRecordTest, AWholeRecordIsTakenBackAndEveryCutOfItIsCut) {
  const std::string whole = EncodeCommitRecord(Plan());
  EXPECT_EQ(whole, Checked({"Tallykeeper commit", "date 2024 3 15",
                            "from C:\\RA\\MSG\\USERS.TLK", "to C:\\RA\\MSG\\USERS.BBS",
                            "from C:\\RA\\MSG\\USERSIDX.TLK", "to C:\\RA\\MSG\\USERSIDX.BBS"}));
  CommitRecordCheck read = Check(whole);
  EXPECT_EQ(read.state, State::kWhole) << read.problem;
  EXPECT_EQ(read.plan, Plan());
  // Every cut a kill or a power loss can make while the record is written.
  for (size_t length = 0; length < whole.size(); ++length) {
    CommitRecordCheck cut = Check(whole.substr(0, length));
    EXPECT_EQ(cut.state, State::kCut) << length << ": " << cut.problem;
  }
  // The record of the version before, without its check sum, still finishes
  // its commit; names are matched without regard to letter case.
  CommitRecordCheck earlier = Check(Unchecked({"Tallykeeper commit", "date 2024 3 15",
                                               "from c:\\ra\\msg\\users.tlk",
                                               "to c:\\ra\\msg\\users.bbs", "end"}));
  EXPECT_EQ(earlier.state, State::kWhole) << earlier.problem;
}

// Records this program does not write: nothing in them may be done, and
// the problem says which line is wrong and how.
TEST(CommitRecordTest, ADamagedRecordIsRefusedWithWhatIsWrong) {
  const std::string kFirst = "Tallykeeper commit";
  const std::string kDate = "date 2024 3 15";
  const std::string kFrom = "from C:\\RA\\MSG\\USERS.TLK";
  const std::string kTo = "to C:\\RA\\MSG\\USERS.BBS";
  struct Case {
    std::string bytes;
    std::string problem;
  };
  const std::string whole = EncodeCommitRecord(Plan());
  std::string flipped = whole;
  flipped[whole.find("USERS.TLK")] ^= 0x01;  // "TSERS.TLK"
  std::string flipped_date = whole;
  flipped_date[whole.find("15") + 1] = '1';  // the 11th: a day that could be
  const Case cases[] = {
      {Checked({kFirst, kDate, "from C:\\RA\\MSG\\MSGHDR.BBS", kTo}),
       "line 3 names C:\\RA\\MSG\\MSGHDR.BBS, which no commit of the user base renames"},
      {Checked({kFirst, kDate, kFrom, "to C:\\RA\\MSG\\MSGHDR.BBS"}),
       "line 4 does not give C:\\RA\\MSG\\USERS.TLK the name C:\\RA\\MSG\\users.bbs"},
      {Checked({kFirst, kDate, "from C:\\RA\\MSG\\USERSIDX.TLK", kTo}),
       "line 4 does not give C:\\RA\\MSG\\USERSIDX.TLK the name C:\\RA\\MSG\\usersidx.bbs"},
      {Checked({kFirst, kDate, "from C:\\OTHER\\USERS.TLK", "to C:\\OTHER\\USERS.BBS"}),
       "line 3 names C:\\OTHER\\USERS.TLK, which no commit of the user base renames"},
      {Checked({kFirst, kDate, kFrom, kTo, kFrom, kTo}),
       "line 5 names C:\\RA\\MSG\\USERS.TLK a second time"},
      {Checked({kFirst, kDate, "from C:\\RA\\MSG\\LASTREAD.TLK",
                "to C:\\RA\\MSG\\LASTREAD.BBS"}),
       "it does not name the user base"},
      {Checked({kFirst, "date 65535 13 99", kFrom, kTo}),
       "line 2 holds the date 65535 13 99, which is no day up to today"},
      {Checked({kFirst, "date 2024 2 30", kFrom, kTo}),
       "line 2 holds the date 2024 2 30, which is no day up to today"},
      {Checked({kFirst, "date 2024 3 17", kFrom, kTo}),
       "line 2 holds the date 2024 3 17, which is no day up to today"},
      {Checked({kFirst, "date 2024 3", kFrom, kTo}), "line 2 is not the date line of a commit record"},
      {flipped, "line 3 names C:\\RA\\MSG\\TSERS.TLK, which no commit of the user base renames"},
      {flipped_date, "line 7 holds a check sum that does not match the lines before it"},
      {Unchecked({"something else", kDate, "end"}),
       "line 1 is not the first line of a commit record"},
      {Unchecked({kFirst, kDate, kTo, "end"}), "line 3 is no line of a commit record"},
      {whole + "end\r\n", "line 9 follows the closing line"},
      {whole + "e", "line 9 is no line of a commit record"},
      {Unchecked({kFirst, kDate}) + "from C:\\RA\\MSG\\MSGH",
       "line 3 is no line of a commit record"},
      {std::string(whole.size(), '\0'), "line 1 is no line of a commit record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CommitRecordCheck read = Check(c.bytes);
    EXPECT_EQ(read.state, State::kDamaged);
    EXPECT_EQ(read.problem, c.problem);
  }
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    fs.AddDirectory(kDir);
    fake_clock.Set(2024, 3, 16, 2, 0, 0);
    log.OpenActivityLog(kLog, kLog);
    settings.last_run_year = 2024;
    settings.last_run_month = 3;
    settings.last_run_day = 1;
    fs.AddFile(kSettings, fixture::BuildSettingsFile(settings));
    fs.AddFile(kUsers, "old users");
    fs.AddFile(kIdx, "old index");
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }
  bool Recover() {
    EarlyEnd damaged;
    EarlierRun found = RecoverEarlierRun({fs, log, settings, kDir, kToday}, &damaged);
    EXPECT_NE(found, EarlierRun::kRecordDamaged) << damaged.diagnostic;
    return found == EarlierRun::kRolledForward;
  }
  uint16_t StoredDay() {
    std::string bytes = fs.Contents(kSettings);
    return DecodeSettingsRecord(std::span<const uint8_t, SettingsRecord::kSize>(
                                    reinterpret_cast<const uint8_t*>(bytes.data()),
                                    SettingsRecord::kSize))
        .last_run_day;
  }

  testing::FakeFileSystem fs;
  testing::FakeClock fake_clock;
  RunClock clock{fake_clock};
  ActivityLog log{fs, clock};
  SettingsRecord settings;
};

// The states a kill leaves after the record is durable: no rename, one, all
// of them, and all of them with config.tlk saved too.
TEST_F(RecoveryTest, AnUnfinishedCommitIsFinishedWhereverItWasCutOff) {
  for (int renamed = 0; renamed <= 3; ++renamed) {
    SCOPED_TRACE(renamed);
    fs.AddFile(kUsers, renamed >= 1 ? "new users" : "old users");
    fs.AddFile(kIdx, renamed >= 2 ? "new index" : "old index");
    if (renamed < 1) fs.AddFile(kUsersNew, "new users");
    if (renamed < 2) fs.AddFile(kIdxNew, "new index");
    fs.AddFile(kRecord, EncodeCommitRecord(Plan()));
    fs.AddFile(kJournal, "posted");
    settings.last_run_day = 1;

    EXPECT_TRUE(Recover());

    EXPECT_EQ(fs.Contents(kUsers), "new users");
    EXPECT_EQ(fs.Contents(kIdx), "new index");
    EXPECT_FALSE(fs.Exists(kUsersNew));
    EXPECT_FALSE(fs.Exists(kIdxNew));
    EXPECT_FALSE(fs.Exists(kRecord));
    EXPECT_FALSE(fs.Exists(kJournal));
    EXPECT_EQ(settings.last_run_day, 15);
    EXPECT_EQ(StoredDay(), 15);
    EXPECT_EQ(LogEventLines(fs, kLog).back(),
              "! 16-Mar 02:00:00 TLKP Finished replacing the user base that an earlier run "
              "left half done");
  }
}

// Killed before the record was whole, or before it was written at all: the
// old files stand, the new ones are leftovers, and the journal of the
// notices already posted still belongs to the old user base.
// The pass's new files are left to the run's registry of temporaries, which
// notes them before they are made and removes them after this.
TEST_F(RecoveryTest, WithoutAWholeRecordTheOldFilesStandAndTheRecordGoes) {
  const std::string whole = EncodeCommitRecord(Plan());
  for (const std::string& record : {whole.substr(0, whole.size() - 3), std::string("none")}) {
    SCOPED_TRACE(record);
    if (record != "none") fs.AddFile(kRecord, record);
    fs.AddFile(kUsersNew, "new users");
    fs.AddFile(kIdxNew, "new index");
    fs.AddFile("C:\\RA\\MSG\\LASTREAD.TLK", "new pointers");
    fs.AddFile("C:\\CONFIG.TL$", "new settings");
    fs.AddFile(kJournal, "posted");

    EXPECT_FALSE(Recover());

    EXPECT_EQ(fs.Contents(kUsers), "old users");
    EXPECT_EQ(fs.Contents(kIdx), "old index");
    for (const char* gone : {"C:\\CONFIG.TL$", kRecord}) EXPECT_FALSE(fs.Exists(gone)) << gone;
    for (const char* kept : {kUsersNew, kIdxNew, "C:\\RA\\MSG\\LASTREAD.TLK"})
      EXPECT_TRUE(fs.Exists(kept)) << kept;
    EXPECT_EQ(fs.Contents(kJournal), "posted");
    EXPECT_EQ(settings.last_run_day, 1);
  }
}

// The record that once renamed MsgHdr.Bbs over USERS.BBS: now nothing is
// renamed or deleted, the new files and the journal stay for the sysop, and
// the end names the record and what is wrong with it.
TEST_F(RecoveryTest, ADamagedRecordChangesNothing) {
  fs.AddFile("C:\\RA\\MSG\\MSGHDR.BBS", "headers");
  CommitPlan plan = Plan();
  plan.files.insert(plan.files.begin(), {"C:\\RA\\MSG\\MSGHDR.BBS", kUsers});
  fs.AddFile(kRecord, EncodeCommitRecord(plan));
  fs.AddFile(kUsersNew, "new users");
  fs.AddFile(kJournal, "posted");
  const std::vector<std::string> files_before = fs.List(kDir);

  EarlyEnd damaged;
  EXPECT_EQ(RecoverEarlierRun({fs, log, settings, kDir, kToday}, &damaged),
            EarlierRun::kRecordDamaged);

  EXPECT_EQ(fs.List(kDir), files_before);
  EXPECT_EQ(fs.Contents(kUsers), "old users");
  EXPECT_EQ(fs.Contents("C:\\RA\\MSG\\MSGHDR.BBS"), "headers");
  EXPECT_EQ(settings.last_run_day, 1);
  EXPECT_EQ(damaged.exit_code, platform::kExitLeftoverDamaged);
  const std::string text =
      "Commit record C:\\RA\\MSG\\tallykpr.cmt -> /fake/C/RA/MSG/TALLYKPR.CMT is damaged: "
      "line 3 names "
      "C:\\RA\\MSG\\MSGHDR.BBS, which no commit of the user base renames; nothing was "
      "renamed or deleted, the run stopped for the sysop to look";
  EXPECT_EQ(damaged.diagnostic, text);
  EXPECT_EQ(damaged.log_text, " TLKP " + text);
}

TEST_F(RecoveryTest, AFailedDirectorySyncAfterTheRenamesIsAWarningNotAFailure) {
  fs.AddFile(kUsersNew, "new users");
  fs.AddFile(kIdxNew, "new index");
  fs.AddFile(kRecord, EncodeCommitRecord(Plan()));
  fs.FailNext("sync-directory C:\\RA\\MSG", DosError::kGeneralFailure);

  EXPECT_TRUE(Recover());

  EXPECT_EQ(fs.Contents(kUsers), "new users");
  EXPECT_EQ(StoredDay(), 15);
  EXPECT_FALSE(fs.Exists(kRecord));
  std::vector<std::string> events = LogEventLines(fs, kLog);
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "! 16-Mar 02:00:00 TLKP C:\\RA\\MSG\\USERS.BBS replaced, but its directory "
                      "could not be synced (DOS error 31)"),
            events.end())
      << ::testing::PrintToString(events);
}

using RecoveryDeathTest = RecoveryTest;

// A record that exists but cannot be read leaves it unknown whether a
// commit is unfinished: nothing may be done.
TEST_F(RecoveryDeathTest, ARecordThatCannotBeOpenedStopsTheRun) {
  fs.AddFile(kRecord, EncodeCommitRecord(Plan()));
  fs.FailNext(std::string("open ") + kRecord, DosError::kTooManyOpenFiles);
  EXPECT_EXIT(Recover(), ::testing::ExitedWithCode(4),
              "Runtime error 4 at opening C:\\\\RA\\\\MSG\\\\tallykpr\\.cmt\\.");
}

// A replace that fails after the record is durable stops the run with the
// record kept, so the next run finishes it.
TEST_F(RecoveryDeathTest, AFailedRenameStopsAndKeepsTheRecordForTheNextRun) {
  fs.AddFile(kUsersNew, "new users");
  fs.AddFile(kIdxNew, "new index");
  fs.AddFile(kRecord, EncodeCommitRecord(Plan()));
  fs.FailNext(std::string("replace ") + kIdxNew, DosError::kAccessDenied);
  EXPECT_EXIT(Recover(), ::testing::ExitedWithCode(5),
              "Runtime error 5 at replacing C:\\\\RA\\\\MSG\\\\USERSIDX\\.BBS\\.");
}

}  // namespace
}  // namespace tk
