/*
 * Sends new-user netmail to a fake directory and decodes the stored message files that result. The
 * fixture supplies a template, the sysop's address and a fixed clock; a test changes one of these,
 * calls Send() and checks header, body, file number or log. The settings are held by reference, so
 * changes made before Send() take effect. The activity log is opened only by the tests that look
 * at it.
 */
#include "messages/new_user_netmail.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/stored_message_reader.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

constexpr char kTemplate[] = "C:\\RA\\TXT\\Netmail.msg";
constexpr char kLog[] = "C:\\TLKP\\TLKP.LOG";
// The blank at the end is part of the line and is compared too.
constexpr char kTearLine[] = "--- Quorvane Software Tallykeeper v1.05+ ";

// A leading 0x01 byte marks a control line in FidoNet messages, which readers normally hide from
// the text.
std::string Control(const std::string& text) { return "\x01" + text; }

// Stores the name as a length byte followed by its characters. The length is not checked here, so
// the name must fit the record's field; the longest one used below has 35 characters.
UserRecord UserNamed(const std::string& name) {
  UserRecord user;
  user.bytes()[user_record_layout::kName] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), user.bytes().begin() + user_record_layout::kName + 1);
  return user;
}

class NewUserNetmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.AddDirectory("C:\\NETMAIL");
    fs.AddDirectory("C:\\TLKP");
    fs.AddFile(kTemplate, "A new user called:\r\n%USERNAME\r\n");
    clock.Set(1996, 2, 3, 9, 5, 7);
    settings.send_new_user_netmail = true;
    // Has neither a drive nor a closing backslash. The log line of the full-directory test shows
    // it completed to C:NETMAIL\, which the fake disk finds as C:\NETMAIL.
    settings.netmail_directory = "NETMAIL";
    settings.template_directory = "C:\\RA\\TXT\\";
    settings.netmail_to_name = "Arne Sysop";
    settings.netmail_zone = 2;
    settings.netmail_net = 280;
    settings.netmail_node = 5;
    setup.drive_prefix = "C:";
    setup.config.SystemName = "Quorvane BBS";
    setup.config.SysopName = "Arne Sysop";
  }

  void Send(const std::string& name) { netmail.SendNewUserNetmail(UserNamed(name), context); }

  testing::DecodedStoredMessage Message(int number) {
    std::string name = "C:\\NETMAIL\\" + std::to_string(number) + ".MSG";
    EXPECT_TRUE(fs.Exists(name)) << name;
    return testing::DecodeStoredMessage(fs.Contents(name));
  }

  testing::FakeFileSystem fs;
  testing::FakeClock clock;
  RunClock run_clock{clock};
  ActivityLog log{fs, run_clock};
  SettingsRecord settings;
  BbsSetup setup;
  PassContext context;
  NewUserNetmail netmail{fs, clock, run_clock, log, settings, setup};
};

TEST_F(NewUserNetmailTest, WritesTheSysopAStoredMessageFromTheTemplate) {
  clock.Set(1996, 2, 3, 8, 0, 0);
  run_clock.TakeClockSnapshot();
  clock.Set(1996, 2, 3, 9, 5, 7);

  Send("JOHN DOE");

  // The macros read a snapshot taken for this message, not an older one.
  EXPECT_EQ(run_clock.snapshot().Hour, 9);
  EXPECT_EQ(run_clock.snapshot().Second, 7);

  auto message = Message(0);
  ASSERT_TRUE(message.ok);
  EXPECT_EQ(message.from_name, "TallyKp");
  EXPECT_EQ(message.to_name, "Arne Sysop");
  EXPECT_EQ(message.subject, "JOHN DOE logged on to your BBS!");
  EXPECT_EQ(message.date_time, "03 Feb 96  09:05:07");
  EXPECT_EQ(message.dest_zone, 2);
  EXPECT_EQ(message.orig_zone, 2);
  EXPECT_EQ(message.dest_net, 280);
  EXPECT_EQ(message.orig_net, 280);
  EXPECT_EQ(message.dest_node, 5);
  EXPECT_EQ(message.orig_node, 5);
  EXPECT_EQ(message.dest_point, 0);
  EXPECT_EQ(message.orig_point, 0);
  // In the FidoNet stored message format this is 0x0001 private + 0x0080 kill after sending +
  // 0x0100 local.
  EXPECT_EQ(message.attributes, 0x0181);
  EXPECT_EQ(message.times_read, 0);
  EXPECT_EQ(message.cost, 0);
  EXPECT_EQ(message.reply_to, 0);
  EXPECT_EQ(message.next_reply, 0);
  // The MSGID serial is the clock as Unix time in hexadecimal: 3 February 1996 09:05:07 is
  // 823338307 seconds, or 0x31132543. Control lines come first, then the template with CR alone as
  // line end, an empty line and the tear line.
  EXPECT_EQ(message.body, Control("INTL 2:280/5 2:280/5") + "\r" +
                              Control("MSGID: 2:280/5 31132543") + "\r" +
                              "A new user called:\rJOHN DOE\r\r" + kTearLine + "\r");
  EXPECT_EQ(fs.List("C:\\NETMAIL"), std::vector<std::string>{"0.MSG"});
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(NewUserNetmailTest, ThePointOfTheSysopsAddressGivesATOPTLine) {
  // The point belongs to the addressee only. INTL has no room for it, so TOPT carries it, while
  // the sender's point stays 0.
  settings.netmail_point = 5;
  Send("JOHN DOE");
  auto message = Message(0);
  EXPECT_EQ(message.dest_point, 5);
  EXPECT_EQ(message.orig_point, 0);
  std::vector<std::string> lines = message.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], Control("INTL 2:280/5 2:280/5"));
  EXPECT_EQ(lines[1], Control("TOPT 5"));
  EXPECT_EQ(lines[2], Control("MSGID: 2:280/5 31132543"));
}

