#include "messages/user_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/hudson_reader.h"
#include "support/recording_console_device.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using testing::DecodeHudsonBase;
using testing::HudsonBase;
using testing::HudsonFilesFrom;
using testing::HudsonMessage;
using testing::UserBuilder;
using Lines = std::vector<std::string>;

constexpr char kBaseDir[] = "C:\\RA\\MSGBASE";
constexpr char kLog[] = "C:\\RA\\TALLY.LOG";
constexpr char kTear[] = "--- Quorvane Tallykeeper v1.05+ ";

TEST(NoticeTemplateNameTest, FlagAndLanguageChooseTheFile) {
  SettingsRecord settings;
  settings.template_directory = "C:\\RA\\TXT\\";
  struct Case {
    // A pointer to member lets each row name the one flag that is set in an otherwise fresh
    // context.
    bool PassContext::*flag;
    uint8_t language;
    const char* expected;
  };
  // The language number becomes the extension in plain decimal without padding, up to 255, the
  // largest uint8_t.
  const Case cases[] = {
      {&PassContext::UploadNotice, 1, "C:\\RA\\TXT\\Uploads.1"},
      {&PassContext::MessageNotice, 1, "C:\\RA\\TXT\\messages.1"},
      {&PassContext::CallNotice, 3, "C:\\RA\\TXT\\Calls.3"},
      {&PassContext::HelloNotice, 2, "C:\\RA\\TXT\\Hello.2"},
      {&PassContext::ExpiredNotice, 12, "C:\\RA\\TXT\\expired.12"},
      {&PassContext::BirthdayNotice, 255, "C:\\RA\\TXT\\birthday.255"},
  };
  for (const Case& c : cases) {
    PassContext context;
    context.TemplateLanguage = c.language;
    context.*c.flag = true;
    EXPECT_EQ(NoticeTemplateName(settings, context), c.expected);
  }
  PassContext two;
  two.UploadNotice = two.BirthdayNotice = true;
  EXPECT_EQ(NoticeTemplateBaseName(two), "birthday.") << "the flag lower in the list decides";
  // With no flag set there is no template, and the result is empty rather than the bare directory.
  EXPECT_EQ(NoticeTemplateName(settings, PassContext{}), "");

  settings.template_directory = "TXT";  // used as stored, nothing added
  PassContext hello;
  hello.HelloNotice = true;
  // The language was not set here, so the .1 shows that 1 is the default.
  EXPECT_EQ(NoticeTemplateName(settings, hello), "TXTHello.1");
}

