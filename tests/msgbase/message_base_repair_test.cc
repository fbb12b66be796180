// A post cut short at any point (a killed run) and the next post, which
// finds the torn tail under the lock and repairs it; tails that another
// program left, which are not touched; and the take-back of a failed write.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "msgbase/message_base.h"
#include "msgbase/message_base_reader.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/hudson_reader.h"

namespace tk {
namespace {

using platform::DosError;
using testing::DecodeHudsonBase;
using testing::FakeFileSystem;
using testing::HudsonBase;
using testing::HudsonFiles;

constexpr char kDir[] = "C:\\MSGS";
constexpr char kLogName[] = "C:\\TALLY.LOG";
enum Slot : size_t { kInfo, kIndex, kHeader, kRecipients, kText };

// The bytes of the five files, indexed like kHudsonFileNames.
using Files = std::array<std::string, 5>;

std::string NameOf(size_t slot) {
  return std::string(kDir) + "\\" + std::string(kHudsonFileNames[slot]);
}

Files FilesOf(const FakeFileSystem& fs) {
  Files files;
  for (size_t slot = 0; slot < files.size(); ++slot) files[slot] = fs.Contents(NameOf(slot));
  return files;
}

void Seed(FakeFileSystem& fs, const Files& files) {
  fs.AddDirectory(kDir);
  for (size_t slot = 0; slot < files.size(); ++slot) fs.AddFile(NameOf(slot), files[slot]);
}

HudsonBase Decode(const Files& files) {
  return DecodeHudsonBase(HudsonFiles{files[kInfo], files[kIndex], files[kHeader],
                                      files[kRecipients], files[kText]});
}

// `pieces` pieces, all full but the last.
TextChain Body(size_t pieces, char fill) {
  TextChain chain = TextChain::NewTextChain();
  for (size_t i = 1; i < pieces; ++i) chain.AppendText(std::string(255, fill));
  chain.AppendText("end\r");
  return chain;
}

MsgHdrRecord Notice(uint8_t board, std::string_view to) {
  MsgHdrRecord header;
  header.SetAttribute(0x08);
  header.SetBoard(board);
  header.SetRecipient(to);
  header.SetSender("Sysop Quorvane");
  header.SetSubject("A notice");
  return header;
}

void PutU16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// One run of the program on a disk: its log and its message base.
class ProgramRun {
 public:
  explicit ProgramRun(FakeFileSystem& fs) : fs_(fs) { log_.OpenActivityLog(kLogName, kLogName); }

  PostOutcome Post(MsgHdrRecord& header, const TextChain& chain) {
    base_.OpenMessageBase(kDir);
    EXPECT_TRUE(base_.LockMessageBase());
    PostOutcome outcome = base_.PostMessage(header, chain);
    base_.UnlockMessageBase();
    base_.CloseMessageBase();
    return outcome;
  }

  // The log's "! " lines, without their stamps.
  std::vector<std::string> FailureLines() const {
    std::vector<std::string> lines;
    std::string log = fs_.Contents(kLogName);
    size_t start = 0;
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = log.substr(start, end - start);
      if (line.starts_with("! ")) lines.push_back(line.substr(17));
    }
    return lines;
  }

  const MessageBase& base() const { return base_; }
  MessageBase& base() { return base_; }

