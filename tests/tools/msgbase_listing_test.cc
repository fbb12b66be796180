#include "tools/tlkutil/msgbase_listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "platform/process_exit.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;

constexpr char kDir[] = "C:\\RA\\MSGBASE";

std::string FileOf(std::string_view name) { return std::string(kDir) + "\\" + std::string(name); }

// Goes through a full open, lock, post, unlock and close for one message, so successive calls
// append to the same base. The ASSERT macros need a void function, and a failure returns from Post
// alone, not from the calling test.
void Post(MessageBase& base, uint8_t board, std::string_view to, std::string_view subject,
          std::string_view text) {
  MsgHdrRecord header;
  MessageBase::ClearMessageHeader(header);
  // The listing shows this attribute as the flag P.
  header.SetAttribute(0x08);
  header.SetBoard(board);
  header.SetRecipient(to);
  header.SetSender("Sysop Tallyman");
  header.SetSubject(subject);
  TextChain chain = TextChain::NewTextChain();
  // Appends the text in pieces of at most 200 characters. The 305 characters of the third message
  // go in as 200 and 105; an empty text appends nothing.
  for (size_t at = 0; at < text.size(); at += 200) chain.AppendText(text.substr(at, 200));
  base.OpenMessageBase(kDir);
  ASSERT_TRUE(base.LockMessageBase());
  ASSERT_EQ(base.PostMessage(header, chain), PostOutcome::kPosted);
  base.UnlockMessageBase();
  base.CloseMessageBase();
}

// Three notices written the way tallykeeper posts them: private, on boards
// 1 and 4, the last one two blocks long.
void WriteBase(ToolHarness& h) {
  h.fs.AddDirectory(kDir);
  // Supplies the date and time of the posted messages, listed as 02-03-96 and 06:09 without the
  // seconds.
  h.clock.Set(1996, 2, 3, 6, 9, 5);
  MessageBase base(h.fs, h.clock);
  Post(base, 1, "Anna Berg", "Welcome to our BBS", "Hello Anna,\r\rwelcome!\r");
  // The LF between the two CRs is there on purpose: the show test expects it to vanish, leaving
  // one empty line between the greeting and the wish.
  Post(base, 4, "Bo Lind", "Happy birthday!", "Hello Bo,\r\n\rhappy birthday!\r");
  // 300 characters plus "\rend\r" make 305, more than one 256-byte block can hold, so this message
  // needs two.
  Post(base, 1, "Cy Holm", "Thank you for calling", std::string(300, 'x') + "\rend\r");
}

// Replaces bytes at `offset` of a base file.
void Poke(ToolHarness& h, std::string_view name, size_t offset, std::string_view bytes) {
  // Replaces as many bytes as it is given, so the file keeps its length as long as the range lies
  // inside it. Bytes that include zeros must come as a string with an explicit length, since a
  // plain literal would end at the first zero.
  std::string contents = h.fs.Contents(FileOf(name));
  contents.replace(offset, bytes.size(), bytes);
  h.fs.AddFile(FileOf(name), contents);
}

class MsgbaseListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This state belongs to the process and not to the harness, so a new harness alone would not
    // clear it between tests.
    platform::ResetProcessStateForTesting();
    WriteBase(h);
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  int Msgbase(Arguments arguments) { return RunMsgbaseCommand(arguments, h.context); }

  ToolHarness h;
};

TEST_F(MsgbaseListingTest, ListsASoundBaseAndSaysSo) {
  ASSERT_EQ(Msgbase({kDir}), kExitOk) << h.out.str() << h.err.str();
  // The whole output is compared, column widths included. The three messages take 1 + 1 + 2 = 4
  // text blocks.
  EXPECT_EQ(h.out.str(),
            "#  Board  Date      Time   From            To         Subject                Flags\n"
            "1      1  02-03-96  06:09  Sysop Tallyman  Anna Berg  Welcome to our BBS     P\n"
            "2      4  02-03-96  06:09  Sysop Tallyman  Bo Lind    Happy birthday!        P\n"
            "3      1  02-03-96  06:09  Sysop Tallyman  Cy Holm    Thank you for calling  P\n"
            "\n"
            "The base is sound: 3 message records, 4 text blocks.\n");
  EXPECT_EQ(h.err.str(), "");
}

TEST_F(MsgbaseListingTest, ListsOneBoard) {
  // The filter goes by board number; Bo Lind's message is the one posted on board 4.
  ASSERT_EQ(Msgbase({kDir, "--board", "4"}), kExitOk);
  EXPECT_NE(h.out.str().find("Bo Lind"), std::string::npos);
  EXPECT_EQ(h.out.str().find("Anna Berg"), std::string::npos);
}

