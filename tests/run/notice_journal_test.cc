#include "run/notice_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/exit_codes.h"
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

// The activity log of a run started at 02:00 on 16 March 2024, open at kLog.
struct RunLog {
  explicit RunLog(testing::FakeFileSystem& fs) : log(fs, clock) {
    log.OpenActivityLog(kLog, kLog);
  }
  static testing::FakeClock& AtTheStart(testing::FakeClock& clock) {
    clock.Set(2024, 3, 16, 2, 0, 0);
    return clock;
  }
  testing::FakeClock fake_clock;
  RunClock clock{AtTheStart(fake_clock)};
  ActivityLog log;
};

// The lines as written: each with the CRC-32 of the rest of it.
constexpr char kHelloLine[] = "*D3327E50 7 Hello John Doe\r\n";
constexpr char kNetmailLine[] = "*D74B35E9 7 netmail John Doe\r\n";
constexpr char kUploadsLine[] = "*6C04A46A 9 Uploads Ann Lee\r\n";

TEST_F(NoticeJournalTest, WhatOneRunAddsTheNextFindsAndALineCutByAKillIsDropped) {
  {
    NoticeJournal journal(fs, kDir);
    // A night without messages leaves no file behind.
    EXPECT_FALSE(fs.Exists(kJournal));
    journal.Add({7, "Hello", "John Doe"});
    journal.Add({7, "netmail", "John Doe"});
  }
  EXPECT_EQ(fs.Contents(kJournal), std::string(kHelloLine) + kNetmailLine);

  // A kill in the middle of the next entry's write, and the room made for
  // more entries after it.
  fs.AddFile(kJournal, fs.Contents(kJournal) + "*6C04A46A 9 Uploads Ann" + std::string(100, '\0'));
  NoticeJournal next(fs, kDir);
  EXPECT_EQ(next.damage(), "");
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
  EXPECT_EQ(fs.Contents(kJournal), std::string(kHelloLine) + kNetmailLine + kUploadsLine);
}

// Lines of the version before, without a check sum, are read as it read
// them; a line with a check sum that does not match makes the journal
// damaged, whatever else it holds.
TEST_F(NoticeJournalTest, OldLinesAreReadAsBeforeAndALineThatFailsItsCheckIsDamage) {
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
  EXPECT_EQ(journal.damage(), "");
  EXPECT_TRUE(journal.Contains({3, "Hello", "Ann Lee"}));
  EXPECT_TRUE(journal.Contains({3, "Hello", ""}));
  EXPECT_FALSE(journal.Contains({3, "Hello", " Ann Lee"}));
  // Appending keeps every whole line, entry or not.
  journal.Add({4, "Calls", "Bo"});
  EXPECT_EQ(fs.Contents(kJournal), text + "*F7C10779 4 Calls Bo\r\n");

  std::string flipped = kHelloLine;
  flipped[12] ^= 0x04;  // "7" becomes "3": another record
  for (const std::string& line :
       {flipped, std::string("*D3327E5 7 Hello John Doe\r\n"), std::string("*\r\n"),
        std::string("*D3327E50  7 Hello John Doe\r\n"), std::string(kHelloLine).replace(1, 1, "d")}) {
    SCOPED_TRACE(line);
    testing::FakeFileSystem disk;
    disk.AddDirectory(kDir);
    disk.AddFile(kJournal, std::string(kNetmailLine) + line + kUploadsLine);
    NoticeJournal damaged(disk, kDir);
    EXPECT_EQ(damaged.damage(), "line 2 does not match its check sum");
    EXPECT_FALSE(damaged.Contains({7, "netmail", "John Doe"}));
  }
}

