#include "log/activity_log.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

using platform::DosError;

// The stamp in this line is the time that SetUp puts on the fake clock, so the two must change
// together.
constexpr char kStartLine[] = "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper started\r\n";
constexpr char kCreatedHeader[] = "--- Log File Created by Quorvane Tallykeeper v1.05\r\n\r\n";
// Unlike the header of a created log, this one begins with a line break, which sets the new run
// apart from the text already in the file.
constexpr char kAppendedHeader[] = "\r\n--- Quorvane Tallykeeper v1.05\r\n\r\n";

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.AddDirectory("C:\\TLKP");
    fs.SetCurrentDirectory("C:\\TLKP");
    fake_clock.Set(1996, 2, 3, 9, 5, 7);
  }

  // The first argument is the name as configured, which the failure message quotes; the second is
  // the full path that is opened.
  void Open(std::string_view configured, std::string_view to_open) {
    log.OpenActivityLog(configured, to_open);
  }

  testing::FakeFileSystem fs;
  testing::FakeClock fake_clock;
  // Members are built in this order: the clock needs fake_clock, and the log needs both fs and
  // clock, so the log must stay last.
  RunClock clock{fake_clock};
  ActivityLog log{fs, clock};
};

TEST_F(ActivityLogTest, AnExistingLogIsAppendedToAfterACtrlZAmongItsLast128Bytes) {
  std::string long_tail(200, 'y');
  struct Case {
    const char* what;
    std::string before;
    std::string kept;
  };
  // The two long cases pin the edge of the search. With 127 bytes after it, the Ctrl-Z is the
  // first of the last 128 bytes and the file is cut to "a"; with 200 bytes after it, it lies
  // outside them and everything is kept.
  const Case cases[] = {
      {"plain", "> 02-Feb 23:00:00 BBS line\r\n", "> 02-Feb 23:00:00 BBS line\r\n"},
      {"empty", "", ""},
      {"Ctrl-Z at the end", "old\r\n\x1A", "old\r\n"},
      {"first of several Ctrl-Z", "old\r\n\x1Amore\x1A\x1A", "old\r\n"},
      {"Ctrl-Z only, 128 bytes from the end",
       "a\x1A" + std::string(127, 'z'), "a"},
      {"Ctrl-Z too far back", "a\x1A" + long_tail, "a\x1A" + long_tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    ActivityLog appended(disk, clock);
    disk.AddFile("C:\\RA\\RA.LOG", c.before);

    appended.OpenActivityLog("\\RA\\RA.LOG", "C:\\RA\\RA.LOG");

    EXPECT_EQ(disk.Contents("C:\\RA\\RA.LOG"), c.kept + kAppendedHeader + kStartLine);
    EXPECT_EQ(appended.file_name(), "C:\\RA\\RA.LOG");
  }
}

TEST_F(ActivityLogTest, AMissingLogInAnExistingDirectoryIsCreated) {
  fs.AddDirectory("C:\\LOGS");
  Open("C:\\LOGS\\BBS.LOG", "C:\\LOGS\\BBS.LOG");
  EXPECT_EQ(fs.Contents("C:\\LOGS\\BBS.LOG"), std::string(kCreatedHeader) + kStartLine);
  EXPECT_FALSE(fs.Exists("C:\\TLKP\\Tlkp_Error.log"));
}

// The number in brackets comes from the failed open, not from the create: the third case opens
// with 2 and creates with 5, and the log says 2.
TEST_F(ActivityLogTest, ALogThatCannotBeCreatedFallsBackToTlkpErrorLogWithTheOpenCode) {
  struct Case {
    const char* what;
    DosError open_error;   // kNone: the log's directory is missing (code 3)
    DosError create_error;
    std::string fallback_before;
    std::string expected_reason;
  };
  const Case cases[] = {
      {"missing directory, new fallback", DosError::kNone, DosError::kNone, "",
       "Could not create logfile (\\LOGS\\BBS.LOG) (3)\r\nPath could not be accessed\r\n"},
      {"missing directory, existing fallback", DosError::kNone, DosError::kNone, "earlier\r\n\x1A",
       "Could not create logfile (\\LOGS\\BBS.LOG) (3)\r\nPath could not be accessed\r\n"},
      {"missing file that cannot be created", DosError::kFileNotFound, DosError::kAccessDenied, "",
       "Could not create logfile (\\LOGS\\BBS.LOG) (2)\r\nFile could not be created\r\n"},
      {"access denied", DosError::kAccessDenied, DosError::kAccessDenied, "",
       "Could not create logfile (\\LOGS\\BBS.LOG) (5)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\TLKP");
    disk.SetCurrentDirectory("C:\\TLKP");
    // With kNone, D:\LOGS is never added, so the missing directory itself gives code 3. The other
    // cases need the directory, so that only the injected errors decide the result.
    if (c.open_error != DosError::kNone) {
      disk.AddDirectory("D:\\LOGS");
      disk.FailNext("open D:\\LOGS\\BBS.LOG", c.open_error);
      disk.FailNext("create D:\\LOGS\\BBS.LOG", c.create_error);
    }
    bool existed = !c.fallback_before.empty();
    if (existed) disk.AddFile("C:\\TLKP\\Tlkp_Error.log", c.fallback_before);
    ActivityLog fallback(disk, clock);

    fallback.OpenActivityLog("\\LOGS\\BBS.LOG", "D:\\LOGS\\BBS.LOG");

    std::string kept = existed ? "earlier\r\n" : "";
    // The fallback gets the header of a created log even when it already existed, and its old
    // Ctrl-Z is cut off as in an ordinary log.
    EXPECT_EQ(disk.Contents("C:\\TLKP\\Tlkp_Error.log"),
              kept + "\r\n" + c.expected_reason + "\r\n" + kCreatedHeader + kStartLine);
    // An existing file keeps the spelling of its name, while a new one is stored in capitals.
    EXPECT_EQ(disk.StoredName("C:\\TLKP\\Tlkp_Error.log"),
              existed ? "Tlkp_Error.log" : "TLKP_ERROR.LOG");
    EXPECT_EQ(fallback.file_name(), "Tlkp_Error.log");
    EXPECT_FALSE(disk.Exists("D:\\LOGS\\BBS.LOG"));

    // The fallback then is the log of the run.
    fallback.WriteEvent(kEventMarker, " TLKP Checked 0 user(s)", false);
    EXPECT_TRUE(disk.Contents("C:\\TLKP\\Tlkp_Error.log").ends_with(
        "> 03-Feb 09:05:07 TLKP Checked 0 user(s)\r\n"));
  }
}

TEST_F(ActivityLogTest, TheStampIsDayMonthAndTimeOfTheSnapshot) {
  struct Case {
    uint16_t month, day, hour, minute, second;
    const char* stamp;
  };
  const Case cases[] = {
      {3, 7, 9, 5, 3, "07-Mar 09:05:03"},
      {12, 31, 23, 59, 59, "31-Dec 23:59:59"},
      {1, 1, 0, 0, 0, "01-Jan 00:00:00"},
      {10, 15, 12, 30, 45, "15-Oct 12:30:45"},
  };
  for (const Case& c : cases) {
    fake_clock.Set(1996, c.month, c.day, c.hour, c.minute, c.second);
    // The stamp is made from the snapshot, so without this call it would still show the time of an
    // earlier one.
    clock.TakeClockSnapshot();
    EXPECT_EQ(LogStampText(clock.snapshot()), c.stamp);
  }
}

TEST_F(ActivityLogTest, EventLinesCarryTheLatestSnapshotUnlessAskedForAFreshOne) {
  fs.AddFile("C:\\RA.LOG", "");
  Open("C:\\RA.LOG", "C:\\RA.LOG");
  fake_clock.Set(1996, 2, 3, 10, 0, 0);

  // Passing false keeps the 09:05:07 taken at opening although the clock now says 10:00:00; the
  // next call passes true and moves the stamp on.
  log.WriteEvent(kFailureMarker, " TLKP !! Could not find UsersBase!!!!", false);
  log.WriteEvent(kEventMarker, " TLKP Said hello to Ann Example", true);
  log.WriteLogStamp(kSummaryMarker);
  log.Write(" TLKP Deleted ");
  log.Write("2 user(s)");
  log.EndLine();
  log.Close();
  // Writing to a closed log is silently ignored, so this text must be absent from the contents
  // below.
  log.WriteEvent(kEventMarker, " TLKP after close", true);

  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(fs.Contents("C:\\RA.LOG"), std::string(kAppendedHeader) + kStartLine +
                                           "! 03-Feb 09:05:07 TLKP !! Could not find UsersBase!!!!\r\n"
                                           "> 03-Feb 10:00:00 TLKP Said hello to Ann Example\r\n"
                                           "* 03-Feb 10:00:00 TLKP Deleted 2 user(s)\r\n");
  EXPECT_EQ(fs.open_files(), 0);
}

// A name or a path in an event text is data: a line end in it cannot start
// a line of its own, a Ctrl-Z cannot end the file before the lines after it,
// and an ESC cannot reach the terminal of whoever types the log.
TEST_F(ActivityLogTest, ControlCharactersInAnEventTextBecomeBlanks) {
  fs.AddFile("C:\\RA.LOG", "");
  Open("C:\\RA.LOG", "C:\\RA.LOG");
  const std::pair<std::string, std::string> cases[] = {
      {"MAL\r\n> 01-Jan 00:00 TLKP Fake\x1A\x1B[2J", "MAL  > 01-Jan 00:00 TLKP Fake  [2J"},
      {"EVE\r\x01INTL 1:2/3 4:5/6", "EVE  INTL 1:2/3 4:5/6"},
      {std::string("A\0B\nC\x7F", 6), "A B C "},
      {"Ren\x82 M\x81ller \xC4\xB3", "Ren\x82 M\x81ller \xC4\xB3"},
  };
  std::string expected = std::string(kAppendedHeader) + kStartLine;
  for (const auto& [name, logged] : cases) {
    log.WriteEvent(kEventMarker, " TLKP Said hello to " + name, false);
    expected += "> 03-Feb 09:05:07 TLKP Said hello to " + logged + "\r\n";
  }
  log.WriteEvent(kEventMarker, " TLKP Quorvane Tallykeeper finished", false);
  expected += "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper finished\r\n";
  EXPECT_EQ(fs.Contents("C:\\RA.LOG"), expected);
}

TEST_F(ActivityLogTest, LinesThatAnotherProgramAppendsMeanwhileAreKept) {
  fs.AddFile("C:\\RA.LOG", "");
  Open("C:\\RA.LOG", "C:\\RA.LOG");
  auto other = fs.Open("C:\\RA.LOG", platform::OpenAccess::kReadWrite);
  ASSERT_TRUE(other.ok());
  // Moves to the end first, so that the other program's line follows the header instead of
  // overwriting it.
  other.value->Seek(other.value->Size().value);
  std::string node_line = "> 03-Feb 09:05:08 RA   Node 2 line\r\n";
  other.value->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(node_line.data()),
                                              node_line.size()));

  // The file has grown since the log last wrote, so the log has to write at the present end;
  // writing at its old position would overwrite the node's line.
  log.WriteEvent(kEventMarker, " TLKP Quorvane Tallykeeper finished", false);

  EXPECT_TRUE(fs.Contents("C:\\RA.LOG").ends_with(
      node_line + "> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper finished\r\n"));
}