TEST(SubjectOfTemplateLineTest, SubjectStartsAfterTheCharacterBehindTheMacro) {
  // Exactly one character after the macro is skipped, whatever it is: "%SUBJECT:Hi" gives "Hi",
  // and with two blanks the second is kept. An empty text means a subject line without a subject,
  // nullopt a line that belongs to the body. Subjects are cut to 72 characters.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"%SUBJECT Welcome!", "Welcome!"},
      {"%SUBJECT", ""},
      {"%SUBJECT ", ""},
      {"%SUBJECT:Hi", "Hi"},
      {"%subject  Hi", " Hi"},
      {"Dear %Subject Mixed %USERNAME", "Mixed %USERNAME"},
      {"%SUBJECT " + std::string(100, 's'), std::string(72, 's')},
      {"no subject here", std::nullopt},
      {"%SUBJEC T", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(SubjectOfTemplateLine(line), expected) << line;
}

class UserNoticeTest : public ::testing::Test {
 protected:
  UserNoticeTest() {
    platform::ResetProcessStateForTesting();
    clock_.Set(1996, 2, 3, 9, 5, 7);
    run_clock_.TakeClockSnapshot();
    fs_.AddDirectory("C:\\RA\\TXT");
    fs_.AddDirectory(kBaseDir);
    log_.OpenActivityLog(kLog, kLog);
    settings_.template_directory = "C:\\RA\\TXT\\";
    settings_.message_board = 5;
    setup_.drive_prefix = "C:";
    setup_.config.MessageBaseDir = "\\RA\\MSGBASE";
    setup_.config.SystemName = "The Quiet Board";
    setup_.config.SysopName = "Sam Sysop";
    context_.TemplateLanguage = 2;
    context_.HelloNotice = true;
  }
  ~UserNoticeTest() override { platform::ResetProcessStateForTesting(); }

  void Template(std::string_view name, std::string_view text) {
    fs_.AddFile(std::string("C:\\RA\\TXT\\") + std::string(name), text);
  }
  NoticeOutcome Send() { return notices_.SendUserNotice(user_, context_); }
  HudsonBase Base() { return DecodeHudsonBase(HudsonFilesFrom(fs_, kBaseDir)); }
  // The one message of the base, checked for soundness.
  HudsonMessage OnlyMessage() {
    HudsonBase base = Base();
    EXPECT_TRUE(base.Sound()) << base.Problems();
    EXPECT_EQ(base.messages.size(), 1u);
    return base.messages.empty() ? HudsonMessage{} : base.messages.front();
  }

  testing::FakeFileSystem fs_;
  testing::FakeClock clock_;
  RunClock run_clock_{clock_};
  ActivityLog log_{fs_, run_clock_};
  testing::TestConsole console_;
  SettingsRecord settings_;
  BbsSetup setup_;
  MessageBase base_{fs_, clock_};
  // Built from references to the members above, which therefore have to be declared first.
  // Settings and setup can still be changed by a test before it calls Send().
  UserNotices notices_{fs_, console_.console, run_clock_, log_, settings_, setup_, base_};
  UserRecord user_ = UserBuilder("JOHN DOE", 20);
  PassContext context_;
};

TEST_F(UserNoticeTest, PostsTheExpandedTemplateWithItsHeader) {
  Template("HELLO.2", "%SUBJECT Welcome!\r\nHello %FIRSTNAME,\r\nenjoy %SYSTEMNAME.\r\n");
  EXPECT_EQ(Send(), NoticeOutcome::kPosted);

  HudsonMessage message = OnlyMessage();
  EXPECT_EQ(message.subject, "Welcome!");
  EXPECT_EQ(message.Text(), "Hello JOHN,\renjoy The Quiet Board.\r\r\r\r" + std::string(kTear) +
                                "\r");
  EXPECT_EQ(message.attribute, 0x08);
  EXPECT_EQ(message.board, 5);
  EXPECT_EQ(message.index_board, 5);
  EXPECT_EQ(message.to, "JOHN DOE");
  EXPECT_EQ(message.recipient, "JOHN DOE");
  EXPECT_EQ(message.from, "Sam Sysop");
  EXPECT_EQ(message.number, 1);
  EXPECT_EQ(message.time, "09:05");
  EXPECT_EQ(message.date, "02-03-96");
  EXPECT_EQ(message.further_fields, std::string(19, '\0'));
  EXPECT_TRUE(message.header_texts_zero_padded);
  EXPECT_TRUE(base_.is_open()) << "kept open for the next notice";
  EXPECT_FALSE(base_.lock_held());
  EXPECT_EQ(testing::LogEventLines(fs_, kLog).size(), 1u) << "the caller writes the rule's line";
}

// The five files are opened once for all of a run's notices; each post
// takes and releases the lock.
TEST_F(UserNoticeTest, NoticesShareOneOpeningOfTheBase) {
  Template("HELLO.2", "Hello %FIRSTNAME\r\n");
  fs_.ClearJournal();
  for (int i = 0; i < 3; ++i) Send();
  const std::string info = std::string(kBaseDir) + "\\MSGINFO.BBS";
  auto count = [&](const std::string& line) {
    return std::count(fs_.journal().begin(), fs_.journal().end(), line);
  };
  EXPECT_EQ(count("open " + info), 1);
  EXPECT_EQ(count("lock " + info + " 407+1"), 3);
  EXPECT_EQ(count("unlock " + info + " 407+1"), 3);
  EXPECT_EQ(Base().messages.size(), 3u);
  EXPECT_FALSE(base_.lock_held());
}

TEST_F(UserNoticeTest, EmptyTemplateGivesTheDefaultSubjectAndTheEnding) {
  Template("HELLO.2", "");
  Send();
  HudsonMessage message = OnlyMessage();
  EXPECT_EQ(message.subject, "Just an ordinary system message");
  // Even an empty template is posted, in contrast to a missing one.
  EXPECT_EQ(message.Text(), "\r\r\r" + std::string(kTear) + "\r");
}

TEST_F(UserNoticeTest, SubjectLinesAddNothingToTheBodyAndTheLastOneWins) {
  Template("HELLO.2",
           "first %SUBJECT One\r\nbody %USERNAME\r\n%subject:Two %USERNAME\r\nend\r\n");
  Send();
  HudsonMessage message = OnlyMessage();
  // The subject is taken as written, so its %USERNAME stays while the one in the body is replaced.
  // The word "first" before %SUBJECT is lost with its line.
  EXPECT_EQ(message.subject, "Two %USERNAME");
  EXPECT_EQ(message.Lines(), (Lines{"body JOHN DOE", "end", "", "", "", kTear}));
}

TEST_F(UserNoticeTest, LongLinesAndNamesAreCutToTheirFields) {
  user_ = UserBuilder(std::string(35, 'N'), 20);
  Template("HELLO.2", std::string(300, 'x') + "\r\nnext\r\n");
  Send();
  HudsonMessage message = OnlyMessage();
  EXPECT_EQ(message.to, std::string(35, 'N'));
  EXPECT_EQ(message.recipient, std::string(35, 'N'));
  EXPECT_EQ(message.Lines(), (Lines{std::string(255, 'x'), "next", "", "", "", kTear}));
  // The text is stored in blocks of up to 255 characters. The cut line fills the first block, and
  // its CR opens the second: 297 characters in all, split into 255 and 42.
  ASSERT_EQ(message.pieces.size(), 2u);
  EXPECT_EQ(message.pieces[0], std::string(255, 'x'));
  EXPECT_EQ(message.block_count, 2);
}

// The fields a caller typed reach the body as data, while the recipient
// keeps the name's bytes: the BBS finds the user's mail by them.
TEST_F(UserNoticeTest, TheCallersControlCharactersBecomeBlanksInTheBodyNotInTheRecipient) {
  const std::string name = "EVE\r\x01INTL 1:2/3 4:5/6";
  user_ = UserBuilder(name, 20)
              .Text(user_record_layout::kLocation, "Paris\r\x01" "FMPT 9", 25)
              .Text(user_record_layout::kComment, "hi\r\n\x01MSGID: 9:9/9 DEADBEEF\x1B]0;x\x07", 84)
              .Text(user_record_layout::kHandle, std::string("M\0L\x1A\x1B[2J", 8), 35);
  Template("HELLO.2",
           "%SUBJECT Welcome, caller\r\n"
           "Hello %FIRSTNAME (%USERNAME) of %LOCATION\r\n%COMMENT / %HANDLE\r\n");
  ASSERT_EQ(Send(), NoticeOutcome::kPosted);

  HudsonMessage message = OnlyMessage();
  EXPECT_EQ(message.subject, "Welcome, caller");
  EXPECT_EQ(message.Lines(),
            (Lines{"Hello EVE  INTL (EVE  INTL 1:2/3 4:5/6) of Paris  FMPT 9",
                   "hi   MSGID: 9:9/9 DEADBEEF ]0;x  / M L  [2J", "", "", "", kTear}));
  EXPECT_EQ(message.to, name);
  EXPECT_EQ(message.recipient, name);
}

TEST_F(UserNoticeTest, EachNoticeAppendsOneMessageToTheSameBase) {
  Template("HELLO.2", "Hello %FIRSTNAME\r\n");
  Template("BIRTHDAY.2", "%SUBJECT Happy birthday\r\nYou are %AGE today\r\n");
  Send();
  // The context is reused, so the old flag is cleared to leave one notice chosen.
  context_.HelloNotice = false;
  context_.BirthdayNotice = true;
  context_.BirthYear = 1970;
  Send();

  HudsonBase base = Base();
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), 2u);
  EXPECT_EQ(base.messages[1].number, 2);
  EXPECT_EQ(base.messages[1].subject, "Happy birthday");
  // The fake clock's year less the birth year: 1996 - 1970.
  EXPECT_EQ(base.messages[1].Lines()[0], "You are 26 today");
  // The array is indexed by board number, and both messages went to board 5.
  EXPECT_EQ(base.active[5], 2);
}