 private:
  FakeFileSystem& fs_;
  testing::FakeClock clock_;
  RunClock run_clock_{clock_};
  ActivityLog log_{fs_, run_clock_};
  MessageBase base_{fs_, clock_, &log_};
};

struct Posted {
  uint8_t board;
  const char* to;
  size_t pieces;
  char fill;
};
// What the base holds before the post that is cut short, and that post.
const Posted kEarlier[] = {{3, "Anna Berg", 1, 'a'}, {5, "Ben Cole", 2, 'b'}, {5, "Cleo Dunn", 1, 'c'}};
const Posted kCut = {150, "Dora Eck", 3, 'd'};
const Posted kNext = {7, "Emil Fox", 2, 'e'};

void PostEach(FakeFileSystem& fs, std::span<const Posted> messages) {
  ProgramRun run(fs);
  for (const Posted& m : messages) {
    MsgHdrRecord header = Notice(m.board, m.to);
    ASSERT_EQ(run.Post(header, Body(m.pieces, m.fill)), PostOutcome::kPosted);
  }
}

// The files of a base that holds the first `count` of kEarlier.
Files EarlierMessages(size_t count) {
  FakeFileSystem fs;
  fs.AddDirectory(kDir);
  PostEach(fs, std::span<const Posted>(kEarlier).first(count));
  return FilesOf(fs);
}

Files ThreeMessages() { return EarlierMessages(3); }

// A base of one message with the headers and texts of three: a post cut
// after its text, before the index learnt of it.
Files HeadersAhead() {
  Files headers_ahead = EarlierMessages(1);
  headers_ahead[kHeader] = ThreeMessages()[kHeader];
  headers_ahead[kText] = ThreeMessages()[kText];
  return headers_ahead;
}

// The messages of a decoded base are `expected`, in order, numbered from 1,
// each with its whole text.
void ExpectMessages(const HudsonBase& base, const std::vector<Posted>& expected) {
  ASSERT_EQ(base.messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].to);
    const testing::HudsonMessage& m = base.messages[i];
    EXPECT_EQ(m.number, i + 1);
    EXPECT_EQ(m.to, expected[i].to);
    EXPECT_EQ(m.board, expected[i].board);
    EXPECT_EQ(m.pieces, Body(expected[i].pieces, expected[i].fill).pieces());
  }
}

class MessageBaseRepairTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetProcessStateForTesting(); }
  void TearDown() override { platform::ResetProcessStateForTesting(); }
};

// The disk at every point a post can be cut: before each of its writes,
// with half of each write done, and after the last.
struct CutPoint {
  std::string what;
  Files files;
  bool message_indexed;  ///< the cut came after the message's index record
};

std::vector<CutPoint> CutPointsOfOnePost(std::vector<std::string>& written) {
  FakeFileSystem fs;
  Seed(fs, ThreeMessages());
  std::vector<CutPoint> points;
  fs.ObserveWrites([&](const std::string& key, uint64_t position, std::span<const uint8_t> bytes) {
    size_t slot = 0;
    while (slot < kHudsonFileNames.size() && fs.Canonical(NameOf(slot)) != key) ++slot;
    if (slot == kHudsonFileNames.size()) return;  // the log
    const std::string file = key.substr(key.rfind('\\') + 1);
    written.push_back(file);
    const bool indexed = written.size() > 4;
    Files now = FilesOf(fs);
    points.push_back({"before writing " + file, now, indexed});
    // A kill does not tear the 406 bytes of MsgInfo.Bbs, which overwrite a
    // record in place; a short write there is taken back (tested below).
    if (file == "MSGINFO.BBS") return;
    std::string& half = now[slot];
    const size_t count = bytes.size() / 2;
    if (half.size() < position + count) half.resize(position + count, '\0');
    std::copy_n(bytes.begin(), count, half.begin() + static_cast<std::ptrdiff_t>(position));
    points.push_back({"half way through writing " + file, now, indexed});
  });
  PostEach(fs, std::span<const Posted>(&kCut, 1));
  fs.ObserveWrites(nullptr);
  points.push_back({"after the post", FilesOf(fs), true});
  return points;
}