// Room for the entries is made before the message, a block at a time, so
// the entry written after it needs none of the disk: with the disk full
// after the room was made, the entry still goes in; without room the
// message must not go out.
TEST_F(NoticeJournalTest, TheEntryOfASentMessageGoesIntoRoomMadeBeforeIt) {
  NoticeJournal journal(fs, kDir);
  EXPECT_EQ(journal.MakeRoomFor({7, "Hello", "John Doe"}), DosError::kNone);
  const std::string room = fs.Contents(kJournal);
  EXPECT_EQ(room, std::string(room.size(), '\0'));
  EXPECT_GE(room.size(), 4096u);
  fs.SetFreeBytes(0);
  EXPECT_EQ(journal.MakeRoomFor({7, "Hello", "John Doe"}), DosError::kNone);
  EXPECT_EQ(journal.Add({7, "Hello", "John Doe"}), DosError::kNone);
  EXPECT_TRUE(fs.Contents(kJournal).starts_with(std::string(kHelloLine) + '\0'));
  EXPECT_EQ(fs.Contents(kJournal).size(), room.size());
  {
    NoticeJournal next(fs, kDir);
    EXPECT_TRUE(next.Contains({7, "Hello", "John Doe"}));
  }

  // Room used up, none to be had: the error comes back before the message.
  testing::FakeFileSystem full;
  full.AddDirectory(kDir);
  full.SetFreeBytes(10);
  NoticeJournal cramped(full, kDir);
  EXPECT_EQ(cramped.MakeRoomFor({7, "Hello", "John Doe"}), DosError::kGeneralFailure);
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
    disk.AddFile(kJournal, kHelloLine);
    NoticeJournal journal(disk, kDir);
    if (short_write)
      disk.ShortenNextWrite(std::string("write ") + kJournal, 4);
    else
      disk.FailNext(std::string("write ") + kJournal, DosError::kGeneralFailure);
    EXPECT_EQ(journal.Add({9, "Uploads", "Ann Lee"}), DosError::kGeneralFailure);
    // What part of the line is there has no line end: a next run drops it.
    EXPECT_EQ(disk.Contents(kJournal), std::string(kHelloLine) + (short_write ? "*6C0" : ""));
    EXPECT_EQ(journal.Add({12, "Calls", "Bo"}), DosError::kNone);
    EXPECT_EQ(disk.Contents(kJournal),
              std::string(kHelloLine) + kUploadsLine + "*9B363A78 12 Calls Bo\r\n");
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
  RunLog run_log(fs);
  ActivityLog& log = run_log.log;
  fs.AddFile(kJournal, "3 Uploads Ada Quill\r\n*80F0E3F1 3 netmail Ada Quill\r\n");
  NoticeJournal journal(fs, kDir);
  EXPECT_EQ(journal.damage(), "");
  RecordingSender sender;
  JournaledNotices notices(sender, journal, log);
  const UserRecord ada = testing::UserBuilder("Ada Quill", 10);

  PassContext uploads;
  uploads.UploadNotice = true;
  PassContext hello;
  hello.HelloNotice = true;
  for (PassContext* context : {&uploads, &hello}) context->RecordNumber = 3;
  // Held back, they are the earlier run's: it posted them.
  EXPECT_EQ(notices.SendUserNotice(ada, uploads), NoticeOutcome::kSentEarlier);
  EXPECT_EQ(notices.SendNewUserNetmail(ada, hello), NoticeOutcome::kSentEarlier);
  notices.SendUserNotice(ada, hello);
  uploads.RecordNumber = 4;  // another record of the same name
  notices.SendUserNotice(ada, uploads);

  EXPECT_EQ(sender.sent, (std::vector<std::string>{"Hello Ada Quill", "Uploads Ada Quill"}));
  const std::string journal_text = fs.Contents(kJournal);
  EXPECT_EQ(journal_text.substr(0, journal_text.find('\0')),
            "3 Uploads Ada Quill\r\n*80F0E3F1 3 netmail Ada Quill\r\n*A829BBBF 3 Hello Ada Quill\r\n"
            "*13EC9229 4 Uploads Ada Quill\r\n");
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
  }
  NoticeJournal next(fs, kDir);
  EXPECT_FALSE(next.Contains({5, "netmail", "Ada Quill"}));
  EXPECT_FALSE(next.Contains({5, "Hello", "Ada Quill"}));
  EXPECT_TRUE(next.Contains({4, "Uploads", "Ada Quill"}));
}