// Close adds no line break of its own: the file ends right after "half".
TEST_F(ActivityLogTest, CloseWritesAnUnendedLine) {
  fs.AddDirectory("C:\\LOGS");
  Open("C:\\LOGS\\A.LOG", "C:\\LOGS\\A.LOG");
  log.WriteLogStamp(kEventMarker);
  log.Write(" TLKP half");
  log.Close();
  EXPECT_TRUE(fs.Contents("C:\\LOGS\\A.LOG").ends_with(kStartLine + std::string("> 03-Feb 09:05:07 TLKP half")));
}

using ActivityLogDeathTest = ActivityLogTest;

TEST_F(ActivityLogDeathTest, AShortLogWriteIsCutBackToTheLineStartAndStopsWithError101) {
  fs.AddFile("C:\\RA.LOG", "");
  Open("C:\\RA.LOG", "C:\\RA.LOG");
  const std::string before = fs.Contents("C:\\RA.LOG");
  fs.SetFreeBytes(10);
  platform::InstallExitProcedure([this] {
    std::fprintf(stderr, "log[%s]\n", fs.Contents("C:\\RA.LOG").c_str());
  });
  // The log keeps only whole lines: the started line, not ten bytes more.
  EXPECT_EXIT(log.WriteEvent(kEventMarker, " TLKP Checked 1 user(s)", true),
              ::testing::ExitedWithCode(101),
              "Runtime error 101 at writing C:\\\\RA\\.LOG\\.\nlog\\[" + before + "\\]");
}

