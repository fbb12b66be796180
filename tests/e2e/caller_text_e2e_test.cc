// The real binaries on users whose records hold what a caller may type at the
// BBS's prompts: line ends, the 0x01 of netmail control lines, Ctrl-Z, NUL
// and terminal escape sequences. The base, the netmail and the log are read
// back with the tests' own decoders: no line is added, no control line
// forged, no Ctrl-Z ends the log early; the dry run's report and tlkutil's
// listings send no control character to the terminal; a plain user's texts
// are what they always were.
//
// Every run has its clock pinned with libfaketime (the tests skip when
// faketime is not installed).

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_support.h"
#include "msgbase/stored_message_reader.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;
using nlohmann::json;
using Lines = std::vector<std::string>;

constexpr char kToday[] = "2024-03-15 10:00:00";
constexpr char kNoticeTear[] = "--- Quorvane Tallykeeper v1.05+ ";
constexpr char kNetmailTear[] = "--- Quorvane Software Tallykeeper v1.05+ ";

// A new user: her name, location and comment carry what would forge
// netmail control lines, the other fields the rest of the control
// characters.
const fixture::UserFixture kEve{
    .name = "EVE\r\x01INTL 1:2/3 4:5/6",
    .first_call = "03-13-24",
    .handle = "\x1B[2J\x1B[31mRED",
    .location = "Paris\r\x01" "FMPT 9",
    .organisation = std::string("Org\0NUL", 7),
    .address1 = "a\r\nb",
    .address2 = "c\nd",
    .address3 = "e\x1A" "f",
    .comment = "hi\r\x01MSGID: 9:9/9 DEADBEEF\x1B]0;owned\x07",
    .data_phone = "\x7F" "555",
    .voice_phone = "555\r0100",
};
// An upgrade by calls, with a name that would be a log line of its own.
const fixture::UserFixture kMal{
    .name = "MAL\r\n> 01-Jan 00:00 TLKP Fake\x1A\x1B[2J",
    .calls = 150,
    .first_call = "01-01-95",
};
// A deleted user the night purges, whose name would cut the log short.
const fixture::UserFixture kGone{
    .name = "GONE\r\n\x1A\x1B[2J",
    .deleted = true,
};
// A new user as most are, with an accent and box drawing.
const fixture::UserFixture kNina{
    .name = "Nina Vos",
    .first_call = "03-13-24",
    .handle = "Ren\x82",
    .location = "Gouda",
    .organisation = "\xC4\xB3 Club",
};

// The body lines of every template: each text field of the record once.
constexpr char kBody[] =
    "Hello %FIRSTNAME, %USERNAME\r\n"
    "%HANDLE|%LOCATION|%ORGANISATION\r\n"
    "%ADDRESS1|%ADDRESS2|%ADDRESS3\r\n"
    "%VOICENO|%DATANO|%COMMENT\r\n";

// The four lines kBody gives for each user: every control character a blank.
const Lines kEveBody = {
    "Hello EVE  INTL, EVE  INTL 1:2/3 4:5/6",
    " [2J [31mRED|Paris  FMPT 9|Org NUL",
    "a  b|c d|e f",
    "555 0100| 555|hi  MSGID: 9:9/9 DEADBEEF ]0;owned ",
};
const Lines kMalBody = {
    "Hello MAL  >, MAL  > 01-Jan 00:00 TLKP Fake  [2J",
    "||",
    "||",
    "||",
};
// What the night wrote for a plain user before control characters were
// blanked, byte for byte.
const Lines kNinaBody = {
    "Hello Nina, Nina Vos",
    "Ren\x82|Gouda|\xC4\xB3 Club",
    "||",
    "||",
};

BbsTree CallersTree() {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  tree.settings.check_new_users = true;
  tree.settings.check_calls = true;
  tree.settings.call_table[0] = {10, 15, 100};
  tree.settings.send_new_user_netmail = true;
  tree.settings.purge_deleted_users = true;
  tree.users = {kEve, kMal, kGone, kNina};
  tree.templates = {
      {"Hello.1", std::string("%SUBJECT Welcome\r\n") + kBody},
      {"Calls.1", std::string("%SUBJECT Your new level\r\n") + kBody},
      {"Netmail.msg", kBody},
  };
  return tree;
}

// A byte that must not reach a terminal or stand inside a line: a control
// character other than the line end `allowed`.
bool HasControlBesides(const std::string& text, std::string_view allowed) {
  for (unsigned char c : text)
    if ((c < 0x20 || c == 0x7F) && allowed.find(static_cast<char>(c)) == std::string_view::npos)
      return true;
  return false;
}

class CallerTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
    tree_.WriteBbs(CallersTree());
  }

  RunOptions Options(std::vector<std::string> arguments = {}) const {
    RunOptions options = TallykeeperOptions(tree_, std::move(arguments));
    PinClock(options, kToday);
    return options;
  }

  RunResult Tlkutil(std::vector<std::string> arguments) const {
    RunOptions options = Options(std::move(arguments));
    return RunProgram(TlkutilBinary(), options);
  }

  TempTree tree_;
};

TEST_F(CallerTextTest, NoticesGetNoLineAndNoControlLineFromTheRecord) {
  RunResult night = RunTallykeeper(Options({"/NB"}));
  ASSERT_EQ(night.exit_code, 0) << night.Describe();

  testing::HudsonBase base =
      testing::DecodeHudsonBase(testing::HudsonFilesFromHost(tree_.Path("RA/MSGBASE")));
  ASSERT_TRUE(base.Sound()) << base.Problems();
  ASSERT_EQ(base.messages.size(), 3u);
  struct Expected {
    const fixture::UserFixture& user;
    const char* subject;
    const Lines& body;
  };
  const Expected expected[] = {
      {kEve, "Welcome", kEveBody}, {kMal, "Your new level", kMalBody}, {kNina, "Welcome", kNinaBody}};
  for (size_t i = 0; i < 3; ++i) {
    const testing::HudsonMessage& message = base.messages[i];
    SCOPED_TRACE(::testing::PrintToString(expected[i].user.name));
    Lines lines = expected[i].body;
    lines.insert(lines.end(), {"", "", "", kNoticeTear});
    EXPECT_EQ(message.Lines(), lines);
    EXPECT_FALSE(HasControlBesides(message.Text(), "\r"));
    EXPECT_EQ(message.subject, expected[i].subject);
    // The BBS finds the user's mail by the name's own bytes.
    EXPECT_EQ(message.to, expected[i].user.name);
    EXPECT_EQ(message.recipient, expected[i].user.name);
  }
}

TEST_F(CallerTextTest, TheNetmailCarriesItsOwnTwoControlLinesOnly) {
  RunResult night = RunTallykeeper(Options({"/NB"}));
  ASSERT_EQ(night.exit_code, 0) << night.Describe();

  const std::vector<std::string> files = tree_.List("RA/NETMAIL");
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  const std::pair<const Lines&, std::string> expected[] = {
      {kEveBody, "EVE  INTL 1:2/3 4:5/6 logged on to your BBS!"},
      {kNinaBody, "Nina Vos logged on to your BBS!"},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i]);
    testing::DecodedStoredMessage mail =
        testing::DecodeStoredMessage(tree_.ReadFile("RA/NETMAIL/" + files[i]));
    ASSERT_TRUE(mail.ok);
    EXPECT_EQ(mail.subject, expected[i].second);
    const Lines lines = mail.Lines();
    ASSERT_EQ(lines.size(), 2 + expected[i].first.size() + 2) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "\x01INTL 2:280/1 2:280/1");
    EXPECT_TRUE(lines[1].starts_with("\x01MSGID: 2:280/1 ")) << lines[1];
    EXPECT_EQ(Lines(lines.begin() + 2, lines.end() - 2), expected[i].first);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"", kNetmailTear}));
    EXPECT_FALSE(HasControlBesides(mail.body.substr(lines[0].size() + lines[1].size() + 2), "\r"));
  }
}

TEST_F(CallerTextTest, TheLogGetsNoForgedLineNoCtrlZAndNoEscape) {
  RunResult night = RunTallykeeper(Options({"/NB"}));
  ASSERT_EQ(night.exit_code, 0) << night.Describe();

  const std::string log = tree_.ReadFile("RA/LOGS/TALLY.LOG");
  EXPECT_FALSE(HasControlBesides(log, "\r\n")) << log;
  static const std::regex event(R"(^[>!*] \d\d-\w\w\w \d\d:\d\d:\d\d TLKP .*$)");
  std::vector<std::string> events;
  size_t start = 0;
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = log.substr(start, end - start);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    if (line.empty() || line.starts_with("--- ")) continue;
    EXPECT_TRUE(std::regex_match(line, event)) << line;
    events.push_back(line.substr(17));
  }
  EXPECT_EQ(start, log.size()) << "the log ends with its last line's CR LF";
  EXPECT_EQ(events, (std::vector<std::string>{
                        " TLKP Quorvane Tallykeeper started",
                        " TLKP Said hello to EVE  INTL 1:2/3 4:5/6",
                        " TLKP Upgraded MAL  > 01-Jan 00:00 TLKP Fake  [2J to level 15 (150 Calls)",
                        " TLKP Deleted GONE    [2J",
                        " TLKP Said hello to Nina Vos",
                        " TLKP Upgraded the level of 1 user(s) (Callers)",
                        " TLKP Said hello to 2 user(s)",
                        " TLKP Deleted 1 user(s)",
                        " TLKP Checked 4 user(s)",
                        " TLKP Quorvane Tallykeeper finished",
                    }));
}