TEST_F(MsgbaseListingTest, ShowsOneMessageWithItsTextAcrossBlocks) {
  // --show takes the message number, which starts at 1 here, while records count from 0, so
  // message 3 is record 2. "blocks 2 + 2" means first block 2 and a length of 2, as the earlier
  // messages use blocks 0 and 1. The run of 300 characters must come out unbroken across the block
  // boundary.
  ASSERT_EQ(Msgbase({kDir, "--show", "3"}), kExitOk) << h.err.str();
  EXPECT_EQ(h.out.str(),
            "Message: 3 (record 2)\n"
            "Board:   1\n"
            "Date:    02-03-96 06:09\n"
            "From:    Sysop Tallyman\n"
            "To:      Cy Holm\n"
            "Subject: Thank you for calling\n"
            "Flags:   P\n"
            "Text:    blocks 2 + 2\n"
            "\n" +
                std::string(300, 'x') + "\nend\n");
  h.ClearOutput();
  ASSERT_EQ(Msgbase({kDir, "--show", "2"}), kExitOk);
  EXPECT_NE(h.out.str().find("\n\nHello Bo,\n\nhappy birthday!\n"), std::string::npos)
      << h.out.str();
}

TEST_F(MsgbaseListingTest, ADamagedBaseIsListedAndItsProblemsNamed) {
  struct Damage {
    std::string what;
    std::function<void(ToolHarness&)> apply;
    std::string problem;
  };
  const std::vector<Damage> damages = {
      {"a header record cut off",
       [](ToolHarness& t) {
         std::string hdr = t.fs.Contents(FileOf("MsgHdr.Bbs"));
         t.fs.AddFile(FileOf("MsgHdr.Bbs"), hdr.substr(0, hdr.size() - 187));
       },
       "the record counts differ: MsgIdx.Bbs 3, MsgHdr.Bbs 2, MsgToIdx.Bbs 3"},
      {"text past the end of MsgTxt.Bbs",
       [](ToolHarness& t) {
         std::string txt = t.fs.Contents(FileOf("MsgTxt.Bbs"));
         t.fs.AddFile(FileOf("MsgTxt.Bbs"), txt.substr(0, 3 * 256));
       },
       "message 3 (record 2) has text blocks 2 to 4 (exclusive), but MsgTxt.Bbs holds 3 blocks"},
      {"a wrong total",
       [](ToolHarness& t) { Poke(t, "MsgInfo.Bbs", 4, std::string("\x05\x00", 2)); },
       "MsgInfo.Bbs counts 5 messages, the base holds 3 not marked deleted"},
      {"a wrong board count",
       [](ToolHarness& t) { Poke(t, "MsgInfo.Bbs", 4 + 2 * 4, std::string("\x00\x00", 2)); },
       "MsgInfo.Bbs counts 0 active messages on board 4, the base holds 1"},
      {"a recipient record of someone else",
       [](ToolHarness& t) { Poke(t, "MsgToIdx.Bbs", 36 + 1, "Xo"); },
       "message 2 (record 1) is to 'Bo Lind', but its MsgToIdx.Bbs record names 'Xo Lind'"},
      {"two messages sharing a text block",
       [](ToolHarness& t) { Poke(t, "MsgHdr.Bbs", 2 * 187 + 8, std::string("\x01\x00", 2)); },
       "message 3 (record 2) has text blocks 1 to 3 (exclusive), which overlap the text blocks "
       "1 to 2 (exclusive) of message 2 (record 1)"},
      {"a text running into the next message's",
       [](ToolHarness& t) { Poke(t, "MsgHdr.Bbs", 187 + 10, std::string("\x02\x00", 2)); },
       "message 3 (record 2) has text blocks 2 to 4 (exclusive), which overlap the text blocks "
       "1 to 3 (exclusive) of message 2 (record 1)"},
      {"an index record of a message without a header",
       [](ToolHarness& t) { Poke(t, "MsgIdx.Bbs", 3, std::string("\x09\x00", 2)); },
       "MsgIdx.Bbs record 1 names message 9, which has no header in MsgHdr.Bbs"},
      {"headers out of number order",
       [](ToolHarness& t) {
         for (auto [name, size] : {std::pair<std::string_view, size_t>{"MsgHdr.Bbs", 187},
                                   {"MsgIdx.Bbs", 3},
                                   {"MsgToIdx.Bbs", 36}}) {
           std::string bytes = t.fs.Contents(FileOf(name));
           t.fs.AddFile(FileOf(name),
                        bytes.substr(size, size) + bytes.substr(0, size) + bytes.substr(2 * size));
         }
       },
       "message 1 (record 1) comes after message 2 (record 0): the headers are out of number "
       "order"},
      {"a torn text file",
       [](ToolHarness& t) {
         t.fs.AddFile(FileOf("MsgTxt.Bbs"), t.fs.Contents(FileOf("MsgTxt.Bbs")) + "xyz");
       },
       "MsgTxt.Bbs is 1027 bytes long, not a whole number of 256-byte records"},
      {"a missing index",
       [](ToolHarness& t) { t.fs.Delete(FileOf("MsgIdx.Bbs")); },
       "MsgIdx.Bbs is missing"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    ToolHarness damaged;
    WriteBase(damaged);
    damage.apply(damaged);
    EXPECT_EQ(RunMsgbaseCommand({kDir}, damaged.context), kExitFindings);
    const std::string out = damaged.out.str();
    EXPECT_NE(out.find("\nThe message base has "), std::string::npos) << out;
    EXPECT_NE(out.find("  - " + damage.problem + "\n"), std::string::npos) << out;
  }
}

// A BBS deletes a message by marking its header, writing number 0xFFFF into
// its index record and "* Deleted *" into its recipient record; the header
// and the text stay until the base is packed.
TEST_F(MsgbaseListingTest, AMessageDeletedAsTheBbsDoesItIsNoProblem) {
  Poke(h, "MsgHdr.Bbs", 187 + 24, "\x09");
  Poke(h, "MsgIdx.Bbs", 3, "\xff\xff");
  Poke(h, "MsgToIdx.Bbs", 36, std::string("\x0b* Deleted *") + std::string(24, '\0'));
  Poke(h, "MsgInfo.Bbs", 4, std::string("\x02\x00", 2));
  Poke(h, "MsgInfo.Bbs", 4 + 2 * 4, std::string("\x00\x00", 2));
  EXPECT_EQ(Msgbase({kDir}), kExitOk) << h.out.str();
  EXPECT_NE(h.out.str().find("The base is sound: 3 message records, 4 text blocks."),
            std::string::npos)
      << h.out.str();
}

TEST_F(MsgbaseListingTest, AnEmptyDirectoryIsAnEmptyBase) {
  h.fs.AddDirectory("C:\\EMPTY");
  // A directory without base files counts as success, unlike a missing directory, which the next
  // test expects to be refused.
  EXPECT_EQ(Msgbase({"C:\\EMPTY"}), kExitOk);
  EXPECT_EQ(h.out.str(), "No message base files in C:\\EMPTY yet: the base is empty.\n");
}

TEST_F(MsgbaseListingTest, RefusesBadUsageAndUnknownMessages) {
  struct Case {
    Arguments arguments;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, kExitUsage, "tlkutil msgbase: the message base directory DIR is missing\n"
                       "Try 'tlkutil msgbase --help'.\n"},
      {{kDir, "--board", "201"}, kExitUsage,
       "tlkutil msgbase: --board wants a board number from 1 to 200, "
       "not '201'\nTry 'tlkutil msgbase --help'.\n"},
      {{kDir, "--show"}, kExitUsage,
       "tlkutil msgbase: --show needs a number\nTry 'tlkutil msgbase --help'.\n"},
      {{kDir, "--show", "x1"}, kExitUsage,
       "tlkutil msgbase: --show wants a message number from 0 to 65535, "
       "not 'x1'\nTry 'tlkutil msgbase --help'.\n"},
      {{kDir, "--show", "9"}, kExitBadInput,
       "tlkutil msgbase: no message number 9 in C:\\RA\\MSGBASE\n"},
      {{"C:\\NONE"}, kExitCannotRead,
       "tlkutil msgbase: cannot find C:\\NONE: file not found (DOS error 2)\n"},
      {{kDir + std::string("\\MSGINFO.BBS")}, kExitCannotRead,
       "tlkutil msgbase: C:\\RA\\MSGBASE\\MSGINFO.BBS is not a directory\n"},
      {{kDir, "C:\\OTHER"}, kExitUsage, "tlkutil msgbase: only one DIR may be given\n"
                                        "Try 'tlkutil msgbase --help'.\n"},
  };
  for (const Case& c : cases) {
    h.ClearOutput();
    EXPECT_EQ(Msgbase(c.arguments), c.exit_code) << c.message;
    EXPECT_EQ(h.err.str(), c.message);
  }
}

}  // namespace
}  // namespace tk::tlkutil