TEST_F(ActivityLogTest, AQuietLogClosesOnAFailureInsteadOfStopping) {
  // The fallback cannot be made either: quietly, nothing is open.
  fs.FailNext("create C:\\TLKP\\TLKP_ERROR.LOG", DosError::kAccessDenied);
  EXPECT_FALSE(log.OpenActivityLogQuietly("C:\\NONE\\A.LOG", "C:\\NONE\\A.LOG"));
  EXPECT_FALSE(log.is_open());

  ActivityLog quiet(fs, clock);
  fs.AddFile("C:\\RA.LOG", "");
  ASSERT_TRUE(quiet.OpenActivityLogQuietly("C:\\RA.LOG", "C:\\RA.LOG"));
  const std::string before = fs.Contents("C:\\RA.LOG");
  fs.SetFreeBytes(10);
  quiet.WriteEvent(kFailureMarker, " TLKP a line that does not fit", true);
  EXPECT_FALSE(quiet.is_open());
  EXPECT_EQ(fs.Contents("C:\\RA.LOG"), before);
  quiet.WriteEvent(kEventMarker, " TLKP ignored", true);
  quiet.Close();
}

// Code 5 on a log that exists ends the process, whereas the same code on an absent file that
// cannot be created leads to the fallback.
TEST_F(ActivityLogDeathTest, AnExistingLogThatCannotBeAppendedToStopsTheRun) {
  fs.AddFile("C:\\RA.LOG", "old\r\n", platform::kAttrReadOnly | platform::kAttrArchive);
  EXPECT_EXIT(Open("C:\\RA.LOG", "C:\\RA.LOG"), ::testing::ExitedWithCode(5),
              "Runtime error 5 at opening C:\\\\RA\\.LOG");
}

}  // namespace
}  // namespace tk
