#include "run/user_base_commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings_file.h"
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

TEST(CommitRecordTest, OnlyAWholeRecordIsTakenBack) {
  const std::string whole = EncodeCommitRecord(Plan());
  EXPECT_EQ(whole,
            "Tallykeeper commit\r\ndate 2024 3 15\r\n"
            "from C:\\RA\\MSG\\USERS.TLK\r\nto C:\\RA\\MSG\\USERS.BBS\r\n"
            "from C:\\RA\\MSG\\USERSIDX.TLK\r\nto C:\\RA\\MSG\\USERSIDX.BBS\r\nend\r\n");
  EXPECT_EQ(DecodeCommitRecord(whole), Plan());
  // Every cut a kill can make while the record is written, and records
  // that are not this program's.
  for (size_t length = 0; length < whole.size(); ++length)
    EXPECT_EQ(DecodeCommitRecord(whole.substr(0, length)), std::nullopt) << length;
  const std::string broken[] = {
      "Tallykeeper commit\r\ndate 2024 3\r\nend\r\n",
      "Tallykeeper commit\r\ndate 2024 3 15\r\nfrom A\r\nend\r\n",
      "Tallykeeper commit\r\ndate 2024 3 15\r\nto A\r\nfrom B\r\nend\r\n",
      "something else\r\ndate 2024 3 15\r\nend\r\n",
      std::string(whole.size(), '\0'),
  };
  for (const std::string& bytes : broken) EXPECT_EQ(DecodeCommitRecord(bytes), std::nullopt);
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
  bool Recover() { return RecoverEarlierRun({fs, log, settings, kDir}); }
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
TEST_F(RecoveryTest, WithoutAWholeRecordTheOldFilesStandAndTheLeftoversGo) {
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
    for (const char* gone : {kUsersNew, kIdxNew, "C:\\RA\\MSG\\LASTREAD.TLK", "C:\\CONFIG.TL$",
                             kRecord})
      EXPECT_FALSE(fs.Exists(gone)) << gone;
    EXPECT_EQ(fs.Contents(kJournal), "posted");
    EXPECT_EQ(settings.last_run_day, 1);
  }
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