TEST_F(UserNoticeTest, ATemplateNotThereOrRefusedPostsNothingAndNamesTheFileLookedFor) {
  struct Case {
    const char* what;
    const char* template_directory;
    bool refused;  // the template is there, but opening it is refused
    const char* line;
  };
  const Case cases[] = {
      {"not there", "C:\\RA\\TXT\\", false,
       "TLKP No template HELLO.2 in C:\\RA\\TXT\\ for JOHN DOE, no message posted"},
      {"directory without its backslash", "C:\\RA\\TXT", false,
       "TLKP No template TXTHELLO.2 in C:\\RA\\ for JOHN DOE, no message posted"},
      {"directory empty: the current one", "", false,
       "TLKP No template HELLO.2 in C:\\ for JOHN DOE, no message posted"},
      {"refused", "C:\\RA\\TXT\\", true,
       "TLKP Cannot read template HELLO.2 in C:\\RA\\TXT\\ (DOS error 5, access denied) for "
       "JOHN DOE, no message posted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\RA\\TXT");
    disk.AddDirectory(kBaseDir);
    disk.AddFile("C:\\RA\\TXT\\HELLO.1", "wrong language\r\n");
    if (c.refused) {
      disk.AddFile("C:\\RA\\TXT\\HELLO.2", "Hello\r\n");
      disk.FailNext("open C:\\RA\\TXT\\HELLO.2", platform::DosError::kAccessDenied);
    }
    ActivityLog log{disk, run_clock_};
    log.OpenActivityLog(kLog, kLog);
    settings_.template_directory = c.template_directory;
    MessageBase base{disk, clock_};
    UserNotices notices{disk, console_.console, run_clock_, log, settings_, setup_, base};
    disk.ClearJournal();

    EXPECT_EQ(notices.SendUserNotice(user_, context_), NoticeOutcome::kNotPosted);

    EXPECT_FALSE(disk.Exists(std::string(kBaseDir) + "\\MsgInfo.Bbs"));
    for (const std::string& entry : disk.journal())
      EXPECT_EQ(entry.find("MSGBASE"), std::string::npos) << entry;
    EXPECT_EQ(testing::LogEventLines(disk, kLog),
              (Lines{"> 03-Feb 09:05:07 TLKP Quorvane Tallykeeper started",
                     std::string("! 03-Feb 09:05:07 ") + c.line}));
    EXPECT_EQ(console_.screen().Text().find("Unable"), std::string::npos);
  }
}

