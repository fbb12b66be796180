#include "msgbase/message_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/hudson_reader.h"

namespace tk {
namespace {

using platform::DosError;
using testing::DecodeHudsonBase;
using testing::HudsonBase;
using testing::HudsonFilesFrom;

// The journal and the lock helpers use these upper-case canonical names, even when the stored file
// is spelled in another case.
constexpr char kDir[] = "C:\\MSGS";
constexpr char kInfoName[] = "C:\\MSGS\\MSGINFO.BBS";
constexpr char kUnlockName[] = "C:\\MSGS\\MBUNLOCK.NOW";

// Bytes of a MsgInfo record written out by hand, so seeded bases do not
// depend on the writer's encoder.
std::string InfoBytes(uint16_t lowest, uint16_t highest, uint16_t total,
                      std::vector<std::pair<int, uint16_t>> boards = {}) {
  // The size is three 2-byte counters plus 200 board counters of 2 bytes: 6 + 400 = 406.
  std::string bytes(406, '\0');
  auto put = [&](size_t at, uint16_t value) {
    // Values are stored low byte first: 300 becomes 2C 01.
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
  };
  put(0, lowest);
  put(2, highest);
  put(4, total);
  // Boards count from 1, so board 1 lands at offset 6 and board 200 at 404, the last two bytes of
  // the record.
  for (auto [board, count] : boards) put(4 + 2 * static_cast<size_t>(board), count);
  return bytes;
}

// A body of `pieces` pieces whose last piece holds 10 characters.
TextChain Body(size_t pieces) {
  TextChain chain = TextChain::NewTextChain("Hello Anna,\r");
  std::string filler;
  // A full piece holds 255 characters, so two pieces mean 255 + 10 = 265. For one piece the
  // 12-character greeting is already past the target of 10, the loop does not run, and the body is
  // just that greeting.
  for (size_t i = 0; chain.Joined().size() < (pieces - 1) * 255 + 10; ++i) {
    std::string line = "line " + std::to_string(i) + " of the notice\r";
    size_t missing = (pieces - 1) * 255 + 10 - chain.Joined().size();
    chain.AppendText(line.substr(0, missing));
  }
  return chain;
}

MsgHdrRecord Notice(uint8_t board = 5, std::string_view to = "Anna Berg") {
  MsgHdrRecord header;
  // Clearing comes before the setters so that each field not set here is zero. The message number,
  // text blocks, date and time are left for PostMessage to fill in.
  MessageBase::ClearMessageHeader(header);
  header.SetAttribute(0x09);
  header.SetBoard(board);
  header.SetRecipient(to);
  header.SetSender("Sysop Quorvane");
  header.SetSubject("Your access was upgraded");
  return header;
}

class MessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    // The directory has to exist first: opening a base in a missing one ends the program with
    // error 3.
    fs.AddDirectory(kDir);
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  // One notice the way the user notices post it.
  PostOutcome PostOne(MsgHdrRecord& header, const TextChain& chain,
                      std::string_view directory = kDir) {
    base.OpenMessageBase(directory);
    // This is an EXPECT because an ASSERT returns without a value and cannot be used in a function
    // that returns one. A failed lock is therefore reported, but the posting still goes ahead.
    EXPECT_TRUE(base.LockMessageBase());
    PostOutcome outcome = base.PostMessage(header, chain);
    base.UnlockMessageBase();
    base.CloseMessageBase();
    return outcome;
  }

  // Reads the stored files and not the state of `base`, so a call made after closing sees what
  // another program would find.
  HudsonBase Decoded() { return DecodeHudsonBase(HudsonFilesFrom(fs, kDir)); }

  // Snapshots the five files in a fixed order, so that comparing two results shows a change in any
  // of them.
  std::vector<std::string> AllFiles() {
    std::vector<std::string> contents;
    for (auto name : kHudsonFileNames)
      contents.push_back(fs.Contents(std::string(kDir) + "\\" + std::string(name)));
    return contents;
  }

  int JournalCount(std::string_view line) {
    // Whole lines are compared, so the text must match a journal entry exactly, including the
    // offset and length of a lock.
    return static_cast<int>(std::count(fs.journal().begin(), fs.journal().end(), line));
  }