TEST_F(NewUserNetmailTest, NewUsersGetConsecutiveNumbersAndMsgids) {
  // The next number follows the highest one present, here 41, so the new files are 42 and 43. An
  // empty directory starts at 0, as the first test shows.
  for (int n = 1; n <= 41; ++n) fs.AddFile("C:\\NETMAIL\\" + std::to_string(n) + ".MSG", "old");

  Send("JOHN DOE");
  clock.Set(1996, 2, 3, 9, 5, 9);
  Send("MARY ROE");

  EXPECT_EQ(Message(42).subject, "JOHN DOE logged on to your BBS!");
  EXPECT_EQ(Message(42).Lines()[1], Control("MSGID: 2:280/5 31132543"));
  EXPECT_EQ(Message(43).subject, "MARY ROE logged on to your BBS!");
  // The serial is one above the previous one, although the clock moved on by two seconds and would
  // give 31132545. Counting on keeps serials distinct even for messages sent within one second.
  EXPECT_EQ(Message(43).Lines()[1], Control("MSGID: 2:280/5 31132544"));
  EXPECT_EQ(Message(43).date_time, "03 Feb 96  09:05:09");
  EXPECT_EQ(fs.Contents("C:\\NETMAIL\\41.MSG"), "old");
}

TEST_F(NewUserNetmailTest, SendsNothingWhenSwitchedOffOrWithoutTemplate) {
  settings.send_new_user_netmail = false;
  Send("JOHN DOE");
  // An empty journal means the switch is tested before the disk is touched at all.
  EXPECT_TRUE(fs.journal().empty());

  settings.send_new_user_netmail = true;
  fs.Delete(kTemplate);
  Send("JOHN DOE");
  EXPECT_TRUE(fs.List("C:\\NETMAIL").empty());
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(NewUserNetmailTest, AnEmptyTemplateLeavesControlLinesEmptyLineAndTearLine) {
  fs.AddFile(kTemplate, "");
  Send("JOHN DOE");
  // The empty line before the tear line is added by the sender, not taken from the template.
  EXPECT_EQ(Message(0).Lines(),
            (std::vector<std::string>{Control("INTL 2:280/5 2:280/5"),
                                      Control("MSGID: 2:280/5 31132543"), "", kTearLine}));
}

TEST_F(NewUserNetmailTest, CutsAddresseeSubjectAndOverlongLines) {
  settings.netmail_to_name = std::string(40, 'A');
  std::string long_line(255, 'x');
  // The first line fills the 255 characters exactly and must stay whole; the second is 45 too long
  // and loses its tail.
  fs.AddFile(kTemplate, long_line + "\r\n" + std::string(300, 'y') + "\r\nend\r\n");
  std::string name(35, 'N');

  Send(name);

  auto message = Message(0);
  EXPECT_EQ(message.to_name, std::string(35, 'A'));
  EXPECT_EQ(message.subject, name + " logged on to your BBS!");
  // 35 characters of name plus 23 of fixed text.
  EXPECT_EQ(message.subject.size(), 58u);
  // A line that fills 255 characters still ends in its carriage return.
  std::string text = message.body.substr(message.body.find('x'));
  // The control lines contain no x, so searching for the first one finds the start of the template
  // text.
  EXPECT_EQ(text, long_line + "\r" + std::string(255, 'y') + "\rend\r\r" + kTearLine + "\r");
}

TEST_F(NewUserNetmailTest, AFullDirectoryWritesNothingAndLogsTheUser) {
  log.OpenActivityLog(kLog, kLog);
  // 32767 is the last usable number, the largest a signed 16-bit integer holds, so there is no
  // next file name.
  fs.AddFile("C:\\NETMAIL\\32767.MSG", "last");
  std::string before = fs.Contents(kLog);

  Send("JOHN DOE");

  EXPECT_EQ(fs.List("C:\\NETMAIL"), std::vector<std::string>{"32767.MSG"});
  EXPECT_EQ(fs.Contents(kLog).substr(before.size()),
            "! 03-Feb 09:05:07 TLKP Netmail directory C:NETMAIL\\ is full, no netmail sent for "
            "JOHN DOE\r\n");
}

TEST_F(NewUserNetmailTest, AFileThatCannotBeCreatedIsSkippedQuietly) {
  log.OpenActivityLog(kLog, kLog);
  std::string before = fs.Contents(kLog);
  // The directory does not exist, so creating the file fails. Unlike a full directory, this leaves
  // no line in the log.
  settings.netmail_directory = "C:\\MISSING";

  Send("JOHN DOE");

  EXPECT_EQ(fs.Contents(kLog), before);
  EXPECT_FALSE(fs.Exists("C:\\MISSING\\0.MSG"));
}

}  // namespace
}  // namespace tk
