#include "run/notice_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using platform::DosError;
using testing::LogEventLines;

constexpr char kDir[] = "C:\\RA\\MSG";
constexpr char kJournal[] = "C:\\RA\\MSG\\TALLYKPR.JNL";
constexpr char kLog[] = "C:\\TALLY.LOG";

class NoticeJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    fs.AddDirectory(kDir);
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  testing::FakeFileSystem fs;
};

TEST_F(NoticeJournalTest, WhatOneRunAddsTheNextFindsAndALineCutByAKillIsDropped) {
  {
    NoticeJournal journal(fs, kDir);
    // A night without messages leaves no file behind.
    EXPECT_FALSE(fs.Exists(kJournal));
    journal.Add({7, "Hello", "John Doe"});
    journal.Add({7, "netmail", "John Doe"});
    EXPECT_TRUE(journal.Contains({7, "Hello", "John Doe"}));
  }
  EXPECT_EQ(fs.Contents(kJournal), "7 Hello John Doe\r\n7 netmail John Doe\r\n");

  // A kill in the middle of the next entry's write.
  fs.AddFile(kJournal, fs.Contents(kJournal) + "9 Uploads Ann");
  NoticeJournal next(fs, kDir);
  EXPECT_TRUE(next.Contains({7, "Hello", "John Doe"}));
  EXPECT_TRUE(next.Contains({7, "netmail", "John Doe"}));
  const JournalEntry others[] = {
      {9, "Uploads", "Ann"},       // the cut line
      {8, "Hello", "John Doe"},    // another record
      {7, "Hello", "John Do"},     // another name
      {7, "birthday", "John Doe"}, // another message
  };
  for (const JournalEntry& other : others) EXPECT_FALSE(next.Contains(other)) << other.name;

  next.Add({9, "Uploads", "Ann Lee"});
  EXPECT_EQ(fs.Contents(kJournal),
            "7 Hello John Doe\r\n7 netmail John Doe\r\n9 Uploads Ann Lee\r\n");
}

TEST_F(NoticeJournalTest, LinesThatAreNoEntriesAreSkipped) {
  struct Case {
    const char* line;
    bool entry;
  };
  const Case cases[] = {
      {"3 Hello Ann Lee", true},
      {"3 Hello ", true},  // a record without a name
      {"3 Hello", false},
      {"x3 Hello Ann Lee", false},
      {"-3 Hello Ann Lee", false},
      {"3  Ann Lee", false},
      {"", false},
  };
  std::string text;
  for (const Case& c : cases) text += std::string(c.line) + "\r\n";
  fs.AddFile(kJournal, text);
  NoticeJournal journal(fs, kDir);
  EXPECT_TRUE(journal.Contains({3, "Hello", "Ann Lee"}));
  EXPECT_TRUE(journal.Contains({3, "Hello", ""}));
  EXPECT_FALSE(journal.Contains({3, "Hello", " Ann Lee"}));
  // Appending keeps every whole line, entry or not.
  journal.Add({4, "Calls", "Bo"});
  EXPECT_EQ(fs.Contents(kJournal), text + "4 Calls Bo\r\n");
}

using NoticeJournalDeathTest = NoticeJournalTest;

// Without it nobody can tell which messages are out, so the run must not
// go on as if there were none.
TEST_F(NoticeJournalDeathTest, AJournalThatCannotBeOpenedStopsTheRun) {
  fs.AddFile(kJournal, "7 Hello John Doe\r\n");
  fs.FailNext(std::string("open ") + kJournal, DosError::kTooManyOpenFiles);
  EXPECT_EXIT(NoticeJournal(fs, kDir), ::testing::ExitedWithCode(4),
              "Runtime error 4 at opening C:\\\\RA\\\\MSG\\\\tallykpr\\.jnl\\.");
}

// The message is out when its entry is written: a write that fails or comes
// up short is cut back to the whole lines, the run goes on, and the entry
// goes with the next one, so neither this run nor the next sends it again.
TEST_F(NoticeJournalTest, AFailedOrShortWriteIsTakenBackAndTheEntryGoesWithTheNext) {
  for (bool short_write : {true, false}) {
    SCOPED_TRACE(short_write ? "short write" : "failed write");
    testing::FakeFileSystem disk;
    disk.AddDirectory(kDir);
    disk.AddFile(kJournal, "7 Hello John Doe\r\n");
    NoticeJournal journal(disk, kDir);
    if (short_write)
      disk.ShortenNextWrite(std::string("write ") + kJournal, 4);
    else
      disk.FailNext(std::string("write ") + kJournal, DosError::kGeneralFailure);
    EXPECT_EQ(journal.Add({9, "Uploads", "Ann Lee"}), DosError::kGeneralFailure);
    EXPECT_EQ(disk.Contents(kJournal), "7 Hello John Doe\r\n");
    EXPECT_TRUE(journal.Contains({9, "Uploads", "Ann Lee"}));
    EXPECT_EQ(journal.Add({12, "Calls", "Bo"}), DosError::kNone);
    EXPECT_EQ(disk.Contents(kJournal), "7 Hello John Doe\r\n9 Uploads Ann Lee\r\n12 Calls Bo\r\n");
  }
}

