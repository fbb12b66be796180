#include "log/log_summary.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

class LogSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.AddFile("C:\\RA.LOG", "");
    fake_clock.Set(1996, 2, 3, 9, 5, 7);
    log.OpenActivityLog("C:\\RA.LOG", "C:\\RA.LOG");
    // The log may already hold text from being opened, so Summary() returns only what lies behind
    // this offset.
    start_of_summary = fs.Contents("C:\\RA.LOG").size();
    // Every summary line takes a fresh snapshot of its own.
    fake_clock.Set(1996, 2, 3, 9, 6, 0);
  }

  std::string Summary() { return fs.Contents("C:\\RA.LOG").substr(start_of_summary); }

  testing::FakeFileSystem fs;
  testing::FakeClock fake_clock;
  RunClock clock{fake_clock};
  ActivityLog log{fs, clock};
  size_t start_of_summary = 0;
};

TEST_F(LogSummaryTest, AllCountersAboveZeroInTheLogsOrder) {
  // Every counter has its own value, so a line that printed the wrong one would show. The log's
  // order is not the field order: downgraded (5) and birthday (6) come before greeted (4).
  RunTally counts{.checkedCount = 412,
                          .uploadRaisedCount = 1,
                          .messageRaisedCount = 2,
                          .callRaisedCount = 3,
                          .greetedCount = 4,
                          .downgradedCount = 5,
                          .birthdayCount = 6,
                          .deletedCount = 7};
  WriteLogSummary(log, counts);
  EXPECT_EQ(Summary(),
            "* 03-Feb 09:06:00 TLKP Upgraded the level of 1 user(s) (Uploads)\r\n"
            "* 03-Feb 09:06:00 TLKP Upgraded the level of 2 user(s) (Messages)\r\n"
            "* 03-Feb 09:06:00 TLKP Upgraded the level of 3 user(s) (Callers)\r\n"
            "* 03-Feb 09:06:00 TLKP Downgraded the level of 5 user(s) (Sub. date expiry)\r\n"
            "* 03-Feb 09:06:00 TLKP Said Happy Birthday to 6 user(s)\r\n"
            "* 03-Feb 09:06:00 TLKP Said hello to 4 user(s)\r\n"
            "* 03-Feb 09:06:00 TLKP Deleted 7 user(s)\r\n"
            "> 03-Feb 09:06:00 TLKP Checked 412 user(s)\r\n");
}

TEST_F(LogSummaryTest, CountersOfZeroOrBelowWriteNoLineButCheckedAlwaysComes) {
  RunTally counts{.checkedCount = 0,
                          .uploadRaisedCount = 0,
                          .messageRaisedCount = -3,  // never made by a run, but no line either
                          .callRaisedCount = 0,
                          .greetedCount = 2,
                          .downgradedCount = 0,
                          .birthdayCount = 0,
                          .deletedCount = 0};
  WriteLogSummary(log, counts);
  EXPECT_EQ(Summary(),
            "* 03-Feb 09:06:00 TLKP Said hello to 2 user(s)\r\n"
            "> 03-Feb 09:06:00 TLKP Checked 0 user(s)\r\n");

  // Moves the offset past the first summary, which would otherwise be part of the second
  // comparison.
  start_of_summary = fs.Contents("C:\\RA.LOG").size();
  // 40000 and 1000000 do not fit a signed 16-bit integer, so a narrowed counter would print a
  // wrong number or lose its line.
  WriteLogSummary(log, RunTally{.checkedCount = 1000000, .deletedCount = 40000});
  EXPECT_EQ(Summary(),
            "* 03-Feb 09:06:00 TLKP Deleted 40000 user(s)\r\n"
            "> 03-Feb 09:06:00 TLKP Checked 1000000 user(s)\r\n");
}

TEST_F(LogSummaryTest, NoticesNotPostedGetAFailureLineOfTheirOwnBeforeTheChecked) {
  WriteLogSummary(log, RunTally{.checkedCount = 12, .greetedCount = 1, .notPostedCount = 3});
  EXPECT_EQ(Summary(),
            "* 03-Feb 09:06:00 TLKP Said hello to 1 user(s)\r\n"
            "! 03-Feb 09:06:00 TLKP Could not post 3 notice(s)\r\n"
            "> 03-Feb 09:06:00 TLKP Checked 12 user(s)\r\n");
}

}  // namespace
}  // namespace tk
