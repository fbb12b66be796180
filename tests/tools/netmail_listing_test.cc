#include "tools/tlkutil/netmail_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgid_counter.h"
#include "msgbase/stored_netmail.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;

constexpr char kDir[] = "C:\\NETMAIL";

// Gives a message from 2:280/1 to 2:280/5.3. The origin point is left unset and is listed as .0,
// while the destination point 3 leads to the "TOPT 3" control line. The three attributes combine
// to 0x0181.
StoredMessageHeader Header(std::string_view to) {
  StoredMessageHeader header;
  header.from_name = "TallyKp";
  header.to_name = std::string(to);
  header.subject = "Hana Reed logged on to your BBS!";
  header.orig_zone = header.dest_zone = 2;
  header.orig_net = header.dest_net = 280;
  header.orig_node = 1;
  header.dest_node = 5;
  header.dest_point = 3;
  header.attributes = kMsgPrivate | kMsgKillSent | kMsgLocal;
  return header;
}

// Stored messages as tallykeeper writes them, numbered `numbers`.
void WriteMessages(ToolHarness& h, std::initializer_list<int> numbers) {
  h.fs.AddDirectory(kDir);
  h.clock.Set(1996, 2, 3, 6, 9, 5);
  // One counter serves all messages of a call, and it is made after the clock is set because it is
  // built on that clock.
  MsgIdCounter msgid(h.clock);
  for (int number : numbers) {
    StoredMessageHeader header = Header("Sysop " + std::to_string(number));
    // The body starts as the control lines made from the header, so the visible text has to be
    // appended after this call.
    TextChain body = AddControlLines(header, msgid, h.clock);
    body.AppendText("A new user called.\r");
    ASSERT_EQ(WriteStoredMessage(h.fs, kDir, number, header, body).status,
              StoredMessageOutcome::Status::kWritten);
  }
}

TEST(NetmailListingTest, ListsHeaderFieldsAndControlLinesInNumberOrder) {
  ToolHarness h;
  // Written out of order, and with 10 beside 2, because sorting the names as text would put 10.MSG
  // before 2.MSG.
  WriteMessages(h, {10, 2, 0});
  h.fs.AddFile("C:\\NETMAIL\\README.TXT", "not a message");
  ASSERT_EQ(RunNetmailCommand({kDir}, h.context), kExitOk) << h.err.str();
  const std::string out = h.out.str();
  EXPECT_LT(out.find("0.MSG\n"), out.find("2.MSG\n"));
  EXPECT_LT(out.find("2.MSG\n"), out.find("10.MSG\n"));
  EXPECT_EQ(out.find("README"), std::string::npos);
  EXPECT_NE(out.find("0.MSG\n"
                     "  From:       TallyKp, 2:280/1.0\n"
                     "  To:         Sysop 0, 2:280/5.3\n"
                     "  Subject:    Hana Reed logged on to your BBS!\n"
                     "  Date:       03 Feb 96  06:09:05\n"
                     "  Attributes: 0x0181 (private kill/sent local)\n"
                     "  Times read: 0, cost: 0, reply to: 0, next reply: 0\n"
                     "  Control lines:\n"
                     "    INTL 2:280/5 2:280/1\n"
                     "    TOPT 3\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    MSGID: 2:280/1 "), std::string::npos);
  EXPECT_EQ(out.find("A new user called."), std::string::npos);  // text only with --text
}

TEST(NetmailListingTest, TextShowsTheBodyAndOddFilesAreDescribed) {
  ToolHarness h;
  WriteMessages(h, {1});
  // The lower-case extension must still be picked up, and a file too short for a header is
  // described in the listing without failing the command.
  h.fs.AddFile("C:\\NETMAIL\\7.msg", "short");
  ASSERT_EQ(RunNetmailCommand({kDir, "--text"}, h.context), kExitOk) << h.err.str();
  const std::string out = h.out.str();
  EXPECT_NE(out.find("  Text:\n    A new user called.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("7.msg\n  (only 5 bytes: too short for the 190-byte header)\n"),
            std::string::npos)
      << out;
}

TEST(NetmailListingTest, AMessageWithoutItsEndingZeroIsNoted) {
  auto header = EncodeStoredMessageHeader(Header("Sysop"));
  std::string bytes(header.begin(), header.end());
  // A control line starts with byte 1 and ends at CR. Appending a literal leaves out its
  // terminating zero, so the message ends in "text" and the note about the missing zero must
  // appear.
  bytes += "\x01INTL 2:280/5 2:280/1\rtext";
  std::string listed = FormatStoredMessage("3.MSG", bytes, true);
  EXPECT_NE(listed.find("    INTL 2:280/5 2:280/1\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("    text\n"), std::string::npos);
  EXPECT_NE(listed.find("(the file does not end in the zero byte of a stored message)"),
            std::string::npos);
}

TEST(NetmailListingTest, EmptyAndMissingDirectories) {
  ToolHarness h;
  h.fs.AddDirectory(kDir);
  EXPECT_EQ(RunNetmailCommand({kDir}, h.context), kExitOk);
  EXPECT_EQ(h.out.str(), "No stored messages (*.MSG) in C:\\NETMAIL.\n");

  h.ClearOutput();
  EXPECT_EQ(RunNetmailCommand({"C:\\NONE"}, h.context), kExitCannotRead);
  EXPECT_EQ(h.err.str(), "tlkutil netmail: cannot find C:\\NONE: file not found (DOS error 2)\n");

  h.ClearOutput();
  EXPECT_EQ(RunNetmailCommand({}, h.context), kExitUsage);
  EXPECT_NE(h.err.str().find("the netmail directory DIR is missing"), std::string::npos);
}

}  // namespace
}  // namespace tk::tlkutil