TEST_F(MessageBaseRepairTest, APostCutAtAnyPointIsTakenBackOrCountedByTheNextPost) {
  std::vector<std::string> written;
  const std::vector<CutPoint> points = CutPointsOfOnePost(written);
  // The order the whole design rests on: the header first, the counters last.
  ASSERT_EQ(written, (std::vector<std::string>{"MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS",
                                                "MSGIDX.BBS", "MSGINFO.BBS"}));
  const Files sound_before = points.front().files;
  const Files sound_after = points.back().files;

  for (const CutPoint& point : points) {
    SCOPED_TRACE(point.what);
    std::vector<Posted> expected(std::begin(kEarlier), std::end(kEarlier));
    if (point.message_indexed) expected.push_back(kCut);

    // Cut there, the base reads through its index as before the message or
    // with the whole message.
    ExpectMessages(Decode(point.files), expected);

    // The next post repairs what the cut left, and logs it once.
    FakeFileSystem fs;
    Seed(fs, point.files);
    ProgramRun next_run(fs);
    MsgHdrRecord header = Notice(kNext.board, kNext.to);
    ASSERT_EQ(next_run.Post(header, Body(kNext.pieces, kNext.fill)), PostOutcome::kPosted);
    expected.push_back(kNext);
    EXPECT_EQ(header.MessageNumber(), expected.size());
    const HudsonBase after = Decode(FilesOf(fs));
    EXPECT_TRUE(after.Sound()) << after.Problems();
    ExpectMessages(after, expected);
    EXPECT_EQ(CheckMessageBase(ReadMessageBaseFiles(fs, kDir).contents),
              std::vector<std::string>{});

    const bool torn = point.files != sound_before && point.files != sound_after;
    const std::vector<std::string> repairs = next_run.FailureLines();
    ASSERT_EQ(repairs.size(), torn ? 1u : 0u);
    if (torn) {
      EXPECT_TRUE(repairs[0].starts_with(" TLKP Repaired the message base in C:\\MSGS\\: "))
          << repairs[0];
    }
  }
}