// A notice that cannot be posted names the user in a "! " line of the log
// and on standard error, which cron mails or a terminal shows.
TEST_F(CallerTextTest, AFailureNamesTheCallerInTheLogAndOnStandardErrorSafely) {
  std::filesystem::remove(tree_.Path("RA/TXT/Calls.1"));
  RunResult night = RunTallykeeper(Options({"/NB"}));
  EXPECT_EQ(night.exit_code, 65) << night.Describe();
  const std::string log = tree_.ReadFile("RA/LOGS/TALLY.LOG");
  EXPECT_FALSE(HasControlBesides(log, "\r\n")) << log;
  EXPECT_NE(log.find(" for MAL  > 01-Jan 00:00 TLKP Fake  [2J, no message posted\r\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(HasControlBesides(night.err, "\n")) << night.err;
  EXPECT_NE(night.err.find(" for MAL^M^J> 01-Jan 00:00 TLKP Fake^Z^[[2J, no message posted"),
            std::string::npos)
      << night.err;
}

TEST_F(CallerTextTest, TheDryRunShowsTheRecordsControlCharactersInCaretForm) {
  RunResult dry = RunTallykeeper(Options({"/NB", "--dry-run"}));
  ASSERT_EQ(dry.exit_code, 0) << dry.Describe();
  EXPECT_FALSE(HasControlBesides(dry.out, "\n")) << dry.out;
  for (const char* shown : {
           "  To:      EVE^M^AINTL 1:2/3 4:5/6\n",
           "  To:      MAL^M^J> 01-Jan 00:00 TLKP Fake^Z^[[2J\n",
           " TLKP Said hello to EVE  INTL 1:2/3 4:5/6\n",
           " TLKP Upgraded MAL  > 01-Jan 00:00 TLKP Fake  [2J to level 15 (150 Calls)\n",
           " TLKP Deleted GONE    [2J\n",
           "Users purged:\n  #3      GONE^M^J^Z^[[2J\n",
       })
    EXPECT_NE(dry.out.find(shown), std::string::npos) << shown << "\n" << dry.out;
  // The change of the user's level is matched with its rule in the log,
  // which holds the name with blanks.
  bool mal_changed = false;
  for (const std::string& line : e2e::Lines(dry.out))
    if (line.find("MAL^M^J> 01-Jan") != std::string::npos &&
        line.find("upgrade by calls") != std::string::npos)
      mal_changed = true;
  EXPECT_TRUE(mal_changed) << dry.out;

  RunResult json_dry = RunTallykeeper(Options({"/NB", "--dry-run", "--json"}));
  ASSERT_EQ(json_dry.exit_code, 0) << json_dry.Describe();
  EXPECT_FALSE(HasControlBesides(json_dry.out, "\n")) << json_dry.out;
  const json report = json::parse(json_dry.out);
  ASSERT_EQ(report["messages"].size(), 3u);
  EXPECT_EQ(report["messages"][0]["to"], kEve.name);
  EXPECT_EQ(report["netmail"][0]["subject"], "EVE  INTL 1:2/3 4:5/6 logged on to your BBS!");
}

TEST_F(CallerTextTest, TlkutilListsTheNightsFilesWithoutAControlCharacter) {
  RunResult night = RunTallykeeper(Options({"/NB"}));
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  const std::vector<std::vector<std::string>> commands = {
      {"users", "C:\\RA\\MSGBASE\\USERS.BBS"},
      {"users", "C:\\RA\\MSGBASE\\USERS.BBS", "--csv"},
      {"msgbase", "C:\\RA\\MSGBASE"},
      {"msgbase", "C:\\RA\\MSGBASE", "--show", "1"},
      {"msgbase", "C:\\RA\\MSGBASE", "--show", "2"},
      {"netmail", "C:\\RA\\NETMAIL", "--text"},
      {"doctor"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front() + (command.size() > 2 ? " " + command[2] : ""));
    RunResult listed = Tlkutil(command);
    const bool csv = command.back() == "--csv";  // CSV rows end in CR LF
    EXPECT_FALSE(HasControlBesides(listed.out, csv ? "\r\n" : "\n")) << listed.out;
    EXPECT_FALSE(HasControlBesides(listed.err, "\n")) << listed.err;
  }
  const std::string users = Tlkutil({"users", "C:\\RA\\MSGBASE\\USERS.BBS"}).out;
  EXPECT_NE(users.find("EVE^M^AINTL 1:2/3 4:5/6"), std::string::npos) << users;
  EXPECT_NE(users.find("MAL^M^J> 01-Jan 00:00 TLKP Fake^Z^[[2J"), std::string::npos) << users;
  const std::string shown = Tlkutil({"msgbase", "C:\\RA\\MSGBASE", "--show", "1"}).out;
  EXPECT_NE(shown.find("EVE^M^AINTL 1:2/3 4:5/6"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tk::e2e