TEST_F(UserNoticeTest, EachTemplateIsReadOnceForTheRun) {
  Template("HELLO.2", "Hello %FIRSTNAME\r\n");
  Template("CALLS.2", "Calls\r\n");
  fs_.ClearJournal();
  EXPECT_EQ(Send(), NoticeOutcome::kPosted);
  Template("HELLO.2", "changed on the disk\r\n");
  EXPECT_EQ(Send(), NoticeOutcome::kPosted);
  context_.HelloNotice = false;
  context_.CallNotice = true;
  EXPECT_EQ(Send(), NoticeOutcome::kPosted);

  auto opens = [&](const std::string& name) {
    return std::count(fs_.journal().begin(), fs_.journal().end(), "open C:\\RA\\TXT\\" + name);
  };
  EXPECT_EQ(opens("HELLO.2"), 1);
  EXPECT_EQ(opens("CALLS.2"), 1);
  HudsonBase base = Base();
  ASSERT_EQ(base.messages.size(), 3u);
  EXPECT_EQ(base.messages[1].Lines()[0], "Hello JOHN") << "the lines the run read first";
  EXPECT_EQ(base.messages[2].Lines()[0], "Calls");
}

// Anything but "not there" or "refused" says nothing about the template
// (no file descriptor left, an I/O error): the run stops rather than lose
// the notices of the night.
TEST_F(UserNoticeTest, ATemplateOpenThatFailsForAnotherReasonStopsTheRun) {
  Template("HELLO.2", "Hello\r\n");
  platform::InstallExitProcedure([this] {
    std::fprintf(stderr, "messages=%zu\n", Base().messages.size());
  });
  for (auto [error, expected] : {std::pair{platform::DosError::kTooManyOpenFiles, 4},
                                 std::pair{platform::DosError::kGeneralFailure, 31}}) {
    EXPECT_EXIT(
        {
          fs_.FailNext("open C:\\RA\\TXT\\HELLO.2", error);
          Send();
        },
        ::testing::ExitedWithCode(expected),
                "Runtime error " + std::to_string(expected) +
                    " at opening C:\\\\RA\\\\TXT\\\\Hello\\.2(.|\n)*messages=0");
  }
}

