#include "msgbase/stored_netmail.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/stored_message_reader.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

using platform::DosError;
using Status = StoredMessageOutcome::Status;

constexpr char kSoh = 0x01;

// Adds the byte as a character of its own. Inside a literal, "\x01" followed by the F of FMPT
// would be read as one longer hex escape.
std::string Control(const std::string& text) { return std::string(1, kSoh) + text; }

// Both ends get 2:280/5, so the points are all that can differ between them. date_time is left
// alone: AddControlLines fills it, or the test sets it.
StoredMessageHeader HeaderFor(uint16_t dest_point, uint16_t orig_point) {
  StoredMessageHeader header;
  header.from_name = "TallyKp";
  header.to_name = "Sysop";
  header.subject = "JOHN DOE logged on to your BBS!";
  header.dest_zone = header.orig_zone = 2;
  header.dest_net = header.orig_net = 280;
  header.dest_node = header.orig_node = 5;
  header.dest_point = dest_point;
  header.orig_point = orig_point;
  header.attributes = 0x0181;
  return header;
}

TEST(HighestMessageNumberTest, TakesTheLargestNumberedNameAndSkipsTheRest) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    int expected;
  };
  const Case cases[] = {
      {"numbers and a note", {"1.MSG", "7.MSG", "12.MSG", "NOTES.MSG"}, 12},
      {"empty directory", {}, -1},
      {"only names that are not numbers", {"NOTES.MSG", "12A.MSG", ".MSG", "-.MSG"}, -1},
      {"compared as numbers, not as text", {"9.MSG", "10.MSG"}, 10},
      {"lower-case names count", {"3.msg", "20.Msg"}, 20},
      {"leading zeros", {"007.MSG", "5.MSG"}, 7},
      {"beyond 16 bits is not a number", {"40000.MSG", "32768.MSG", "8.MSG"}, 8},
      {"the largest number", {"32767.MSG", "1.MSG"}, 32767},
      {"negative numbers compare signed", {"-3.MSG", "-40.MSG"}, -3},
      {"other extensions", {"15.PKT", "15.MSG.BAK", "2.MSG"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem fs;
    fs.AddDirectory("C:\\NET");
    for (const std::string& name : c.names) fs.AddFile("C:\\NET\\" + name, "x");
    EXPECT_EQ(HighestMessageNumber(fs, "C:\\NET").value, c.expected);
    EXPECT_EQ(HighestMessageNumber(fs, "C:\\NET\\").value, c.expected);
  }
}

TEST(HighestMessageNumberTest, ListsHiddenAndReadOnlyFilesButNotSystemFilesOrDirectories) {
  testing::FakeFileSystem fs;
  fs.AddFile("C:\\NET\\4.MSG", "x");
  fs.AddFile("C:\\NET\\9.MSG", "x", platform::kAttrArchive | platform::kAttrReadOnly);
  fs.AddFile("C:\\NET\\11.MSG", "x", platform::kAttrArchive | platform::kAttrHidden);
  fs.AddFile("C:\\NET\\50.MSG", "x", platform::kAttrArchive | platform::kAttrSystem);
  fs.AddDirectory("C:\\NET\\60.MSG");
  EXPECT_EQ(HighestMessageNumber(fs, "C:\\NET").value, 11);
  EXPECT_EQ(fs.journal().back(), "find C:\\NET\\*.MSG");
}

TEST(HighestMessageNumberTest, AMissingDirectoryHasNoMessagesButAnUnreadableOneIsNoAnswer) {
  testing::FakeFileSystem fs;
  EXPECT_EQ(HighestMessageNumber(fs, "C:\\NOWHERE").value, -1);
  EXPECT_EQ(HighestMessageNumber(fs, "Q:\\NET").value, -1);
  EXPECT_TRUE(HighestMessageNumber(fs, "Q:\\NET").ok());

  fs.AddFile("C:\\NET\\40.MSG", "x");
  for (platform::DosError error : {DosError::kAccessDenied, DosError::kTooManyOpenFiles,
                                   DosError::kGeneralFailure}) {
    fs.FailNext("find C:\\NET\\*.MSG", error);
    EXPECT_EQ(HighestMessageNumber(fs, "C:\\NET").error, error);
  }
  EXPECT_EQ(HighestMessageNumber(fs, "C:\\NET").value, 40);
}

TEST(NextStoredMessageNumberTest, NeverBelowTwo) {
  const std::pair<int, int> cases[] = {{-1, 2}, {-40, 2}, {0, 2}, {1, 2}, {2, 3}, {41, 42},
                                       {32766, 32767}, {32767, 32768}};
  for (auto [highest, next] : cases) EXPECT_EQ(NextStoredMessageNumber(highest), next) << highest;
}

TEST(StoredMessageFileNameTest, PutsOneSeparatorBetweenDirectoryAndNumber) {
  struct Case {
    const char* directory;
    int number;
    const char* expected;
  };
  // A separator goes in unless the directory is empty or already ends in a backslash, slash or
  // colon. After a bare "C:" it would change the meaning: C:1.MSG lies in the drive's current
  // directory, C:\1.MSG in its root. The number is written without padding and keeps its sign.
  const Case cases[] = {
      {"C:\\NET", 13, "C:\\NET\\13.MSG"},
      {"C:\\NET\\", 13, "C:\\NET\\13.MSG"},
      {"C:NETMAIL", 0, "C:NETMAIL\\0.MSG"},
      {"C:\\", 1, "C:\\1.MSG"},
      {"C:", 1, "C:1.MSG"},
      {"\\", 2, "\\2.MSG"},
      {"", 3, "3.MSG"},
      // Short relative names are directories too, not name prefixes.
      {"NET", 4, "NET\\4.MSG"},
      {"C:N", 4, "C:N\\4.MSG"},
      {"/srv/bbs/net/", 5, "/srv/bbs/net/5.MSG"},
      {"C:\\NET", -4, "C:\\NET\\-4.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(StoredMessageFileName(c.directory, c.number), c.expected);
  }
}

TEST(MsgIdCounterTest, SecondsSince1970FollowTheCalendarWithinItsValidRange) {
  struct Case {
    platform::LocalDateTime moment;
    std::optional<uint32_t> expected;
  };
  // The fields are year, month, day, weekday, hour, minute, second and hundredths. For the first
  // row, 9529 days * 86400 + 32707 seconds = 823338307, which is 0x31132543. The last second of
  // 2038 is above 0x7FFFFFFF, so the count needs all 32 bits unsigned. Outside 1970 to 2038, and
  // for a date or time that doesn't exist, such as 29 February 1999, there is no value at all.
  const Case cases[] = {
      {{1996, 2, 3, 6, 9, 5, 7, 0}, 0x31132543},
      {{1996, 2, 3, 6, 20, 5, 7, 0}, 0x3113BFF3},
      {{1970, 1, 1, 4, 0, 0, 1, 0}, 1},
      {{2000, 2, 29, 2, 0, 0, 0, 0}, 951782400},
      {{2000, 3, 1, 3, 0, 0, 0, 0}, 951868800},
      {{2038, 12, 31, 5, 23, 59, 59, 0}, 0x81C94AFF},
      {{2039, 1, 1, 6, 0, 0, 0, 0}, std::nullopt},
      {{1969, 12, 31, 3, 23, 59, 59, 0}, std::nullopt},
      {{1999, 2, 29, 1, 0, 0, 0, 0}, std::nullopt},
      {{1996, 4, 31, 1, 0, 0, 0, 0}, std::nullopt},
      {{1996, 13, 1, 1, 0, 0, 0, 0}, std::nullopt},
      {{1996, 2, 0, 1, 0, 0, 0, 0}, std::nullopt},
      {{1996, 2, 3, 6, 24, 0, 0, 0}, std::nullopt},
      {{1996, 2, 3, 6, 9, 60, 0, 0}, std::nullopt},
      {{1996, 2, 3, 6, 9, 5, 60, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.moment.year) + "-" + std::to_string(c.moment.month) + "-" +
                 std::to_string(c.moment.day) + " " + std::to_string(c.moment.hour) + ":" +
                 std::to_string(c.moment.minute) + ":" + std::to_string(c.moment.second));
    EXPECT_EQ(SecondsSince1970(c.moment), c.expected);
  }
}

TEST(MsgIdCounterTest, SeedsFromTheClockOnceThenCountsOn) {
  testing::FakeClock clock;
  clock.Set(1996, 2, 3, 9, 5, 7);
  MsgIdCounter counter(clock);
  EXPECT_EQ(counter.Advance(), 0x31132543u);
  clock.Set(1996, 2, 3, 20, 5, 7);  // later messages of the run do not read the clock
  // A new reading at 20:05:07 would give 0x3113BFF3, so 0x31132544 proves that the count went on
  // from the first value. Counting keeps the numbers distinct when several messages fall into one
  // second.
  EXPECT_EQ(counter.Advance(), 0x31132544u);
  EXPECT_EQ(counter.Advance(), 0x31132545u);
}

TEST(MsgIdCounterTest, AnInvalidClockLeavesZeroAndIsReadAgainNextTime) {
  testing::FakeClock clock;
  // 2039 is past the valid range, so there are no seconds to seed from.
  clock.Set(2039, 1, 1);
  MsgIdCounter counter(clock);
  EXPECT_EQ(counter.Advance(), 0u);
  // Still 0 and not 1: a failed seed must not start the count, or the counter would never look at
  // the clock again.
  EXPECT_EQ(counter.Advance(), 0u);
  clock.Set(1996, 2, 3, 20, 5, 7);
  // The first valid reading is returned as it is, with nothing added for the two calls that
  // failed.
  EXPECT_EQ(counter.Advance(), 0x3113BFF3u);
}

TEST(StoredMessageDateTextTest, IsDayMonthYearTwoBlanksAndTime) {
  // Day, year and time parts are padded to two digits, so the text has 19 characters and, with its
  // zero byte, exactly fills the 20-byte field of the header.
  EXPECT_EQ(StoredMessageDateText({1996, 2, 3, 6, 9, 5, 7, 0}), "03 Feb 96  09:05:07");
  EXPECT_EQ(StoredMessageDateText({2005, 12, 31, 6, 23, 59, 9, 0}), "31 Dec 05  23:59:09");
  EXPECT_EQ(StoredMessageDateText({2000, 1, 10, 1, 0, 0, 0, 0}), "10 Jan 00  00:00:00");
}

TEST(AddControlLinesTest, WritesIntlThePointLinesAndTheMsgid) {
  struct Case {
    const char* what;
    uint16_t dest_point;
    uint16_t orig_point;
    std::vector<std::string> lines;
  };
  // INTL names destination and origin without their points. A point that isn't zero gets a line of
  // its own, FMPT for the origin before TOPT for the destination. The MSGID carries the origin
  // address, with ".5" added only when there is a point, and then the counter's value in hex, here
  // for 09:05:07.
  const Case cases[] = {
      {"no points", 0, 0,
       {Control("INTL 2:280/5 2:280/5"), Control("MSGID: 2:280/5 31132543")}},
      {"destination point 3", 3, 0,
       {Control("INTL 2:280/5 2:280/5"), Control("TOPT 3"), Control("MSGID: 2:280/5 31132543")}},
      {"origin point 5", 0, 5,
       {Control("INTL 2:280/5 2:280/5"), Control("FMPT 5"), Control("MSGID: 2:280/5.5 31132543")}},
      {"both points", 3, 5,
       {Control("INTL 2:280/5 2:280/5"), Control("FMPT 5"), Control("TOPT 3"),
        Control("MSGID: 2:280/5.5 31132543")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeClock clock;
    clock.Set(1996, 2, 3, 9, 5, 7);
    MsgIdCounter counter(clock);
    StoredMessageHeader header = HeaderFor(c.dest_point, c.orig_point);
    TextChain body = AddControlLines(header, counter, clock);
    std::string expected;
    // Each control line ends in a CR, the last one too, so text appended to the body starts on a
    // new line.
    for (const std::string& line : c.lines) expected += line + "\r";
    EXPECT_EQ(body.Joined(), expected);
    // HeaderFor didn't set this; the call above wrote it into the header it was given.
    EXPECT_EQ(header.date_time, "03 Feb 96  09:05:07");
  }
}

TEST(AddControlLinesTest, AddressesKeepTheirOwnZoneNetAndNode) {
  testing::FakeClock clock;
  clock.Set(2039, 1, 1);
  MsgIdCounter counter(clock);
  StoredMessageHeader header = HeaderFor(0, 0);
  // The two ends differ in every part, so a swap of destination and origin shows. The value 65535
  // would come out as -1 if a node were treated as signed 16-bit.
  header.dest_zone = 1;
  header.dest_net = 0;
  header.dest_node = 65535;
  header.orig_zone = 2;
  header.orig_net = 280;
  header.orig_node = 0;
  TextChain body = AddControlLines(header, counter, clock);
  // With no valid seconds the counter gives 0, padded to eight digits, and the line is still
  // written.
  EXPECT_EQ(body.Joined(),
            Control("INTL 1:0/65535 2:280/0") + "\r" + Control("MSGID: 2:280/0 00000000") + "\r");
  // The date text doesn't depend on the seconds count, so it is made even for a year the counter
  // refuses.
  EXPECT_EQ(header.date_time, "01 Jan 39  09:05:07");
}

TEST(WriteStoredMessageTest, WritesHeaderPiecesAndOneZeroByte) {
  testing::FakeFileSystem fs;
  fs.AddDirectory("C:\\NET");
  StoredMessageHeader header = HeaderFor(3, 0);
  header.date_time = "03 Feb 96  09:05:07";
  // The body has to span pieces to show that all of them are written, in order. The 6 characters
  // here and the 255 that follow make 261, so one piece fills up and 6 go to a second, which ends
  // with 6 + 101 = 107.
  TextChain body = TextChain::NewTextChain("first\r");
  body.AppendText(std::string(255, 'a'));
  body.AppendText(std::string(100, 'b') + "\r");
  ASSERT_EQ(body.pieces().size(), 2u);

  StoredMessageOutcome outcome = WriteStoredMessage(fs, "C:\\NET", 13, header, body);

  EXPECT_EQ(outcome.status, Status::kWritten);
  EXPECT_EQ(outcome.number, 13);
  std::string file = fs.Contents("C:\\NET\\13.MSG");
  // That is 190 + 362 + 1 = 553 bytes: header, text and a single zero at the end, with no zero
  // between the pieces.
  ASSERT_EQ(file.size(), 190 + body.Joined().size() + 1);
  // The length 8 is given because the text contains a zero byte; without it the string would stop
  // after seven characters.
  EXPECT_EQ(file.substr(0, 8), std::string("TallyKp\0", 8));
  auto message = testing::DecodeStoredMessage(file);
  ASSERT_TRUE(message.ok);
  EXPECT_EQ(message.from_name, "TallyKp");
  EXPECT_EQ(message.to_name, "Sysop");
  EXPECT_EQ(message.subject, "JOHN DOE logged on to your BBS!");
  EXPECT_EQ(message.date_time, "03 Feb 96  09:05:07");
  // Offset 163 is the last byte of the date field, left for the zero that ends the 19 characters.
  EXPECT_EQ(file[144 + 19], '\0');
  EXPECT_EQ(message.dest_zone, 2);
  EXPECT_EQ(message.orig_zone, 2);
  EXPECT_EQ(message.dest_net, 280);
  EXPECT_EQ(message.orig_net, 280);
  EXPECT_EQ(message.dest_node, 5);
  EXPECT_EQ(message.orig_node, 5);
  EXPECT_EQ(message.dest_point, 3);
  EXPECT_EQ(message.orig_point, 0);
  EXPECT_EQ(message.attributes, 0x0181);
  EXPECT_EQ(message.times_read, 0);
  EXPECT_EQ(message.cost, 0);
  EXPECT_EQ(message.reply_to, 0);
  EXPECT_EQ(message.next_reply, 0);
  EXPECT_EQ(message.body, body.Joined());
  // The file must be closed again by the time the call returns.
  EXPECT_EQ(fs.open_files(), 0);
}

TEST(WriteStoredMessageTest, EveryFieldLandsAtItsOwnOffsetAndTextsAreCut) {
  StoredMessageHeader header;
  // The texts are longer than their fields of 36, 36, 72 and 20 bytes. Each must be cut to one
  // less than the width, so that its closing zero stays inside the field.
  header.from_name = std::string(40, 'F');
  header.to_name = std::string(40, 'T');
  header.subject = std::string(80, 'S');
  header.date_time = std::string(25, 'D');
  uint16_t value = 0x0101;
  // The fields are listed in the order of their offsets, and the 13 values 0x0101 to 0x0D0D all
  // differ, so a swapped or shifted field reads back as its neighbour's value. Both bytes of a
  // value are equal, so byte order plays no part here; 280, which is 0x0118, shows it in the test
  // above.
  for (uint16_t* field : {&header.times_read, &header.dest_node, &header.orig_node, &header.cost,
                          &header.orig_net, &header.dest_net, &header.dest_zone,
                          &header.orig_zone, &header.dest_point, &header.orig_point,
                          &header.reply_to, &header.attributes, &header.next_reply}) {
    *field = value;
    value = static_cast<uint16_t>(value + 0x0101);
  }
  auto bytes = EncodeStoredMessageHeader(header);
  std::string file(bytes.begin(), bytes.end());
  // The decoder wants a closing zero. The 190 bytes of the header plus this one are the shortest
  // file it accepts.
  file += '\0';
  auto message = testing::DecodeStoredMessage(file);
  ASSERT_TRUE(message.ok);
  EXPECT_EQ(message.from_name, std::string(35, 'F'));
  EXPECT_EQ(message.to_name, std::string(35, 'T'));
  EXPECT_EQ(message.subject, std::string(71, 'S'));
  EXPECT_EQ(message.date_time, std::string(19, 'D'));
  EXPECT_EQ(message.times_read, 0x0101);
  EXPECT_EQ(message.dest_node, 0x0202);
  EXPECT_EQ(message.orig_node, 0x0303);
  EXPECT_EQ(message.cost, 0x0404);
  EXPECT_EQ(message.orig_net, 0x0505);
  EXPECT_EQ(message.dest_net, 0x0606);
  EXPECT_EQ(message.dest_zone, 0x0707);
  EXPECT_EQ(message.orig_zone, 0x0808);
  EXPECT_EQ(message.dest_point, 0x0909);
  EXPECT_EQ(message.orig_point, 0x0A0A);
  EXPECT_EQ(message.reply_to, 0x0B0B);
  EXPECT_EQ(message.attributes, 0x0C0C);
  EXPECT_EQ(message.next_reply, 0x0D0D);
}

TEST(WriteStoredMessageTest, NeverReplacesAMessageAndTakesTheNextFreeNumber) {
  testing::FakeFileSystem fs;
  fs.AddFile("C:\\NET\\5.MSG", "tosser's message");
  fs.AddFile("C:\\NET\\6.MSG", "another one");
  StoredMessageHeader header = HeaderFor(0, 0);
  TextChain body = TextChain::NewTextChain("text\r");

  // The number passed in is only where the search starts. Names 5 and 6 exist, so 7 is the first
  // that can be created, and the outcome reports the number really used. This matters when another
  // program stores mail after the highest number was looked up.
  StoredMessageOutcome outcome = WriteStoredMessage(fs, "C:\\NET\\", 5, header, body);

  EXPECT_EQ(outcome.status, Status::kWritten);
  EXPECT_EQ(outcome.number, 7);
  EXPECT_EQ(fs.Contents("C:\\NET\\5.MSG"), "tosser's message");
  EXPECT_EQ(fs.Contents("C:\\NET\\6.MSG"), "another one");
  EXPECT_EQ(testing::DecodeStoredMessage(fs.Contents("C:\\NET\\7.MSG")).body, "text\r");
}

TEST(WriteStoredMessageTest, GivesUpQuietlyAfterABoundedNumberOfTakenNames) {
  testing::FakeFileSystem fs;
  // Takes exactly as many names as there are attempts, starting with the first one tried, so every
  // attempt meets an existing file.
  for (int n = 1; n <= kStoredMessageAttempts; ++n)
    fs.AddFile("C:\\NET\\" + std::to_string(n) + ".MSG", "taken");
  StoredMessageHeader header = HeaderFor(0, 0);

  StoredMessageOutcome outcome =
      WriteStoredMessage(fs, "C:\\NET", 1, header, TextChain::NewTextChain());

  EXPECT_EQ(outcome.status, Status::kNotCreated);
  // The next number is free but must not be reached: the limit ends the search, not a lack of
  // names.
  EXPECT_FALSE(fs.Exists("C:\\NET\\" + std::to_string(kStoredMessageAttempts + 1) + ".MSG"));
  EXPECT_EQ(fs.List("C:\\NET").size(), static_cast<size_t>(kStoredMessageAttempts));
}

TEST(WriteStoredMessageTest, StopsAtTheLastSixteenBitNumber) {
  struct Case {
    const char* what;
    std::vector<int> taken;
    int first;
    Status status;
    int number;
  };
  // The number reported with kDirectoryFull is the one that could not be used. In the last row
  // 32767 is taken, the next step would be 32768, and the outcome is a full directory rather than
  // a file that was not created.
  const Case cases[] = {
      {"the last number is free", {}, 32767, Status::kWritten, 32767},
      {"the next number would pass it", {}, 32768, Status::kDirectoryFull, 32768},
      {"the last number is taken meanwhile", {32767}, 32767, Status::kDirectoryFull, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem fs;
    fs.AddDirectory("C:\\NET");
    for (int n : c.taken) fs.AddFile("C:\\NET\\" + std::to_string(n) + ".MSG", "taken");
    StoredMessageOutcome outcome =
        WriteStoredMessage(fs, "C:\\NET", c.first, HeaderFor(0, 0), TextChain::NewTextChain());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.number, c.number);
    // The comparison adds 1 to the count when a file was written and 0 otherwise.
    EXPECT_EQ(fs.List("C:\\NET").size(), c.taken.size() + (c.status == Status::kWritten));
    EXPECT_FALSE(fs.Exists("C:\\NET\\32768.MSG"));
    // 32768 forced into signed 16 bits becomes -32768, so that name must not appear either.
    EXPECT_FALSE(fs.Exists("C:\\NET\\-32768.MSG"));
  }
}

TEST(WriteStoredMessageTest, AFileThatCannotBeMadeIsSkippedWithItsErrorAndLeavesNothing) {
  struct Case {
    const char* what;
    const char* fail;  // journal prefix of the call that fails
    DosError error;
  };
  const Case cases[] = {
      {"the temporary file is refused", "create-new C:\\NET\\TLKPMAIL.TMP",
       DosError::kAccessDenied},
      {"the rename is refused", "rename-new C:\\NET\\TLKPMAIL.TMP", DosError::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem fs;
    fs.AddDirectory("C:\\NET");
    fs.FailNext(c.fail, c.error);
    StoredMessageOutcome outcome =
        WriteStoredMessage(fs, "C:\\NET", 3, HeaderFor(0, 0), TextChain::NewTextChain());
    EXPECT_EQ(outcome.status, Status::kNotCreated);
    EXPECT_EQ(outcome.number, 3);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(fs.List("C:\\NET").empty()) << "no temporary file is left";
    EXPECT_EQ(fs.open_files(), 0);
  }

  testing::FakeFileSystem fs;
  StoredMessageOutcome missing =
      WriteStoredMessage(fs, "C:\\NONE", 2, HeaderFor(0, 0), TextChain::NewTextChain());
  EXPECT_EQ(missing.status, Status::kNotCreated);
  EXPECT_EQ(missing.error, DosError::kPathNotFound);
}

TEST(WriteStoredMessageTest, TheMessageIsWrittenWholeAndDurableBeforeItGetsItsNumber) {
  testing::FakeFileSystem fs;
  fs.AddDirectory("C:\\NET");
  StoredMessageOutcome outcome = WriteStoredMessage(fs, "C:\\NET", 2, HeaderFor(0, 0),
                                                    TextChain::NewTextChain("text\r"));
  ASSERT_EQ(outcome.status, Status::kWritten);
  EXPECT_EQ(fs.journal(), (std::vector<std::string>{
                              "delete C:\\NET\\TLKPMAIL.TMP",
                              "create-new C:\\NET\\TLKPMAIL.TMP",
                              "sync C:\\NET\\TLKPMAIL.TMP",
                              "close C:\\NET\\TLKPMAIL.TMP",
                              "rename-new C:\\NET\\TLKPMAIL.TMP -> C:\\NET\\2.MSG",
                          }));
  EXPECT_EQ(fs.List("C:\\NET"), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(testing::DecodeStoredMessage(fs.Contents("C:\\NET\\2.MSG")).body, "text\r");
}

TEST(WriteStoredMessageTest, ALeftoverOfAKilledRunIsRemovedAndNeverSent) {
  testing::FakeFileSystem fs;
  // A run killed between creating and renaming its file left half a message.
  fs.AddFile("C:\\NET\\TLKPMAIL.TMP", std::string(100, 'x'));
  fs.AddFile("C:\\NET\\4.MSG", "tosser's message");
  StoredMessageOutcome outcome = WriteStoredMessage(fs, "C:\\NET", 5, HeaderFor(0, 0),
                                                    TextChain::NewTextChain("text\r"));
  ASSERT_EQ(outcome.status, Status::kWritten);
  EXPECT_EQ(fs.List("C:\\NET"), (std::vector<std::string>{"4.MSG", "5.MSG"}));
  EXPECT_EQ(fs.Contents("C:\\NET\\5.MSG").size(), 190u + 5u + 1u);
}

TEST(WriteStoredMessageDeathTest, AShortWriteLeavesNoPartOfTheMessageAndStopsWith101) {
  for (uint64_t free_bytes : {0, 100, 190, 195}) {
    SCOPED_TRACE(free_bytes);
    EXPECT_EXIT(
        {
          platform::ResetProcessStateForTesting();
          testing::FakeFileSystem fs;
          fs.AddDirectory("C:\\NET");
          fs.AddFile("C:\\NET\\1.MSG", "tosser's message");
          platform::InstallExitProcedure([&fs] {
            std::fprintf(stderr, "left: %zu files, 1.MSG %s\n", fs.List("C:\\NET").size(),
                         fs.Contents("C:\\NET\\1.MSG") == "tosser's message" ? "kept" : "lost");
          });
          fs.SetFreeBytes(free_bytes);
          WriteStoredMessage(fs, "C:\\NET", 2, HeaderFor(0, 0),
                             TextChain::NewTextChain("a netmail of some length\r"));
        },
        ::testing::ExitedWithCode(101),
        "Runtime error 101 at writing C:\\\\NET\\\\TLKPMAIL\\.TMP(.|\n)*left: 1 files, 1.MSG kept");
  }
}

TEST(WriteStoredMessageDeathTest, AFailedSyncOrCloseLeavesNoPartOfTheMessage) {
  struct Case {
    const char* fail;
    DosError error;
    int exit_code;
  };
  const Case cases[] = {
      {"sync C:\\NET\\TLKPMAIL.TMP", DosError::kGeneralFailure, 101},
      {"close C:\\NET\\TLKPMAIL.TMP", DosError::kGeneralFailure, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    EXPECT_EXIT(
        {
          platform::ResetProcessStateForTesting();
          testing::FakeFileSystem fs;
          fs.AddDirectory("C:\\NET");
          platform::InstallExitProcedure([&fs] {
            std::fprintf(stderr, "left: %zu files\n", fs.List("C:\\NET").size());
          });
          fs.FailNext(c.fail, c.error);
          WriteStoredMessage(fs, "C:\\NET", 2, HeaderFor(0, 0), TextChain::NewTextChain("x\r"));
        },
        ::testing::ExitedWithCode(c.exit_code), "TLKPMAIL\\.TMP(.|\n)*left: 0 files");
  }
}

}  // namespace
}  // namespace tk
