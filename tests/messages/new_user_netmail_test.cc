#include "messages/new_user_netmail.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msgbase/stored_message_reader.h"
#include "platform/process_exit.h"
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

  NoticeOutcome Send(const std::string& name) {
    return netmail.SendNewUserNetmail(UserNamed(name), context);
  }
  // The log's lines written since `before` (the log's contents then).
  std::string LogSince(const std::string& before) { return fs.Contents(kLog).substr(before.size()); }

  testing::DecodedStoredMessage Message(int number) {
    std::string name = "C:\\NETMAIL\\" + std::to_string(number) + ".MSG";
    EXPECT_TRUE(fs.Exists(name)) << name;
    return testing::DecodeStoredMessage(fs.Contents(name));
  }

  // A disk of one case's own, holding the netmail and program directories,
  // with a log and a netmail writer of the fixture's settings on it.
  struct CaseDisk {
    explicit CaseDisk(NewUserNetmailTest& test)
        : test(test), run_clock{test.clock}, log{disk, run_clock},
          writer{disk, test.clock, run_clock, log, test.settings, test.setup} {
      disk.AddDirectory("C:\\NETMAIL");
      disk.AddDirectory("C:\\TLKP");
    }

    // Opens the log, sends the netmail about JOHN DOE, which must not be
    // posted, and gives the lines that send added to the log.
    std::string SendNotPosted() {
      log.OpenActivityLog(kLog, kLog);
      std::string before = disk.Contents(kLog);
      EXPECT_EQ(writer.SendNewUserNetmail(UserNamed("JOHN DOE"), test.context),
                NoticeOutcome::kNotPosted);
      return disk.Contents(kLog).substr(before.size());
    }

    NewUserNetmailTest& test;
    testing::FakeFileSystem disk;
    RunClock run_clock;
    ActivityLog log;
    NewUserNetmail writer;
  };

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

  auto message = Message(2);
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
  EXPECT_EQ(message.attributes, 0x0181);
  EXPECT_EQ(message.times_read, 0);
  EXPECT_EQ(message.cost, 0);
  EXPECT_EQ(message.reply_to, 0);
  EXPECT_EQ(message.next_reply, 0);
  EXPECT_EQ(message.body, Control("INTL 2:280/5 2:280/5") + "\r" +
                              Control("MSGID: 2:280/5 31132543") + "\r" +
                              "A new user called:\rJOHN DOE\r\r" + kTearLine + "\r");
  EXPECT_EQ(fs.List("C:\\NETMAIL"), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(NewUserNetmailTest, NumbersStartAtTwoAndFollowTheHighestNumber) {
  struct Case {
    const char* what;
    std::vector<int> present;
    int expected;
  };
  // 0 is "no message" to editors and readers, 1.MSG is a tosser's
  // high-water mark: neither would ever be sent.
  const Case cases[] = {
      {"empty directory", {}, 2},
      {"only 0.MSG", {0}, 2},
      {"only 1.MSG", {1}, 2},
      {"0.MSG and 1.MSG", {0, 1}, 2},
      {"a negative number", {-5}, 2},
      {"2.MSG taken", {1, 2}, 3},
      {"a gap below the highest", {1, 7}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\NETMAIL");
    disk.AddFile(kTemplate, "text\r\n");
    for (int n : c.present) disk.AddFile("C:\\NETMAIL\\" + std::to_string(n) + ".MSG", "old");
    RunClock disk_clock{clock};
    ActivityLog disk_log{disk, disk_clock};
    NewUserNetmail writer{disk, clock, disk_clock, disk_log, settings, setup};
    EXPECT_EQ(writer.SendNewUserNetmail(UserNamed("JOHN DOE"), context), NoticeOutcome::kPosted);
    std::string name = "C:\\NETMAIL\\" + std::to_string(c.expected) + ".MSG";
    EXPECT_EQ(testing::DecodeStoredMessage(disk.Contents(name)).subject,
              "JOHN DOE logged on to your BBS!");
    EXPECT_EQ(disk.List("C:\\NETMAIL").size(), c.present.size() + 1);
  }
}

TEST_F(NewUserNetmailTest, ThePointOfTheSysopsAddressGivesATOPTLine) {
  settings.netmail_point = 5;
  Send("JOHN DOE");
  auto message = Message(2);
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

TEST_F(NewUserNetmailTest, SwitchedOffItLooksAtNothing) {
  settings.send_new_user_netmail = false;
  EXPECT_EQ(Send("JOHN DOE"), NoticeOutcome::kNotWanted);
  EXPECT_TRUE(fs.journal().empty());
}

TEST_F(NewUserNetmailTest, ATemplateThatIsNotThereOrRefusedSendsNothingAndSaysSo) {
  struct Case {
    const char* what;
    const char* template_directory;
    std::optional<platform::DosError> open_error;  // else the file is missing
    const char* line;
  };
  const Case cases[] = {
      {"missing", "C:\\RA\\TXT\\", std::nullopt,
       "TLKP No template NETMAIL.MSG in C:\\RA\\TXT\\ for JOHN DOE, no netmail sent"},
      {"directory without its backslash", "C:\\RA\\TXT", std::nullopt,
       "TLKP No template TXTNETMAIL.MSG in C:\\RA\\ for JOHN DOE, no netmail sent"},
      {"refused", "C:\\RA\\TXT\\", platform::DosError::kAccessDenied,
       "TLKP Cannot read template NETMAIL.MSG in C:\\RA\\TXT\\ (DOS error 5, access denied) "
       "for JOHN DOE, no netmail sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaseDisk own{*this};
    testing::FakeFileSystem& disk = own.disk;
    if (c.open_error) {
      disk.AddFile(kTemplate, "text\r\n");
      disk.FailNext("open C:\\RA\\TXT\\NETMAIL.MSG", *c.open_error);
    }
    settings.template_directory = c.template_directory;

    EXPECT_EQ(own.SendNotPosted(), std::string("! 03-Feb 09:05:07 ") + c.line + "\r\n");
    EXPECT_TRUE(disk.List("C:\\NETMAIL").empty());
    EXPECT_EQ(disk.open_files(), 1) << "only the log stays open";
  }
}

TEST_F(NewUserNetmailTest, TheTemplateIsReadOnceForTheRun) {
  Send("JOHN DOE");
  fs.AddFile(kTemplate, "changed\r\n");
  Send("MARY ROE");
  long opens = std::count(fs.journal().begin(), fs.journal().end(),
                          "open C:\\RA\\TXT\\NETMAIL.MSG");
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(Message(3).Lines()[2], "A new user called:");
}

TEST_F(NewUserNetmailTest, AMissingTemplateIsLookedForOnceAndReportedForEachUser) {
  log.OpenActivityLog(kLog, kLog);
  fs.Delete(kTemplate);
  std::string before = fs.Contents(kLog);
  EXPECT_EQ(Send("JOHN DOE"), NoticeOutcome::kNotPosted);
  EXPECT_EQ(Send("MARY ROE"), NoticeOutcome::kNotPosted);
  EXPECT_EQ(std::count(fs.journal().begin(), fs.journal().end(),
                       "open C:\\RA\\TXT\\NETMAIL.MSG"),
            1);
  EXPECT_EQ(LogSince(before),
            "! 03-Feb 09:05:07 TLKP No template NETMAIL.MSG in C:\\RA\\TXT\\ for JOHN DOE, "
            "no netmail sent\r\n"
            "! 03-Feb 09:05:07 TLKP No template NETMAIL.MSG in C:\\RA\\TXT\\ for MARY ROE, "
            "no netmail sent\r\n");
}

TEST_F(NewUserNetmailTest, ADirectoryThatIsMissingOrRefusedSendsNothingAndSaysSo) {
  struct Case {
    const char* what;
    const char* netmail_directory;
    const char* fail;  // journal prefix of the call that fails with access denied
    const char* line;
  };
  const Case cases[] = {
      {"missing", "C:\\MISSING", nullptr,
       "TLKP No netmail directory C:\\MISSING\\ for JOHN DOE, no netmail sent"},
      {"cannot be listed", "NETMAIL", "find C:\\NETMAIL\\*.MSG",
       "TLKP Cannot read netmail directory C:NETMAIL\\ (DOS error 5, access denied) for "
       "JOHN DOE, no netmail sent"},
      {"refuses the new file", "NETMAIL", "create-new C:\\NETMAIL\\TLKPMAIL.TMP",
       "TLKP Cannot write netmail into C:NETMAIL\\ (DOS error 5, access denied) for JOHN DOE, "
       "no netmail sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaseDisk own{*this};
    testing::FakeFileSystem& disk = own.disk;
    disk.AddFile(kTemplate, "text\r\n");
    if (c.fail) disk.FailNext(c.fail, platform::DosError::kAccessDenied);
    settings.netmail_directory = c.netmail_directory;

    EXPECT_EQ(own.SendNotPosted(), std::string("! 03-Feb 09:05:07 ") + c.line + "\r\n");
    EXPECT_TRUE(disk.List("C:\\NETMAIL").empty());
  }
}

// Sends one netmail on a fresh disk whose next call starting with `fail`
// fails with `error`.
void SendWithFailure(const char* fail, platform::DosError error) {
  platform::ResetProcessStateForTesting();
  testing::FakeFileSystem disk;
  disk.AddDirectory("C:\\NETMAIL");
  disk.AddFile(kTemplate, "text\r\n");
  disk.FailNext(fail, error);
  testing::FakeClock clock;
  RunClock run_clock(clock);
  ActivityLog log(disk, run_clock);
  SettingsRecord settings;
  settings.send_new_user_netmail = true;
  settings.netmail_directory = "NETMAIL";
  settings.template_directory = "C:\\RA\\TXT\\";
  BbsSetup setup;
  setup.drive_prefix = "C:";
  PassContext context;
  NewUserNetmail writer(disk, clock, run_clock, log, settings, setup);
  writer.SendNewUserNetmail(UserNamed("JOHN DOE"), context);
}

// A failure that says nothing about the file itself (no descriptor left, an
// I/O error) is never taken for a missing template or an empty directory.
TEST(NewUserNetmailDeathTest, AnOpenOrListingThatFailsForAnotherReasonStops) {
  struct Case {
    const char* fail;
    platform::DosError error;
    const char* message;
    int exit_code;
  };
  const Case cases[] = {
      {"open C:\\RA\\TXT\\NETMAIL.MSG", platform::DosError::kTooManyOpenFiles,
       "Runtime error 4 at opening C:\\\\RA\\\\TXT\\\\Netmail\\.msg", 4},
      {"find C:\\NETMAIL\\*.MSG", platform::DosError::kTooManyOpenFiles,
       "Runtime error 4 at searching C:NETMAIL", 4},
      {"find C:\\NETMAIL\\*.MSG", platform::DosError::kGeneralFailure,
       "Runtime error 31 at searching C:NETMAIL", 31},
      {"create-new C:\\NETMAIL\\TLKPMAIL.TMP", platform::DosError::kTooManyOpenFiles,
       "Runtime error 4 at creating C:NETMAIL\\\\2\\.MSG", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    EXPECT_EXIT(SendWithFailure(c.fail, c.error), ::testing::ExitedWithCode(c.exit_code),
                c.message);
  }
}

TEST_F(NewUserNetmailTest, AnEmptyTemplateLeavesControlLinesEmptyLineAndTearLine) {
  fs.AddFile(kTemplate, "");
  Send("JOHN DOE");
  EXPECT_EQ(Message(2).Lines(),
            (std::vector<std::string>{Control("INTL 2:280/5 2:280/5"),
                                      Control("MSGID: 2:280/5 31132543"), "", kTearLine}));
}

TEST_F(NewUserNetmailTest, CutsAddresseeSubjectAndOverlongLines) {
  settings.netmail_to_name = std::string(40, 'A');
  std::string long_line(255, 'x');
  fs.AddFile(kTemplate, long_line + "\r\n" + std::string(300, 'y') + "\r\nend\r\n");
  std::string name(35, 'N');

  Send(name);

  auto message = Message(2);
  EXPECT_EQ(message.to_name, std::string(35, 'A'));
  EXPECT_EQ(message.subject, name + " logged on to your BBS!");
  EXPECT_EQ(message.subject.size(), 58u);
  // A line that fills 255 characters still ends in its carriage return.
  std::string text = message.body.substr(message.body.find('x'));
  EXPECT_EQ(text, long_line + "\r" + std::string(255, 'y') + "\rend\r\r" + kTearLine + "\r");
}

// A name typed with line ends and 0x01 would otherwise give the netmail
// control lines of its own (a second INTL, an FMPT, a second MSGID) that a
// tosser routes by.
TEST_F(NewUserNetmailTest, TheCallersControlCharactersBecomeBlanksInSubjectAndBody) {
  const std::pair<std::string, std::string> cases[] = {
      {"EVE\r\x01INTL 1:2/3 4:5/6", "EVE  INTL 1:2/3 4:5/6"},
      {"MAL\r\n\x01" "FMPT 9\x1A\x1B[2J", "MAL   FMPT 9  [2J"},
      {std::string("N\0\x01MSGID: 9:9/9 DEADBEEF", 24), "N  MSGID: 9:9/9 DEADBEEF"},
      {std::string(33, 'N') + "\r\n", std::string(33, 'N') + "  "},
  };
  int number = 2;
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(::testing::PrintToString(name));
    Send(name);
    auto message = Message(number++);
    EXPECT_EQ(message.subject, shown + " logged on to your BBS!");
    EXPECT_EQ(message.Lines(),
              (std::vector<std::string>{Control("INTL 2:280/5 2:280/5"),
                                        message.Lines()[1], "A new user called:", shown, "",
                                        kTearLine}));
    EXPECT_TRUE(message.Lines()[1].starts_with(Control("MSGID: 2:280/5 "))) << message.Lines()[1];
  }
}

TEST_F(NewUserNetmailTest, AFullDirectoryWritesNothingAndLogsTheUser) {
  log.OpenActivityLog(kLog, kLog);
  fs.AddFile("C:\\NETMAIL\\32767.MSG", "last");
  std::string before = fs.Contents(kLog);

  EXPECT_EQ(Send("JOHN DOE"), NoticeOutcome::kNotPosted);

  EXPECT_EQ(fs.List("C:\\NETMAIL"), std::vector<std::string>{"32767.MSG"});
  EXPECT_EQ(fs.Contents(kLog).substr(before.size()),
            "! 03-Feb 09:05:07 TLKP Netmail directory C:NETMAIL\\ is full, no netmail sent for "
            "JOHN DOE\r\n");
}

}  // namespace
}  // namespace tk