TEST_F(MessageBaseRepairTest, EachKindOfTornTailIsNamedInTheLogLine) {
  std::vector<std::string> written;
  const std::vector<CutPoint> points = CutPointsOfOnePost(written);
  auto at = [&](std::string_view what) {
    auto it = std::find_if(points.begin(), points.end(),
                           [&](const CutPoint& p) { return p.what == what; });
    EXPECT_NE(it, points.end()) << what;
    return it == points.end() ? Files{} : it->files;
  };
  Files partial_records = ThreeMessages();
  partial_records[kIndex] += "\x01\x02";
  partial_records[kHeader] += std::string(50, 'h');
  partial_records[kRecipients] += std::string(7, 'r');
  partial_records[kText] += std::string(100, 't');
  const Files one = EarlierMessages(1);
  const Files headers_ahead = HeadersAhead();
  Files recipients_ahead = headers_ahead;
  recipients_ahead[kRecipients] = ThreeMessages()[kRecipients];
  Files index_ahead = ThreeMessages();
  index_ahead[kInfo] = one[kInfo];
  Files counts_ahead = ThreeMessages();
  PutU16(counts_ahead[kInfo], 2, 4);
  PutU16(counts_ahead[kInfo], 4, 4);
  PutU16(counts_ahead[kInfo], 6 + 2 * 4, 3);  // board 5: Ben, Cleo and one more
  struct Case {
    const char* what;
    Files files;
    std::string repaired;
  };
  const Case cases[] = {
      {"header alone", at("before writing MSGTXT.BBS"),
       "took back message 4, which was not written whole"},
      {"header and part of the text", at("half way through writing MSGTXT.BBS"),
       "took back message 4, which was not written whole"},
      {"all but the index record", at("half way through writing MSGIDX.BBS"),
       "took back message 4, which was not written whole"},
      {"all but the counters", at("before writing MSGINFO.BBS"),
       "counted message 4, which MsgInfo.Bbs missed"},
      {"part of a header", at("half way through writing MSGHDR.BBS"),
       "cut 93 bytes of an unfinished record from MsgHdr.Bbs"},
      // A power loss keeps what the night synced: the files are synced one
      // after another, so several messages may be ahead in some of them.
      {"headers and texts of two messages past the index", headers_ahead,
       "took back messages 2 to 3, which were not written whole"},
      {"all but the index records of two messages", recipients_ahead,
       "took back messages 2 to 3, which were not written whole"},
      {"index records of two messages MsgInfo.Bbs does not count", index_ahead,
       "counted messages 2 to 3, which MsgInfo.Bbs missed"},
      // A write of MsgInfo.Bbs cut short by a failing disk.
      {"MsgInfo.Bbs counting one message more than the base holds", counts_ahead,
       "counted the messages again, as MsgInfo.Bbs gave 4 messages and the base holds 3 "
       "records"},
      {"parts of records in every file", partial_records,
       "cut 2 bytes of an unfinished record from MsgIdx.Bbs; "
       "cut 50 bytes of an unfinished record from MsgHdr.Bbs; "
       "cut 7 bytes of an unfinished record from MsgToIdx.Bbs; "
       "cut 100 bytes of an unfinished text block from MsgTxt.Bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    Seed(fs, c.files);
    ProgramRun next_run(fs);
    MsgHdrRecord header = Notice(kNext.board, kNext.to);
    ASSERT_EQ(next_run.Post(header, Body(kNext.pieces, kNext.fill)), PostOutcome::kPosted);
    EXPECT_EQ(next_run.FailureLines(), std::vector<std::string>{
                                       " TLKP Repaired the message base in C:\\MSGS\\: " +
                                       c.repaired});
    EXPECT_TRUE(Decode(FilesOf(fs)).Sound()) << Decode(FilesOf(fs)).Problems();
  }
}

// Tails this program's posts never leave are another writer's: the base is
// not touched, nothing is posted, and the reason names what is wrong.
TEST_F(MessageBaseRepairTest, ATailOfAnotherShapeIsLeftAloneAndNothingIsPosted) {
  const Files three = ThreeMessages();
  const std::string header3 = three[kHeader].substr(2 * 187);
  std::string numbered_5 = header3;
  PutU16(numbered_5, 0, 5);
  std::string beyond_text = header3;
  PutU16(beyond_text, 0, 4);
  PutU16(beyond_text, 8, 40);
  std::string header4 = header3;
  PutU16(header4, 0, 4);
  struct Case {
    const char* what;
    std::function<void(Files&)> change;
    std::string damage;
  };
  const Case cases[] = {
      {"an index record more than headers",
       [](Files& f) { f[kIndex] += std::string("\x04\x00\x05", 3); },
       "MsgIdx.Bbs holds 4 records, MsgHdr.Bbs 3, MsgToIdx.Bbs 3"},
      {"a recipient record without its header",
       [](Files& f) { f[kRecipients] += std::string(36, '\0'); },
       "MsgIdx.Bbs holds 3 records, MsgHdr.Bbs 3, MsgToIdx.Bbs 4"},
      {"two headers more than index records, numbered alike",
       [&](Files& f) { f[kHeader] += header4 + header4; },
       "MsgHdr.Bbs record 4 has no index record and is not an unfinished message 5"},
      {"an extra header of another number", [&](Files& f) { f[kHeader] += numbered_5; },
       "MsgHdr.Bbs record 3 has no index record and is not an unfinished message 4"},
      {"an extra header whose text lies past the file",
       [&](Files& f) { f[kHeader] += beyond_text; },
       "MsgHdr.Bbs record 3 has no index record and is not an unfinished message 4"},
      {"the counters behind an index whose numbers skip one",
       [](Files& f) {
         PutU16(f[kInfo], 2, 1);
         f[kIndex][3] = 7;
       },
       "message 2 of the index is not counted in MsgInfo.Bbs and is not whole"},
      {"a last message MsgInfo missed whose recipient record differs",
       [](Files& f) {
         PutU16(f[kInfo], 2, 2);
         f[kRecipients][2 * 36 + 1] = 'X';
       },
       "message 3 of the index is not counted in MsgInfo.Bbs and is not whole"},
      {"the last message's text cut inside a block",
       [](Files& f) { f[kText].resize(f[kText].size() - 10); },
       "MsgTxt.Bbs ends inside the text of message 3"},
      {"the last message's text cut by a whole block",
       [](Files& f) { f[kText].resize(f[kText].size() - 256); },
       "MsgTxt.Bbs ends inside the text of message 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = three;
    c.change(files);
    FakeFileSystem fs;
    Seed(fs, files);
    ProgramRun next_run(fs);
    MsgHdrRecord header = Notice(kNext.board, kNext.to);
    const MsgHdrRecord given = header;
    EXPECT_EQ(next_run.Post(header, Body(1, 'x')), PostOutcome::kBaseDamaged);
    EXPECT_EQ(next_run.base().damage(), "the message base in C:\\MSGS\\ does not hold together: " +
                                        c.damage + " (tlkutil msgbase shows the whole base)");
    EXPECT_EQ(FilesOf(fs), files);
    EXPECT_TRUE(std::equal(header.bytes().begin(), header.bytes().end(), given.bytes().begin()));
    EXPECT_EQ(next_run.FailureLines(), std::vector<std::string>{});
  }
}

// Other writers may leave things behind the last message that are theirs:
// the text an editor appended for a changed message, an index record
// marked deleted. They are kept, and the message goes behind them.
TEST_F(MessageBaseRepairTest, WhatOtherWritersLegitimatelyLeaveIsKept) {
  struct Case {
    const char* what;
    std::function<void(Files&)> change;
  };
  const Case cases[] = {
      {"an edited message's text at the end",
       [](Files& f) {
         // Message 2 now has its one block behind all the others.
         PutU16(f[kHeader], 187 + 8, static_cast<uint16_t>(f[kText].size() / 256));
         PutU16(f[kHeader], 187 + 10, 1);
         f[kText] += std::string(1, '\x05') + "edit!" + std::string(250, '\0');
       }},
      {"the last index record marked deleted",
       [](Files& f) {
         PutU16(f[kIndex], 2 * 3, 0xFFFF);
         f[kHeader][2 * 187 + 24] |= 0x01;
         PutU16(f[kInfo], 4, 2);
         PutU16(f[kInfo], 4 + 2 * 5, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = ThreeMessages();
    c.change(files);
    FakeFileSystem fs;
    Seed(fs, files);
    ProgramRun next_run(fs);
    MsgHdrRecord header = Notice(kNext.board, kNext.to);
    ASSERT_EQ(next_run.Post(header, Body(1, 'x')), PostOutcome::kPosted);
    EXPECT_EQ(header.MessageNumber(), 4);
    EXPECT_EQ(header.FirstTextBlock(), files[kText].size() / 256);
    const Files after = FilesOf(fs);
    for (size_t slot : {kIndex, kHeader, kRecipients, kText})
      EXPECT_EQ(after[slot].substr(0, files[slot].size()), files[slot]) << slot;
    EXPECT_EQ(next_run.FailureLines(), std::vector<std::string>{});
  }
}

// A write of a post that fails or comes up short, MsgInfo.Bbs's included,
// is taken back before the run-time stop: the base is byte for byte as
// before the message.
TEST_F(MessageBaseRepairTest, AFailedOrShortWriteLeavesTheBaseAsBefore) {
  for (size_t slot = 0; slot < kHudsonFileNames.size(); ++slot) {
    for (bool shortened : {false, true}) {
      FakeFileSystem fs;
      const std::string write = "write " + fs.Canonical(NameOf(slot));
      SCOPED_TRACE(write + (shortened ? " comes up short" : " fails"));
      Seed(fs, ThreeMessages());
      const Files before = FilesOf(fs);
      EXPECT_EXIT(
          {
            platform::InstallExitProcedure([&] {
              std::fprintf(stderr, "base %s\n", FilesOf(fs) == before ? "as before" : "changed");
            });
            testing::FakeClock clock;
            MessageBase base(fs, clock);
            base.OpenMessageBase(kDir);
            base.LockMessageBase();
            if (shortened) {
              // Half a record: of MsgInfo.Bbs, the new total and highest.
              fs.ShortenNextWrite(write, kHudsonRecordSizes[slot] / 2);
            } else {
              fs.FailNext(write, DosError::kAccessDenied);
            }
            MsgHdrRecord header = Notice(kCut.board, kCut.to);
            (void)base.PostMessage(header, Body(kCut.pieces, kCut.fill));
          },
          ::testing::ExitedWithCode(platform::kRuntimeWriteError),
          "Runtime error 101 at writing C:\\\\MSGS\\\\" + std::string(kHudsonFileNames[slot]) +
              ".\nbase as before\n");
    }
  }
}

}  // namespace
}  // namespace tk

namespace tk {
namespace {

// The run's look at the base before its pass mends what a fault left, with
// nothing to post; a base in step, or none at all, is left as it is, and
// one another program holds locked is left for the first post.
TEST_F(MessageBaseRepairTest, TheLookBeforeThePassMendsTheBaseWithNothingToPost) {
  Files ahead = ThreeMessages();
  PutU16(ahead[kInfo], 2, 4);
  PutU16(ahead[kInfo], 4, 4);
  const Files one = EarlierMessages(1);
  const Files headers_ahead = HeadersAhead();
  struct Case {
    const char* what;
    Files files;
    size_t messages;  // what a reader finds after the look
    bool repaired;
  };
  const Case cases[] = {
      {"a base in step", ThreeMessages(), 3, false},
      {"MsgInfo.Bbs counting a message more", ahead, 3, true},
      {"two headers past the index", headers_ahead, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFileSystem fs;
    Seed(fs, c.files);
    ProgramRun next_run(fs);
    next_run.base().RepairMessageBase(kDir);
    next_run.base().CloseMessageBase();
    const HudsonBase after = Decode(FilesOf(fs));
    EXPECT_TRUE(after.Sound()) << after.Problems();
    EXPECT_EQ(after.messages.size(), c.messages);
    EXPECT_EQ(FilesOf(fs) == c.files, !c.repaired);
    EXPECT_EQ(next_run.FailureLines().size(), c.repaired ? 1u : 0u);
  }

  // Locked by a node: left for the first post, which waits for the lock.
  FakeFileSystem locked;
  Seed(locked, ahead);
  locked.HoldLockElsewhere(std::string(kDir) + "\\MSGINFO.BBS", hudson_layout::kLockOffset,
                           hudson_layout::kLockLength);
  ProgramRun held(locked);
  held.base().RepairMessageBase(kDir);
  held.base().CloseMessageBase();
  EXPECT_EQ(FilesOf(locked), ahead);

  // No base at all: none is made before a message needs one.
  FakeFileSystem empty;
  empty.AddDirectory(kDir);
  ProgramRun nothing(empty);
  nothing.base().RepairMessageBase(kDir);
  EXPECT_TRUE(empty.List(kDir).empty());
}

// What was posted behind a mark of the base's end, by sender; nothing is
// known behind a mark the base no longer ends at as it did.
TEST_F(MessageBaseRepairTest, TheRecipientsBehindAMarkAreThoseOfTheSender) {
  FakeFileSystem fs;
  Seed(fs, ThreeMessages());
  ProgramRun run(fs);
  run.base().OpenMessageBase(kDir);
  const MessageBase::EndMark end = *run.base().End();
  EXPECT_EQ(end.records, 3u);
  EXPECT_EQ(end.last_number, 3u);
  auto behind_first = run.base().RecipientsSince({1, 1}, "Sysop Quorvane");
  ASSERT_TRUE(behind_first.has_value());
  EXPECT_EQ(*behind_first, (std::vector<std::string>{"Ben Cole", "Cleo Dunn"}));
  EXPECT_EQ(run.base().RecipientsSince({1, 1}, "Someone Else"), std::vector<std::string>{});
  EXPECT_EQ(run.base().RecipientsSince(end, "Sysop Quorvane"), std::vector<std::string>{});
  // Packed or renumbered since, or cut: what lies behind is unknown.
  EXPECT_EQ(run.base().RecipientsSince({1, 7}, "Sysop Quorvane"), std::nullopt);
  EXPECT_EQ(run.base().RecipientsSince({4, 4}, "Sysop Quorvane"), std::nullopt);
  run.base().CloseMessageBase();
}

}  // namespace
}  // namespace tk