TEST_F(UserNoticeTest, MessageTheBaseCannotStoreIsLoggedAndSkipped) {
  Template("HELLO.2", "Hello\r\n");
  settings_.message_board = 0;
  EXPECT_EQ(Send(), NoticeOutcome::kNotPosted);
  settings_.message_board = 201;
  EXPECT_EQ(Send(), NoticeOutcome::kNotPosted);
  HudsonBase base = Base();
  EXPECT_TRUE(base.messages.empty());
  EXPECT_FALSE(base_.lock_held());
  Lines events = testing::LogEventLines(fs_, kLog);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1],
            "! 03-Feb 09:05:07 TLKP No message posted for JOHN DOE: message board 0 is outside "
            "1 to 200");
  EXPECT_NE(events[2].find("JOHN DOE: message board 201"), std::string::npos) << events[2];
}

TEST_F(UserNoticeTest, ABaseThatDoesNotHoldTogetherIsNamedInTheLogAndLeftAlone) {
  Template("HELLO.2", "Hello\r\n");
  const std::string dir = std::string(kBaseDir) + "\\";
  std::string info(406, '\0');
  info[0] = info[2] = info[4] = 1;
  fs_.AddFile(dir + "MSGINFO.BBS", info);
  fs_.AddFile(dir + "MSGIDX.BBS", std::string("\x01\x00\x05\x02\x00\x05", 6));
  fs_.AddFile(dir + "MSGHDR.BBS", std::string(187, '\0'));
  fs_.AddFile(dir + "MSGTOIDX.BBS", std::string(36, '\0'));
  Send();
  EXPECT_EQ(fs_.Contents(dir + "MSGHDR.BBS"), std::string(187, '\0'));
  EXPECT_EQ(fs_.Contents(dir + "MSGTXT.BBS"), "");
  Lines events = testing::LogEventLines(fs_, kLog);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "! 03-Feb 09:05:07 TLKP No message posted for JOHN DOE: the message base in " +
                           dir +
                           " does not hold together: MsgIdx.Bbs holds 2 records, MsgHdr.Bbs 1, "
                           "MsgToIdx.Bbs 1 (tlkutil msgbase shows the whole base)");
}

TEST_F(UserNoticeTest, BaseDirectoryGetsTheDrivePrefix) {
  Template("HELLO.2", "Hi\r\n");
  // This directory names its own drive, so it is used without the C: prefix; the last check
  // confirms that nothing went to the usual directory.
  setup_.config.MessageBaseDir = "D:\\MSGS";
  fs_.AddDirectory("D:\\MSGS");
  Send();
  EXPECT_EQ(DecodeHudsonBase(HudsonFilesFrom(fs_, "D:\\MSGS")).messages.size(), 1u);
  EXPECT_TRUE(Base().messages.empty());
}

TEST_F(UserNoticeTest, BaseLockedElsewhereEndsTheRunToBeTriedAgainLater) {
  Template("HELLO.2", "Hello\r\n");
  fs_.AddFile(std::string(kBaseDir) + "\\MSGINFO.BBS", std::string(406, '\0'));
  fs_.HoldLockElsewhere(std::string(kBaseDir) + "\\MSGINFO.BBS", 407, 1);
  // What the run leaves behind, told from the last exit procedure.
  platform::InstallExitProcedure([this] {
    std::fprintf(stderr, "screen[%s] base-open=%d unlock-request=%d messages=%zu\n",
                 console_.screen().RowText(1).c_str(), base_.is_open(),
                 fs_.Exists(std::string(kBaseDir) + "\\MbUnLock.Now"), Base().messages.size());
  });
  EXPECT_EXIT(Send(), ::testing::ExitedWithCode(platform::kExitTryAgainLater),
              "tallykeeper: message base locked: C:\\\\RA\\\\MSGBASE\\\\MsgInfo\\.Bbs -> "
              "/fake/C/RA/MSGBASE/MSGINFO\\.BBS is locked .*\n"
              "screen\\[Unable to lock message base!\\] base-open=0 unlock-request=1 "
              "messages=0");
}

}  // namespace
}  // namespace tk