// No room for the entry: the message is not sent and the run ends as on a
// full disk, so the next run sends it, once.
TEST_F(NoticeJournalDeathTest, NoRoomForTheEntryEndsTheRunBeforeTheMessage) {
  RunLog run_log(fs);
  ActivityLog& log = run_log.log;
  NoticeJournal journal(fs, kDir);
  RecordingSender sender;
  JournaledNotices notices(sender, journal, log);
  PassContext hello;
  hello.HelloNotice = true;
  hello.RecordNumber = 3;
  EXPECT_EXIT(
      {
        fs.SetFreeBytes(100);
        platform::InstallExitProcedure(
            [&] { std::fprintf(stderr, "sent %zu\n", sender.sent.size()); });
        notices.SendUserNotice(testing::UserBuilder("Ada Quill", 10), hello);
      },
      ::testing::ExitedWithCode(platform::kExitDiskFull),
      "disk full: no room in the notice journal C:\\\\RA\\\\MSG\\\\tallykpr\\.jnl -> "
      "/fake/C/RA/MSG/TALLYKPR\\.JNL \\(DOS error 31[^)]*\\) for the Hello of Ada Quill, which "
      "was not sent(.|\n)*sent 0");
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

namespace tk {
namespace {

// A sender that keeps marks: each is the number of messages sent so far.
class MarkingSender : public NoticeSender {
 public:
  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext&) override {
    sent.push_back(user.Name());
    return NoticeOutcome::kPosted;
  }
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext&) override {
    sent.push_back("netmail " + user.Name());
    return NoticeOutcome::kPosted;
  }
  std::optional<SentMark> MarkSent() override { return SentMark{sent.size(), 7}; }
  void FindSentSince(const SentMark& mark, const std::vector<std::string>& noted) override {
    looked_behind = mark;
    noted_behind = noted;
  }
  bool TakeSentNotice(const UserRecord& user) override { return found.erase(user.Name()) > 0; }

  std::vector<std::string> sent;
  std::optional<SentMark> looked_behind;
  std::vector<std::string> noted_behind;
  std::set<std::string> found;
};

// Marks go before the first message and with each sync; the next run is
// told the last one and the entries behind it, and a notice its sender
// found behind the mark is not sent again but noted.
TEST_F(NoticeJournalTest, MarksTellTheNextRunWhereToLookForMessagesTheJournalMissed) {
  RunLog run_log(fs);
  ActivityLog& log = run_log.log;
  PassContext hello;
  hello.HelloNotice = true;
  {
    NoticeJournal journal(fs, kDir);
    MarkingSender sender;
    JournaledNotices notices(sender, journal, log);
    hello.RecordNumber = 1;
    notices.SendUserNotice(testing::UserBuilder("Ann Lee", 10), hello);
    hello.RecordNumber = 2;
    notices.SendNewUserNetmail(testing::UserBuilder("Bo Ray", 10), hello);  // synced: a mark
    hello.RecordNumber = 3;
    notices.SendUserNotice(testing::UserBuilder("Cy Dunn", 10), hello);
  }
  const std::string text = fs.Contents(kJournal);
  EXPECT_EQ(text.substr(0, text.find('\0')),
            "*AF2973AF base 0 7\r\n"
            "*D94D9C9E 1 Hello Ann Lee\r\n"
            "*BF8B9EA7 2 netmail Bo Ray\r\n"
            "*ACADA7C1 base 2 7\r\n"
            "*F49C5625 3 Hello Cy Dunn\r\n");

  NoticeJournal next(fs, kDir);
  ASSERT_EQ(next.damage(), "");
  EXPECT_EQ(next.last_mark(), (SentMark{2, 7}));
  EXPECT_EQ(next.noted_after_mark(), std::vector<std::string>{"Cy Dunn"});
  MarkingSender sender;
  sender.found = {"Di Fox"};
  JournaledNotices notices(sender, next, log);
  notices.RepairEarlierFaults();
  EXPECT_EQ(sender.looked_behind, (SentMark{2, 7}));
  EXPECT_EQ(sender.noted_behind, std::vector<std::string>{"Cy Dunn"});
  hello.RecordNumber = 4;
  EXPECT_EQ(notices.SendUserNotice(testing::UserBuilder("Di Fox", 10), hello),
            NoticeOutcome::kSentEarlier);
  hello.RecordNumber = 5;
  notices.SendUserNotice(testing::UserBuilder("Ed Gray", 10), hello);
  EXPECT_EQ(sender.sent, std::vector<std::string>{"Ed Gray"});
  EXPECT_NE(fs.Contents(kJournal).find(" 4 Hello Di Fox\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tk

namespace tk {
namespace {

// A journal longer than what is read at a time: lines across the blocks are
// whole, and the room after them ends the entries.
TEST_F(NoticeJournalTest, ALongJournalIsReadWholeAcrossItsBlocks) {
  {
    NoticeJournal journal(fs, kDir);
    for (uint32_t record = 0; record < 5000; ++record)
      journal.Add({record, "Hello", "User " + std::to_string(record)});
  }
  ASSERT_GT(fs.Contents(kJournal).size(), 2 * 64 * 1024u);
  fs.AddFile(kJournal, fs.Contents(kJournal) + std::string(5000, '\0') + "*00000000 x\r\n");
  NoticeJournal next(fs, kDir);
  EXPECT_EQ(next.damage(), "");
  for (uint32_t record = 0; record < 5000; ++record)
    EXPECT_TRUE(next.Contains({record, "Hello", "User " + std::to_string(record)})) << record;
  EXPECT_FALSE(next.Contains({5000, "Hello", "User 5000"}));
}

}  // namespace
}  // namespace tk