// Records what gets through and answers with the outcome it is given.
class RecordingSender : public NoticeSender {
 public:
  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context) override {
    sent.push_back(std::string(context.HelloNotice ? "Hello" : "Uploads") + " " + user.Name());
    return outcome;
  }
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext&) override {
    sent.push_back("netmail " + user.Name());
    return outcome;
  }
  std::vector<std::string> sent;
  NoticeOutcome outcome = NoticeOutcome::kPosted;
};

TEST_F(NoticeJournalTest, WhatTheJournalHasIsNotSentAgainAndWhatIsPostedIsAdded) {
  testing::FakeClock fake_clock;
  fake_clock.Set(2024, 3, 16, 2, 0, 0);
  RunClock clock(fake_clock);
  ActivityLog log(fs, clock);
  log.OpenActivityLog(kLog, kLog);
  fs.AddFile(kJournal, "3 Uploads Ada Quill\r\n3 netmail Ada Quill\r\n");
  NoticeJournal journal(fs, kDir);
  RecordingSender sender;
  JournaledNotices notices(sender, journal, log);
  const UserRecord ada = testing::UserBuilder("Ada Quill", 10);

  PassContext uploads;
  uploads.UploadNotice = true;
  PassContext hello;
  hello.HelloNotice = true;
  for (PassContext* context : {&uploads, &hello}) context->RecordNumber = 3;
  // Held back, they count as posted: the earlier run posted them.
  EXPECT_EQ(notices.SendUserNotice(ada, uploads), NoticeOutcome::kPosted);
  EXPECT_EQ(notices.SendNewUserNetmail(ada, hello), NoticeOutcome::kPosted);
  notices.SendUserNotice(ada, hello);
  uploads.RecordNumber = 4;  // another record of the same name
  notices.SendUserNotice(ada, uploads);

  EXPECT_EQ(sender.sent, (std::vector<std::string>{"Hello Ada Quill", "Uploads Ada Quill"}));
  EXPECT_EQ(fs.Contents(kJournal),
            "3 Uploads Ada Quill\r\n3 netmail Ada Quill\r\n3 Hello Ada Quill\r\n"
            "4 Uploads Ada Quill\r\n");
  EXPECT_EQ(LogEventLines(fs, kLog),
            (std::vector<std::string>{
                "> 16-Mar 02:00:00 TLKP Quorvane Tallykeeper started",
                "> 16-Mar 02:00:00 TLKP Sent by a run that ended early, not sent again: "
                "Uploads for Ada Quill",
                "> 16-Mar 02:00:00 TLKP Sent by a run that ended early, not sent again: "
                "netmail for Ada Quill"}));

  // What was not posted, or not wanted, is not noted: the next run may try.
  for (NoticeOutcome outcome : {NoticeOutcome::kNotPosted, NoticeOutcome::kNotWanted}) {
    sender.outcome = outcome;
    hello.RecordNumber = 5;
    EXPECT_EQ(notices.SendNewUserNetmail(ada, hello), outcome);
    EXPECT_EQ(notices.SendUserNotice(ada, hello), outcome);
    EXPECT_FALSE(journal.Contains({5, "netmail", "Ada Quill"}));
    EXPECT_FALSE(journal.Contains({5, "Hello", "Ada Quill"}));
  }
}

// A journal that cannot be made stops the run before the message it would
// have to note, so nothing goes out unnoted.
TEST_F(NoticeJournalDeathTest, AJournalThatCannotBeCreatedStopsTheRunBeforeTheMessage) {
  testing::FakeClock fake_clock;
  RunClock clock(fake_clock);
  ActivityLog log(fs, clock);
  NoticeJournal journal(fs, kDir);
  RecordingSender sender;
  JournaledNotices notices(sender, journal, log);
  PassContext hello;
  hello.HelloNotice = true;
  EXPECT_EXIT(
      {
        fs.FailNext(std::string("create ") + kJournal, DosError::kTooManyOpenFiles);
        platform::InstallExitProcedure(
            [&sender] { std::fprintf(stderr, "sent %zu\n", sender.sent.size()); });
        notices.SendUserNotice(testing::UserBuilder("Ada Quill", 10), hello);
      },
      ::testing::ExitedWithCode(4),
      "Runtime error 4 at creating C:\\\\RA\\\\MSG\\\\tallykpr\\.jnl\\.(.|\n)*sent 0");
}

}  // namespace
}  // namespace tk