  // `base` keeps using `fs` and `clock`, so it is declared after them and destroyed before them.
  testing::FakeFileSystem fs;
  testing::FakeClock clock;
  MessageBase base{fs, clock};
};

TEST_F(MessageBaseTest, AnEmptyDirectoryGetsAllFiveFilesAndTheFirstMessageIsNumberOne) {
  base.OpenMessageBase(kDir);
  for (auto name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    EXPECT_TRUE(fs.Exists(std::string(kDir) + "\\" + name)) << name;
  // A new base starts with a complete record of zero counters, not with an empty file.
  EXPECT_EQ(fs.Contents(kInfoName), std::string(406, '\0'));
  // The five files stay open from OpenMessageBase until CloseMessageBase, not just during a
  // posting.
  EXPECT_EQ(fs.open_files(), 5);

  MsgHdrRecord header = Notice(5);
  // Two pieces are 265 characters, which must fill blocks 0 and 1.
  TextChain body = Body(2);
  ASSERT_TRUE(base.LockMessageBase());
  ASSERT_EQ(base.PostMessage(header, body), PostOutcome::kPosted);
  base.UnlockMessageBase();
  base.CloseMessageBase();
  EXPECT_EQ(fs.open_files(), 0);

  HudsonBase decoded = Decoded();
  ASSERT_TRUE(decoded.Sound()) << decoded.Problems();
  EXPECT_EQ(decoded.lowest, 1);
  EXPECT_EQ(decoded.highest, 1);
  EXPECT_EQ(decoded.total, 1);
  EXPECT_EQ(decoded.active[5], 1);
  ASSERT_EQ(decoded.messages.size(), 1u);
  const testing::HudsonMessage& m = decoded.messages[0];
  EXPECT_EQ(m.number, 1);
  EXPECT_EQ(m.board, 5);
  EXPECT_EQ(m.attribute, 0x09);
  // These bytes stay zero from ClearMessageHeader: neither the setters used here nor the posting
  // may touch them.
  EXPECT_EQ(m.further_fields, std::string(19, '\0'));
  EXPECT_EQ(m.first_block, 0);
  EXPECT_EQ(m.block_count, 2);
  // Time and date are the fake clock's starting moment, which this test leaves unchanged.
  EXPECT_EQ(m.time, "09:05");
  EXPECT_EQ(m.date, "02-03-96");
  EXPECT_EQ(m.to, "Anna Berg");
  EXPECT_EQ(m.from, "Sysop Quorvane");
  EXPECT_EQ(m.subject, "Your access was upgraded");
  // The name is stored twice, in the header and in the recipient file, and both copies have to
  // agree.
  EXPECT_EQ(m.recipient, "Anna Berg");
  EXPECT_TRUE(m.header_texts_zero_padded);
  EXPECT_TRUE(m.recipient_zero_padded);
  EXPECT_TRUE(m.blocks_zero_padded);
  EXPECT_EQ(m.pieces, body.pieces());

  // The caller's header now describes the message just written.
  EXPECT_EQ(header.MessageNumber(), 1);
  // PostMessage fills in the header it was given, so a caller learns the number and text position
  // without reading the files again.
  EXPECT_EQ(header.FirstTextBlock(), 0);
  EXPECT_EQ(header.TextBlockCount(), 2);
  EXPECT_EQ(header.PostingDate(), "02-03-96");
  EXPECT_EQ(header.PostingTime(), "09:05");
}

TEST_F(MessageBaseTest, TheDirectoryGetsABackslashOnlyWhenLongerThanThreeCharacters) {
  fs.AddDirectory("C:\\RA");
  // Names without a root resolve against this directory, which makes the cases without an added
  // backslash visible in the opened paths.
  fs.SetCurrentDirectory("C:\\RA");
  struct Case {
    std::string given;
    std::string directory;
    std::string opened_prefix;  // the canonical name the files are opened under
  };
  // The limit is the length alone. "MSG" has three characters and gets no backslash, so it becomes
  // a prefix of the file name: C:\RA\MSGMSGINFO.BBS. "C:" stays relative to the drive's current
  // directory, while "C:\\" is a root that already ends in a backslash.
  const Case cases[] = {
      {"C:\\MSGS", "C:\\MSGS\\", "C:\\MSGS\\"},
      {"C:\\MSGS\\", "C:\\MSGS\\", "C:\\MSGS\\"},
      {"C:", "C:", "C:\\RA\\"},
      {"C:\\", "C:\\", "C:\\"},
      {"", "", "C:\\RA\\"},
      {"MSG", "MSG", "C:\\RA\\MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    fs.ClearJournal();
    // Each case needs its own object or a closed one, because opening an open base is ignored.
    MessageBase cycle(fs, clock);
    cycle.OpenMessageBase(c.given);
    EXPECT_EQ(cycle.directory(), c.directory);
    cycle.CloseMessageBase();
    std::vector<std::string> opened, expected;
    for (const std::string& line : fs.journal())
      if (line.starts_with("open ")) opened.push_back(line.substr(5));
    for (auto name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
      expected.push_back(c.opened_prefix + name);
    // Comparing the lists in sequence checks the order of opening as well as the names.
    EXPECT_EQ(opened, expected);
    EXPECT_TRUE(fs.Exists(expected.back()));
  }
}

TEST_F(MessageBaseTest, ExistingFilesAreOpenedUnderTheirOwnNamesAndKeptWhole) {
  // Together the five files form a base with one message on board 3: one 3-byte index record, one
  // 187-byte header, one 36-byte recipient and one 256-byte text block.
  fs.AddFile("C:\\MSGS\\msginfo.bbs", InfoBytes(1, 1, 1, {{3, 1}}));
  fs.AddFile("C:\\MSGS\\MsgIdx.Bbs", std::string("\x01\x00\x03", 3));
  fs.AddFile("C:\\MSGS\\msghdr.bbs", std::string(187, '\0'));
  fs.AddFile("C:\\MSGS\\msgtoidx.bbs", std::string(36, '\0'));
  fs.AddFile("C:\\MSGS\\msgtxt.bbs", std::string(256, 'x'));
  auto before = AllFiles();

  base.OpenMessageBase(kDir);
  base.CloseMessageBase();

  EXPECT_EQ(AllFiles(), before);
  // A lookup by the upper-case name finds the file, yet its stored spelling must survive.
  EXPECT_EQ(fs.StoredName(kInfoName), "msginfo.bbs");
  EXPECT_EQ(JournalCount("create-new C:\\MSGS\\MSGINFO.BBS"), 0);
  EXPECT_EQ(base.info().highest, 1);
  // `info().active` counts from 0, so board 3 is at index 2. The decoder's `active` is indexed by
  // the board number itself.
  EXPECT_EQ(base.info().active[2], 1);
}

TEST_F(MessageBaseTest, ASecondOpenWhileOpenChangesNothing) {
  fs.AddDirectory("D:\\OTHER");
  base.OpenMessageBase(kDir);
  fs.ClearJournal();
  base.OpenMessageBase("D:\\OTHER");
  // The empty journal shows that the second call returns before it touches a file; the first
  // directory stays in use.
  EXPECT_TRUE(fs.journal().empty());
  EXPECT_EQ(base.directory(), "C:\\MSGS\\");
  EXPECT_EQ(fs.open_files(), 5);
  EXPECT_FALSE(fs.Exists("D:\\OTHER\\MSGINFO.BBS"));
}

TEST_F(MessageBaseTest, TheCountersGrowInTheirOrderAndLowestIsSetWhenZeroOrFirst) {
  constexpr uint16_t kDeleted = 0xFFFF;
  struct Case {
    const char* what;
    std::string info;
    std::vector<uint16_t> indexed;  // numbers of the index records there
    uint16_t lowest, highest, total, board_count;
  };
  const Case cases[] = {
      {"empty base", InfoBytes(0, 0, 0), {}, 1, 1, 1, 1},
      {"lowest kept", InfoBytes(3, 10, 5, {{5, 2}}), {3, 4, 8, 9, 10}, 3, 11, 6, 3},
      // Another program posted message 1 into an empty base and left the
      // lowest number at 0: message 1 stays the lowest.
      {"lowest 0 after another's first post", InfoBytes(0, 1, 1, {{5, 1}}), {1}, 1, 2, 2, 2},
      {"lowest 0, deleted ones skipped", InfoBytes(0, 10, 2, {{5, 2}}),
       {kDeleted, 0, 7, kDeleted, 10}, 7, 11, 3, 3},
      {"lowest 0, only deleted ones indexed", InfoBytes(0, 10, 2, {{5, 2}}), {kDeleted, kDeleted},
       11, 11, 3, 3},
      {"total 0 with old numbers", InfoBytes(4, 10, 0), {}, 11, 11, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddFile(kInfoName, c.info);
    std::string index, headers, recipients;
    for (uint16_t number : c.indexed) {
      index += std::string{static_cast<char>(number & 0xFF), static_cast<char>(number >> 8), 5};
      std::string header(187, '\0');
      header[0] = index[index.size() - 3];
      header[1] = index[index.size() - 2];
      header[24] = number == kDeleted ? 0x01 : 0x00;
      header[26] = 5;
      headers += header;
      recipients += std::string(36, '\0');
    }
    disk.AddFile("C:\\MSGS\\MSGIDX.BBS", index);
    disk.AddFile("C:\\MSGS\\MSGHDR.BBS", headers);
    disk.AddFile("C:\\MSGS\\MSGTOIDX.BBS", recipients);
    MessageBase seeded(disk, clock);
    MsgHdrRecord header = Notice(5);
    seeded.OpenMessageBase(kDir);
    ASSERT_TRUE(seeded.LockMessageBase());
    ASSERT_EQ(seeded.PostMessage(header, Body(1)), PostOutcome::kPosted);
    seeded.CloseMessageBase();
    HudsonBase decoded = DecodeHudsonBase(HudsonFilesFrom(disk, kDir));
    EXPECT_TRUE(decoded.structure_problems.empty()) << decoded.Problems();
    EXPECT_EQ(decoded.lowest, c.lowest);
    EXPECT_EQ(decoded.highest, c.highest);
    EXPECT_EQ(decoded.total, c.total);
    EXPECT_EQ(decoded.active[5], c.board_count);
    EXPECT_EQ(header.MessageNumber(), c.highest);
  }
}

TEST_F(MessageBaseTest, TheMessageGoesBehindTheTextAndIndexAlreadyThere) {
  // 40 messages whose text fills 100 blocks; the text file also ends in 17
  // bytes that no whole block holds (a writer that stopped half way).
  std::string index, headers, recipients;
  for (int i = 0; i < 40; ++i) {
    index += std::string("\0\0\x01", 3);
    // The low byte of the number is enough because the numbers stop at 40; the third byte of each
    // index record is board 1.
    index[index.size() - 3] = static_cast<char>(i + 1);
    std::string header(187, '\0');
    header[0] = static_cast<char>(i + 1);
    header[26] = 1;
    headers += header;
    recipients += std::string(36, '\0');
  }
  const std::string old_text(100 * 256, 't');
  fs.AddFile(kInfoName, InfoBytes(1, 40, 40, {{1, 40}}));
  fs.AddFile("C:\\MSGS\\MSGIDX.BBS", index);
  fs.AddFile("C:\\MSGS\\MSGHDR.BBS", headers);
  fs.AddFile("C:\\MSGS\\MSGTOIDX.BBS", recipients);
  // The 17 stray bytes begin at 100 * 256 = 25600, which is where the next whole block belongs.
  fs.AddFile("C:\\MSGS\\MSGTXT.BBS", old_text + std::string(17, 'p'));

  MsgHdrRecord header = Notice(7);
  TextChain body = Body(3);
  ASSERT_EQ(PostOne(header, body), PostOutcome::kPosted);

  EXPECT_EQ(header.FirstTextBlock(), 100);
  EXPECT_EQ(header.TextBlockCount(), 3);
  // The new text starts at block 100 and overwrites the stray bytes: 103 * 256 = 26368. Appending
  // at the end of the file would have given 17 more and shifted each new block off its boundary.
  EXPECT_EQ(fs.Contents("C:\\MSGS\\MSGTXT.BBS").size(), 103u * 256);
  EXPECT_EQ(fs.Contents("C:\\MSGS\\MSGTXT.BBS").substr(0, old_text.size()), old_text);
  // The old records must remain an unchanged prefix, as the new ones may only follow them.
  EXPECT_EQ(fs.Contents("C:\\MSGS\\MSGIDX.BBS").substr(0, index.size()), index);
  EXPECT_EQ(fs.Contents("C:\\MSGS\\MSGHDR.BBS").substr(0, headers.size()), headers);
  HudsonBase decoded = Decoded();
  // Full soundness is not expected, since the seeded headers claim none of the 100 old text
  // blocks.
  ASSERT_TRUE(decoded.structure_problems.empty()) << decoded.Problems();
  ASSERT_EQ(decoded.messages.size(), 41u);
  const testing::HudsonMessage& m = decoded.messages[40];
  EXPECT_EQ(m.record, 40u);
  EXPECT_EQ(m.number, 41);
  // The number is stored in the index as well as in the header, and the two must match for the
  // same record position.
  EXPECT_EQ(m.index_number, 41);
  EXPECT_EQ(m.index_board, 7);
  EXPECT_EQ(m.pieces, body.pieces());
  EXPECT_EQ(decoded.active[7], 1);
  EXPECT_EQ(decoded.total, 41);
}

// The run keeps the base open from notice to notice. Another program may put
// new files under the names meanwhile (a packer renames its output over the
// old files): the next post must lock and write the files the names lead to.
TEST_F(MessageBaseTest, FilesReplacedWhileTheBaseStaysOpenAreOpenedAndLockedAnew) {
  struct Case {
    const char* what;
    std::vector<std::string_view> replaced;
    int opens_of_info;  // opens of MsgInfo.Bbs in the second post
  };
  const Case cases[] = {
      {"nothing replaced", {}, 0},
      {"every file rewritten by a packer", {kHudsonFileNames.begin(), kHudsonFileNames.end()}, 1},
      {"only the text file", {"MsgTxt.Bbs"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory(kDir);
    MessageBase kept(disk, clock);
    kept.OpenMessageBase(kDir);
    MsgHdrRecord first = Notice(5, "Anna Berg");
    ASSERT_TRUE(kept.LockMessageBase());
    ASSERT_EQ(kept.PostMessage(first, Body(2)), PostOutcome::kPosted);
    kept.UnlockMessageBase();
    for (std::string_view name : c.replaced) {
      const std::string file = std::string(kDir) + "\\" + std::string(name);
      disk.AddFile(file, disk.Contents(file));
    }
    disk.ClearJournal();

    MsgHdrRecord second = Notice(5, "Bo Lind");
    ASSERT_TRUE(kept.LockMessageBase());
    ASSERT_EQ(kept.PostMessage(second, Body(1)), PostOutcome::kPosted);
    kept.UnlockMessageBase();
    EXPECT_EQ(std::count(disk.journal().begin(), disk.journal().end(),
                         "open C:\\MSGS\\MSGINFO.BBS"),
              c.opens_of_info);
    EXPECT_EQ(disk.journal().back(), "unlock C:\\MSGS\\MSGINFO.BBS 407+1");
    kept.CloseMessageBase();
    const HudsonBase written = DecodeHudsonBase(HudsonFilesFrom(disk, kDir));
    EXPECT_TRUE(written.Sound()) << written.Problems();
    ASSERT_EQ(written.messages.size(), 2u);
    EXPECT_EQ(written.messages[1].number, 2);
    EXPECT_EQ(written.messages[1].to, "Bo Lind");
  }
}

TEST_F(MessageBaseTest, CountersChangedByAnotherNodeSinceOpeningAreUsed) {
  base.OpenMessageBase(kDir);
  {
    // Another node posts message 7 between our open and our lock.
    auto other = fs.Open(kInfoName, platform::OpenAccess::kReadWrite);
    ASSERT_TRUE(other.ok());
    std::string info = InfoBytes(7, 7, 1, {{5, 1}});
    ASSERT_EQ(
        other.value->Write({reinterpret_cast<const uint8_t*>(info.data()), info.size()}).value,
        406u);
    auto append = [&](std::string_view name, std::vector<uint8_t> bytes) {
      auto file = fs.Open(std::string(kDir) + "\\" + std::string(name),
                          platform::OpenAccess::kReadWrite);
      ASSERT_EQ(file.value->Write(bytes).value, bytes.size());
    };
    MsgHdrRecord seven = Notice(5, "Al");
    seven.SetMessageNumber(7);
    seven.SetTextBlockCount(1);
    append("MSGHDR.BBS", {seven.bytes().begin(), seven.bytes().end()});
    append("MSGTXT.BBS", std::vector<uint8_t>(256, 0));
    const auto to = EncodeRecipientRecord("Al");
    append("MSGTOIDX.BBS", {to.begin(), to.end()});
    append("MSGIDX.BBS", {7, 0, 5});
  }
  ASSERT_TRUE(base.LockMessageBase());
  MsgHdrRecord header = Notice(5);
  ASSERT_EQ(base.PostMessage(header, Body(1)), PostOutcome::kPosted);
  base.CloseMessageBase();
  EXPECT_EQ(header.MessageNumber(), 8);
  EXPECT_EQ(fs.Contents("C:\\MSGS\\MSGIDX.BBS").size(), 6u);
  EXPECT_EQ(fs.Contents("C:\\MSGS\\MSGHDR.BBS").size(), 2u * 187);
  EXPECT_EQ(base.info().total, 2);
  EXPECT_EQ(base.info().active[4], 2);
  EXPECT_EQ(base.info().lowest, 7);
}

TEST_F(MessageBaseTest, PostingDateAndTimeAreTwoDigitFields) {
  struct Case {
    uint16_t year, month, day, hour, minute, second;
    const char* date;
    const char* time;
  };
  // The year is cut to its last two digits, so 2000 gives 00 and 2005 gives 05. Seconds are
  // dropped without rounding: 23:59:59 gives 23:59.
  const Case cases[] = {
      {1996, 2, 3, 9, 5, 7, "02-03-96", "09:05"},
      {2005, 2, 3, 9, 5, 7, "02-03-05", "09:05"},
      {1999, 12, 31, 23, 59, 59, "12-31-99", "23:59"},
      {2000, 1, 1, 0, 0, 0, "01-01-00", "00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // The clock is set before posting because the date and time are stamped then, not when the
    // header is made.
    clock.Set(c.year, c.month, c.day, c.hour, c.minute, c.second);
    MsgHdrRecord header = Notice();
    ASSERT_EQ(PostOne(header, Body(1)), PostOutcome::kPosted);
    // The message is copied because the decoded base is a temporary that is gone after this
    // statement. The last message is the one just posted, as the cases add to the same base.
    const testing::HudsonMessage m = Decoded().messages.back();
    EXPECT_EQ(m.date, c.date);
    EXPECT_EQ(m.time, c.time);
    EXPECT_TRUE(m.header_texts_zero_padded);
  }
}

TEST_F(MessageBaseTest, TheRecipientRecordHoldsTheHeadersNameCutTo35) {
  const std::string name35(35, 'N');
  struct Case {
    std::string given, stored;
  };
  // The second name has 39 characters and loses its last four; the others fit and are stored as
  // given.
  const Case cases[] = {{name35, name35}, {name35 + "TAIL", name35}, {"Al", "Al"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    MsgHdrRecord header = Notice(5, c.given);
    ASSERT_EQ(PostOne(header, Body(1)), PostOutcome::kPosted);
    std::string records = fs.Contents("C:\\MSGS\\MSGTOIDX.BBS");
    // A record is one length byte and 35 bytes for the name, 36 in all. The newest one is at the
    // end of the file.
    std::string record = records.substr(records.size() - 36);
    EXPECT_EQ(static_cast<uint8_t>(record[0]), c.stored.size());
    EXPECT_EQ(record.substr(1, c.stored.size()), c.stored);
    // "Al" is stored as length 2, two letters and 33 zero bytes, so nothing of an earlier name can
    // show behind it.
    EXPECT_EQ(record.substr(1 + c.stored.size()), std::string(35 - c.stored.size(), '\0'));
    EXPECT_EQ(Decoded().messages.back().to, c.stored);
  }
  EXPECT_TRUE(Decoded().Sound()) << Decoded().Problems();
}

TEST_F(MessageBaseTest, HeaderTextSettersLeaveNoStaleBytesBehindAShorterValue) {
  MsgHdrRecord header = Notice();
  // The long values come first, so a setter that copied only the new characters would leave old
  // letters behind "Hi".
  header.SetSubject(std::string(72, 'S'));
  header.SetSubject("Hi");
  header.SetRecipient(std::string(40, 'R'));
  EXPECT_EQ(header.Subject(), "Hi");
  EXPECT_EQ(header.Recipient(), std::string(35, 'R'));
  auto bytes = header.bytes();
  // The subject's length byte is at offset 114 and "Hi" takes 115 and 116, so everything from 117
  // to the end must be zero.
  EXPECT_TRUE(std::all_of(bytes.begin() + 114 + 3, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(MessageBaseTest, ARegionHeldThroughoutTimesOutAfter273TicksWithOneUnlockRequest) {
  fs.AddFile(kUnlockName, "left by someone");
  base.OpenMessageBase(kDir);
  fs.HoldLockElsewhere(kInfoName, 407, 1);
  auto before = AllFiles();
  fs.ClearJournal();
  clock.ticks = 5000;
  // Only the sleeps move the time on, so a wait that spun instead of
  // sleeping would never end, and each tick has exactly one attempt.
  clock.ticks_per_call = 0;

  EXPECT_FALSE(base.LockMessageBase());

  EXPECT_FALSE(base.lock_held());
  EXPECT_EQ(clock.ticks, 5000u + 273);
  EXPECT_EQ(clock.tick_sleeps, 273);
  EXPECT_EQ(JournalCount("lock C:\\MSGS\\MSGINFO.BBS 407+1"), 274);
  EXPECT_EQ(JournalCount("create C:\\MSGS\\MBUNLOCK.NOW"), 1);
  EXPECT_EQ(fs.Contents(kUnlockName), "");
  EXPECT_EQ(AllFiles(), before);

  // Each wait asks once again.
  fs.ClearJournal();
  EXPECT_FALSE(base.LockMessageBase());
  EXPECT_EQ(JournalCount("create C:\\MSGS\\MBUNLOCK.NOW"), 1);
  base.CloseMessageBase();
  EXPECT_EQ(JournalCount("unlock C:\\MSGS\\MSGINFO.BBS 407+1"), 0);
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(MessageBaseTest, AWaitStartedJustBeforeMidnightEndsWhenTheTicksRestart) {
  base.OpenMessageBase(kDir);
  fs.HoldLockElsewhere(kInfoName, 407, 1);
  fs.ClearJournal();
  // Five ticks remain before the counter restarts at 0. A deadline of start + 273 would then lie
  // beyond any value the counter reaches.
  clock.ticks = clock.ticks_per_day - 5;

  EXPECT_FALSE(base.LockMessageBase());
  // The wait ends as soon as the ticks fall below their starting value, so it may be far shorter
  // than 273 ticks.
  EXPECT_LE(JournalCount("lock C:\\MSGS\\MSGINFO.BBS 407+1"), 5);
  EXPECT_LT(clock.ticks, 5u);
}

// Lets go of the region after a number of tick reads, as a holder that saw
// the unlock request would.
class ReleasingClock : public testing::FakeClock {
 public:
  ReleasingClock(testing::FakeFileSystem& fs, int reads) : fs_(fs), reads_(reads) {}
  uint32_t BiosTicks() override {
    // The test for exactly 0 lets go once; later reads take the count below zero. Releasing before
    // the tick is returned means that the next attempt already finds the region free.
    if (--reads_ == 0) fs_.ReleaseLockElsewhere(kInfoName);
    return FakeClock::BiosTicks();
  }

 private:
  testing::FakeFileSystem& fs_;
  int reads_;
};

TEST_F(MessageBaseTest, ALockReleasedDuringTheWaitIsTakenAndHeldUntilUnlock) {
  ReleasingClock releasing(fs, 20);
  MessageBase waiting(fs, releasing);
  waiting.OpenMessageBase(kDir);
  fs.HoldLockElsewhere(kInfoName, 407, 1);
  fs.ClearJournal();

  EXPECT_TRUE(waiting.LockMessageBase());
  EXPECT_TRUE(waiting.lock_held());
  EXPECT_EQ(JournalCount("create C:\\MSGS\\MBUNLOCK.NOW"), 1);
  // Nineteen attempts are refused, and the one that follows the 20th tick read succeeds and ends
  // the loop.
  EXPECT_EQ(JournalCount("lock C:\\MSGS\\MSGINFO.BBS 407+1"), 20);

  // Held: asked again, it answers at once without asking the system.
  fs.ClearJournal();
  EXPECT_TRUE(waiting.LockMessageBase());
  // A held lock is remembered, so locking is not counted: a single UnlockMessageBase releases it
  // however often it was requested.
  EXPECT_TRUE(fs.journal().empty());

  // Another program cannot take it now.
  auto other = fs.Open(kInfoName, platform::OpenAccess::kReadWrite);
  EXPECT_EQ(other.value->LockRange(407, 1), DosError::kLockViolation);
  waiting.UnlockMessageBase();
  EXPECT_FALSE(waiting.lock_held());
  // The same handle that was refused above succeeds now, which shows that the region was really
  // released and not just the flag cleared.
  EXPECT_EQ(other.value->LockRange(407, 1), DosError::kNone);
}

TEST_F(MessageBaseTest, ASystemWithoutLockingWritesWithoutALockAndNeverUnlocks) {
  base.OpenMessageBase(kDir);
  // Any error other than a lock violation would do for telling the cases apart; here error 1
  // stands for a system that offers no locking.
  fs.FailLocksWith(kInfoName, static_cast<DosError>(1));
  fs.ClearJournal();

  EXPECT_TRUE(base.LockMessageBase());
  // A true result means that writing may go ahead, not that a lock exists. Callers who need to
  // know must ask lock_held().
  EXPECT_FALSE(base.lock_held());
  // One attempt is enough: waiting cannot help here, so there is neither a retry nor an unlock
  // request.
  EXPECT_EQ(JournalCount("lock C:\\MSGS\\MSGINFO.BBS 407+1"), 1);
  MsgHdrRecord header = Notice();
  EXPECT_EQ(base.PostMessage(header, Body(1)), PostOutcome::kPosted);
  base.UnlockMessageBase();
  base.CloseMessageBase();

  EXPECT_FALSE(fs.Exists(kUnlockName));
  // Neither unlocking nor closing may release a region that was never locked.
  for (const std::string& line : fs.journal()) EXPECT_FALSE(line.starts_with("unlock")) << line;
  EXPECT_TRUE(Decoded().Sound());
}

TEST_F(MessageBaseTest, ClosingReleasesTheLockFirstThenClosesTheFilesInOrder) {
  base.OpenMessageBase(kDir);
  ASSERT_TRUE(base.LockMessageBase());
  fs.ClearJournal();
  base.CloseMessageBase();
  // The region is released through the MsgInfo handle, so that has to happen while the file is
  // still open.
  EXPECT_EQ(fs.journal(), (std::vector<std::string>{
                              "unlock C:\\MSGS\\MSGINFO.BBS 407+1",
                              "close C:\\MSGS\\MSGINFO.BBS",
                              "close C:\\MSGS\\MSGIDX.BBS",
                              "close C:\\MSGS\\MSGHDR.BBS",
                              "close C:\\MSGS\\MSGTOIDX.BBS",
                              "close C:\\MSGS\\MSGTXT.BBS",
                          }));
  EXPECT_FALSE(base.lock_held());
  EXPECT_FALSE(base.is_open());
  fs.ClearJournal();
  // Closing twice, or unlocking a closed base, makes no file call, so cleanup code may run both
  // without checking the state.
  base.CloseMessageBase();
  base.UnlockMessageBase();
  EXPECT_TRUE(fs.journal().empty());
}

TEST_F(MessageBaseTest, ManyOpenCloseCyclesNumberTheMessagesOnAndKeepTheBaseSound) {
  for (int i = 1; i <= 30; ++i) {
    // Boards 1 to 3 take turns and the bodies have one to four pieces, so records of varying text
    // length follow one another.
    MsgHdrRecord header = Notice(static_cast<uint8_t>(i % 3 + 1));
    ASSERT_EQ(PostOne(header, Body(static_cast<size_t>(i % 4 + 1))), PostOutcome::kPosted);
    // The numbers run on although each cycle closes the base, because the highest number is read
    // back from the file.
    EXPECT_EQ(header.MessageNumber(), i);
  }
  HudsonBase decoded = Decoded();
  ASSERT_TRUE(decoded.Sound()) << decoded.Problems();
  EXPECT_EQ(decoded.messages.size(), 30u);
  EXPECT_EQ(decoded.active[1] + decoded.active[2] + decoded.active[3], 30);
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(MessageBaseTest, AMessageThatCannotBeStoredSoundlyWritesNothing) {
  struct Case {
    const char* what;
    uint8_t board;
    uint16_t highest;
    size_t text_blocks;
    size_t pieces;
    PostOutcome outcome;
  };
  // Numbers and block positions are 16 bits wide. With 65535 blocks used, only block 65535 is
  // free: one piece fits, two would need block 65536. A highest number of 65534 still allows
  // 65535, after which none is left. The last case breaks all three limits, so its outcome shows
  // that the board is tested first.
  const Case cases[] = {
      {"board 0", 0, 10, 0, 1, PostOutcome::kBoardOutOfRange},
      {"board 201", 201, 10, 0, 1, PostOutcome::kBoardOutOfRange},
      {"board 255", 255, 10, 0, 1, PostOutcome::kBoardOutOfRange},
      {"board 1", 1, 10, 0, 1, PostOutcome::kPosted},
      {"board 200", 200, 10, 0, 1, PostOutcome::kPosted},
      {"last number in use", 5, 65535, 0, 1, PostOutcome::kMessageNumbersExhausted},
      {"last number still free", 5, 65534, 0, 1, PostOutcome::kPosted},
      {"last block free, one piece", 5, 10, 65535, 1, PostOutcome::kPosted},
      {"last block free, two pieces", 5, 10, 65535, 2, PostOutcome::kTextBlocksExhausted},
      {"all blocks used", 5, 10, 65536, 1, PostOutcome::kTextBlocksExhausted},
      {"board checked first", 0, 65535, 65536, 1, PostOutcome::kBoardOutOfRange},
  };
  // This is 16 MB, built once; each case takes a prefix of it, up to 65536 blocks.
  const std::string big_text(65536 * 256, '\0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddFile(kInfoName, InfoBytes(1, c.highest, 1, {{5, 1}}));
    disk.AddFile("C:\\MSGS\\MSGTXT.BBS", std::string_view(big_text).substr(0, c.text_blocks * 256));
    // The snapshot is taken before opening, and it compares contents only: a file that opening
    // creates empty counts as unchanged.
    std::vector<std::string> before;
    for (auto name : kHudsonFileNames)
      before.push_back(disk.Contents(std::string(kDir) + "\\" + std::string(name)));
    MessageBase limited(disk, clock);
    limited.OpenMessageBase(kDir);
    ASSERT_TRUE(limited.LockMessageBase());
    MsgHdrRecord header = Notice(c.board);
    // A copy is kept because PostMessage writes into `header`, and a refused message must leave
    // the caller's record as it was.
    const MsgHdrRecord given = header;
    EXPECT_EQ(limited.PostMessage(header, Body(c.pieces)), c.outcome);
    limited.CloseMessageBase();
    std::vector<std::string> after;
    for (auto name : kHudsonFileNames)
      after.push_back(disk.Contents(std::string(kDir) + "\\" + std::string(name)));
    if (c.outcome == PostOutcome::kPosted) {
      EXPECT_EQ(header.MessageNumber(), c.highest + 1);
      EXPECT_EQ(header.FirstTextBlock(), c.text_blocks);
      EXPECT_NE(after, before);
    } else {
      // All limits are checked before the first write, so a refusal needs nothing taken back.
      EXPECT_EQ(after, before);
      EXPECT_TRUE(std::equal(header.bytes().begin(), header.bytes().end(), given.bytes().begin()));
      EXPECT_FALSE(PostOutcomeReason(c.outcome, c.board).empty());
    }
  }
}

TEST(PostOutcomeReasonTest, NamesTheReasonAndTheBoard) {
  // An empty text stands for success, so a caller can print any text that is not empty.
  EXPECT_EQ(PostOutcomeReason(PostOutcome::kPosted, 5), "");
  EXPECT_EQ(PostOutcomeReason(PostOutcome::kBoardOutOfRange, 201),
            "message board 201 is outside 1 to 200");
  // Only the key detail is checked here, which leaves the rest of the wording free to change.
  EXPECT_NE(PostOutcomeReason(PostOutcome::kMessageNumbersExhausted, 5).find("65535"),
            std::string::npos);
  EXPECT_NE(PostOutcomeReason(PostOutcome::kTextBlocksExhausted, 5).find("MsgTxt.Bbs"),
            std::string::npos);
}

TEST_F(MessageBaseTest, TheUnlockRequestGoesWhereTheFilesAreEvenForALongDirectory) {
  // The directory has 94 characters and parts longer than eight. Cutting it would put the request
  // where the holder of the lock does not look.
  const std::string long_dir = "C:\\" + std::string(40, 'A') + "\\" + std::string(50, 'B');
  fs.AddDirectory(long_dir);
  base.OpenMessageBase(long_dir);
  EXPECT_EQ(base.directory(), long_dir + "\\");
  fs.HoldLockElsewhere(long_dir + "\\MSGINFO.BBS", 407, 1);
  EXPECT_FALSE(base.LockMessageBase());
  EXPECT_TRUE(fs.Exists(long_dir + "\\MBUNLOCK.NOW"));
}

// Death tests: the exit procedure installed before the base's runs after
// it, so it sees what the base's own procedure left behind.
class MessageBaseExitTest : public MessageBaseTest {
 protected:
  void ReportStateAtExit() {
    // Exit procedures run last in, first out. Call this before OpenMessageBase; installed later,
    // it would run first and still see five open files.
    platform::InstallExitProcedure([this] {
      bool unlocked = std::find(fs.journal().begin(), fs.journal().end(),
                                "unlock C:\\MSGS\\MSGINFO.BBS 407+1") != fs.journal().end();
      std::fprintf(stderr, "open files %d, unlocked %s\n", fs.open_files(),
                   unlocked ? "yes" : "no");
    });
  }
};

TEST_F(MessageBaseExitTest, EveryWayOutClosesTheBaseAndReleasesTheLock) {
  EXPECT_EXIT(
      {
        ReportStateAtExit();
        base.OpenMessageBase(kDir);
        base.LockMessageBase();
        platform::EndProgram(0);
      },
      ::testing::ExitedWithCode(0), "open files 0, unlocked yes");
  EXPECT_EXIT(
      {
        ReportStateAtExit();
        base.OpenMessageBase(kDir);
        base.LockMessageBase();
        fs.SetFreeBytes(100);
        MsgHdrRecord header = Notice();
        (void)base.PostMessage(header, Body(1));
      },
      ::testing::ExitedWithCode(101),
      "Runtime error 101 at writing C:\\\\MSGS\\\\MsgHdr.Bbs.\nopen files 0, unlocked yes");
}

// A message whose writing fails part-way is taken back before the stop, so
// the base holds whole records of whole messages only.
TEST_F(MessageBaseExitTest, AFailedWriteTakesTheMessageBackBeforeTheStop) {
  // The injected error is access denied, but a failed write ends with exit code 101 whatever the
  // cause.
  struct Failure {
    const char* write;
    int exit_code;
  };
  // Failing each file in turn covers the different amounts that have already been written and must
  // be removed again.
  for (const Failure& failure : {Failure{"write C:\\MSGS\\MSGTXT.BBS", 101},
                                 Failure{"write C:\\MSGS\\MSGIDX.BBS", 101},
                                 Failure{"write C:\\MSGS\\MSGHDR.BBS", 101},
                                 Failure{"write C:\\MSGS\\MSGTOIDX.BBS", 101}}) {
    SCOPED_TRACE(failure.write);
    EXPECT_EXIT(
        {
          platform::InstallExitProcedure([this] {
            // The decoding happens inside the exit procedure, since the child's files are gone
            // once it has ended.
            HudsonBase decoded = Decoded();
            // The first message has two blocks and the second would add three. Any text left over
            // from the second would show as more than 2 blocks.
            std::fprintf(stderr, "messages %zu, blocks %zu, %s\n", decoded.messages.size(),
                         decoded.text_blocks, decoded.Sound() ? "sound" : "broken");
          });
          base.OpenMessageBase(kDir);
          base.LockMessageBase();
          MsgHdrRecord first = Notice();
          (void)base.PostMessage(first, Body(2));
          fs.FailNext(failure.write, DosError::kAccessDenied);
          MsgHdrRecord second = Notice();
          (void)base.PostMessage(second, Body(3));
        },
        ::testing::ExitedWithCode(failure.exit_code), "messages 1, blocks 2, sound");
  }
}

TEST_F(MessageBaseExitTest, FilesThatCannotBeOpenedStopWithTheirErrorAndCloseTheRest) {
  // Opening fails at the third file, so MsgInfo and MsgIdx are already open and have to be closed
  // on the way out. No lock was requested yet, hence "unlocked no".
  EXPECT_EXIT(
      {
        ReportStateAtExit();
        fs.FailNext("open C:\\MSGS\\MSGHDR.BBS", DosError::kAccessDenied);
        base.OpenMessageBase(kDir);
      },
      ::testing::ExitedWithCode(5),
      "Runtime error 5 at opening C:\\\\MSGS\\\\MsgHdr.Bbs.\nopen files 0, unlocked no");
  // Error 3 is a missing path: the base creates missing files but not the directory that holds
  // them.
  EXPECT_EXIT(base.OpenMessageBase("C:\\NOWHERE"), ::testing::ExitedWithCode(3),
              "Runtime error 3 at opening C:\\\\NOWHERE\\\\MsgInfo.Bbs.");
  // Being refused the lock is an ordinary result, but failing to create the unlock request is
  // fatal and ends the program with that error.
  EXPECT_EXIT(
      {
        base.OpenMessageBase(kDir);
        fs.HoldLockElsewhere(kInfoName, 407, 1);
        fs.FailNext("create C:\\MSGS\\MBUNLOCK.NOW", DosError::kAccessDenied);
        base.LockMessageBase();
      },
      ::testing::ExitedWithCode(5), "Runtime error 5 at creating C:\\\\MSGS\\\\MbUnLock.Now.");
}

// A Ctrl-C or SIGTERM while another node holds the base ends the wait and
// the program at once; the base was not written, and is closed on the way out.
TEST_F(MessageBaseExitTest, AStopRequestedDuringTheLockWaitEndsTheProgram) {
  class StoppingClock : public testing::FakeClock {
   public:
    void SleepOneTick() override {
      FakeClock::SleepOneTick();
      if (tick_sleeps == 3) platform::RequestStop();
    }
  } stopping;
  EXPECT_EXIT(
      {
        ReportStateAtExit();
        MessageBase waiting(fs, stopping);
        waiting.OpenMessageBase(kDir);
        fs.HoldLockElsewhere(kInfoName, 407, 1);
        waiting.LockMessageBase();
        std::fprintf(stderr, "the wait went on\n");
      },
      ::testing::ExitedWithCode(platform::kBreakExitCode), "^open files 0, unlocked no\n$");
}

TEST_F(MessageBaseExitTest, TheExitProcedureOfAGoneBaseDoesNothing) {
  // The inner block destroys the base before the program ends, and its destructor closes the
  // files. The exit procedure from OpenMessageBase is still installed and must not use the
  // destroyed object; exit code 7 passing through unchanged shows that it did no harm.
  EXPECT_EXIT(
      {
        {
          MessageBase gone(fs, clock);
          gone.OpenMessageBase(kDir);
          gone.LockMessageBase();
        }
        std::fprintf(stderr, "open files %d\n", fs.open_files());
        platform::EndProgram(7);
      },
      ::testing::ExitedWithCode(7), "open files 0");
}

}  // namespace
}  // namespace tk
