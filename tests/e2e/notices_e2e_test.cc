// The real tallykeeper binary and the notices and netmails it cannot post: a
// template directory that is missing or set without its trailing "\", too
// few file descriptors, and the netmail directory as a killed run or a
// tosser leaves it.
//
// Every run has its clock pinned with libfaketime (the tests skip when
// faketime is not installed), C: mapped to the tree, RA=C:\RA and the working
// directory C:\WORK, where config.tlk is.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "msgbase/stored_message_reader.h"
#include "support/hudson_reader.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {
namespace {

using fixture::BbsTree;

constexpr char kToday[] = "2024-03-15 10:00:00";

// A new user and a birthday on the pinned day, with the netmail to the
// sysop: three messages a night, each from its own template.
BbsTree NightOfThreeMessages() {
  BbsTree tree;
  tree.settings = fixture::FixtureSettings(2024, 3, 8);
  tree.settings.check_new_users = true;
  tree.settings.check_birthdays = true;
  tree.settings.send_new_user_netmail = true;
  tree.users = {
      {.name = "Nina Vos", .first_call = "03-13-24", .birth_date = "07-07-80",
       .location = "Gouda"},
      {.name = "Ivo Lark", .first_call = "10-10-93", .birth_date = "03-15-70",
       .location = "Zagreb"},
  };
  tree.templates = {
      {"Hello.1", "%SUBJECT Welcome\r\nHello %FIRSTNAME.\r\n"},
      {"birthday.1", "%SUBJECT Happy birthday\r\nAll the best, %FIRSTNAME.\r\n"},
      {"Netmail.msg", "New user %USERNAME from %LOCATION.\r\n"},
  };
  return tree;
}

class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime (Debian package faketime) not installed";
  }
};

RunResult RunNight(const TempTree& tree, std::optional<uint64_t> open_file_limit = std::nullopt) {
  RunOptions options = TallykeeperOptions(tree, {"/NB"});
  PinClock(options, kToday);
  options.open_file_limit = open_file_limit;
  return RunTallykeeper(options);
}

size_t MessagesInBase(const TempTree& tree) {
  return testing::DecodeHudsonBase(testing::HudsonFilesFromHost(tree.Path("RA/MSGBASE")))
      .messages.size();
}

// The log's lines without their stamps.
std::vector<std::string> LogLines(const TempTree& tree) {
  static const std::regex stamped(R"(^([>!*]) \d\d-\w\w\w \d\d:\d\d:\d\d( TLKP .*?)\r?$)");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(tree.ReadFile("RA/LOGS/TALLY.LOG"))) {
    std::smatch match;
    if (std::regex_match(line, match, stamped)) lines.push_back(match[1].str() + match[2].str());
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Says what each way of losing the templates looks like in the log: the file
// the run looked for, where, for whom; no "Said hello" for a greeting that
// never went out; the rules' counts as they are, and the notices not posted
// on a line of their own. Nothing reaches the base or the netmail directory.
TEST_F(NoticesTest, TemplatesThatAreNotThereGiveALineEachAndTheExitCodeOfNoticesNotPosted) {
  struct Case {
    const char* name;
    std::function<void(TempTree&, BbsTree&)> spoil;  ///< after the tree is written
    std::vector<std::string> not_posted;
  };
  const std::vector<Case> cases = {
      {"template directory missing",
       [](TempTree& tree, BbsTree&) { std::filesystem::remove_all(tree.Path("RA/TXT")); },
       {"! TLKP No template HELLO.1 in C:\\RA\\TXT\\ for Nina Vos, no message posted",
        "! TLKP No template NETMAIL.MSG in C:\\RA\\TXT\\ for Nina Vos, no netmail sent",
        "! TLKP No template BIRTHDAY.1 in C:\\RA\\TXT\\ for Ivo Lark, no message posted"}},
      // The name is the directory and the file name run together, as the
      // run made it: the sysop sees where it really looked.
      {"template directory without its trailing backslash",
       [](TempTree& tree, BbsTree& bbs) {
         bbs.settings.template_directory = "C:\\RA\\TXT";
         bbs.settings.raw = EncodeSettingsRecord(bbs.settings);
         tree.WriteFile("WORK/config.tlk", fixture::BuildSettingsFile(bbs.settings));
       },
       {"! TLKP No template TXTHELLO.1 in C:\\RA\\ for Nina Vos, no message posted",
        "! TLKP No template TXTNETMAIL.MSG in C:\\RA\\ for Nina Vos, no netmail sent",
        "! TLKP No template TXTBIRTHDAY.1 in C:\\RA\\ for Ivo Lark, no message posted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    BbsTree bbs = NightOfThreeMessages();
    tree.WriteBbs(bbs);
    c.spoil(tree, bbs);

    RunResult run = RunNight(tree);
    EXPECT_EQ(run.exit_code, 65) << run.Describe();
    // The screen counts what the rules did, and says on a line of its own
    // that the messages did not go out.
    std::vector<std::string> screen = Lines(run.out);
    EXPECT_TRUE(Has(screen, "√ New User Checking     ──> Said hello to 1 user(s).")) << run.out;
    EXPECT_TRUE(Has(screen, "■ Could not post 3 notice(s); the log says which and why."))
        << run.out;

    std::vector<std::string> log = LogLines(tree);
    for (const std::string& line : c.not_posted) EXPECT_TRUE(Has(log, line)) << line;
    for (const std::string& line : log) {
      EXPECT_EQ(line.find("> TLKP Said hello to"), std::string::npos) << line;
      EXPECT_EQ(line.find("> TLKP Said Happy Birthday to"), std::string::npos) << line;
    }
    EXPECT_TRUE(Has(log, "* TLKP Said hello to 1 user(s)")) << run.Describe();
    EXPECT_TRUE(Has(log, "* TLKP Said Happy Birthday to 1 user(s)")) << run.Describe();
    EXPECT_TRUE(Has(log, "! TLKP Could not post 3 notice(s)")) << run.Describe();

    EXPECT_EQ(MessagesInBase(tree), 0u);
    EXPECT_TRUE(tree.List("RA/NETMAIL").empty());
  }
}

// Templates saved by an editor on the host end their lines with LF alone, or
// with a mix of LF and CR LF after an edit. Each gives the messages a CR LF
// template gives, byte for byte as the BBS reads them from the base and a
// tosser from the netmail: the subject line taken off, the macros expanded.
TEST_F(NoticesTest, LfAndMixedLineEndsInTemplatesGiveTheMessagesOfCrLfTemplates) {
  const std::vector<std::pair<std::string, std::string>> crlf_templates = {
      {"Hello.1", "%SUBJECT Welcome\r\nHello %FIRSTNAME.\r\n\r\nYour sysop\r\n"},
      {"birthday.1", "%SUBJECT Happy birthday\r\nAll the best, %FIRSTNAME.\r\n"},
      {"Netmail.msg", "New user %USERNAME\r\nfrom %LOCATION.\r\n"},
  };
  auto lf_only = [](std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
      text.erase(at, 1);
    return text;
  };
  auto mixed = [](std::string text) {  // every other line end loses its CR
    bool cut = true;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1)) {
      if (cut) text.erase(at, 1);
      cut = !cut;
    }
    return text;
  };
  struct Night {
    std::vector<testing::HudsonMessage> messages;
    std::string netmail_body;
  };
  auto run_night = [&](const std::function<std::string(std::string)>& line_ends) {
    TempTree tree;
    BbsTree bbs = NightOfThreeMessages();
    bbs.templates.clear();
    for (const auto& [name, text] : crlf_templates) bbs.templates[name] = line_ends(text);
    tree.WriteBbs(bbs);
    RunResult run = RunNight(tree);
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
    Night night;
    night.messages =
        testing::DecodeHudsonBase(testing::HudsonFilesFromHost(tree.Path("RA/MSGBASE"))).messages;
    night.netmail_body = testing::DecodeStoredMessage(tree.ReadFile("RA/NETMAIL/2.MSG")).body;
    return night;
  };

  const Night crlf = run_night([](std::string text) { return text; });
  ASSERT_EQ(crlf.messages.size(), 2u);
  EXPECT_EQ(crlf.messages[0].subject, "Welcome");
  EXPECT_TRUE(crlf.messages[0].Text().starts_with("Hello Nina.\r\rYour sysop\r\r\r\r--- "))
      << crlf.messages[0].Text();
  EXPECT_EQ(crlf.messages[1].subject, "Happy birthday");
  EXPECT_NE(crlf.netmail_body.find("\rNew user Nina Vos\rfrom Gouda.\r\r--- "),
            std::string::npos)
      << crlf.netmail_body;

  for (const auto& [what, line_ends] :
       std::vector<std::pair<std::string, std::function<std::string(std::string)>>>{
           {"LF", lf_only}, {"mixed CR LF and LF", mixed}}) {
    SCOPED_TRACE(what);
    const Night night = run_night(line_ends);
    ASSERT_EQ(night.messages.size(), crlf.messages.size());
    for (size_t i = 0; i < night.messages.size(); ++i) {
      EXPECT_EQ(night.messages[i].subject, crlf.messages[i].subject);
      EXPECT_EQ(night.messages[i].to, crlf.messages[i].to);
      EXPECT_EQ(night.messages[i].Text(), crlf.messages[i].Text());
    }
    // The MSGID and the time are the night's own; the text is the template's.
    auto text_of = [](const std::string& body) { return body.substr(body.find("\rNew user")); };
    EXPECT_EQ(text_of(night.netmail_body), text_of(crlf.netmail_body));
  }
}

// With too few file descriptors a template or a file of the run cannot be
// opened. That says nothing about the template, so it is never taken for a
// missing one: the run stops with its run-time error naming the file (a
// template among them, on the demo night), or, given enough descriptors,
// posts every message. It never ends as done with messages left out.
TEST_F(NoticesTest, TooFewFileDescriptorsStopTheRunAndNeverPassForMissingTemplates) {
  for (uint64_t limit = 10; limit <= 20; ++limit) {
    SCOPED_TRACE("open file limit " + std::to_string(limit));
    TempTree tree;
    BbsTree demo = fixture::DemoTree(2024, 3, 15);
    demo.settings.send_new_user_netmail = true;
    tree.WriteBbs(demo);

    RunResult run = RunNight(tree, limit);
    if (run.exit_code == 0) {
      EXPECT_EQ(MessagesInBase(tree), 6u) << run.Describe();
      EXPECT_EQ(tree.List("RA/NETMAIL"), std::vector<std::string>{"2.MSG"});
    } else {
      EXPECT_NE(run.exit_code, 65) << run.Describe();
      EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(Runtime error 4 at [\w ]+ C:\\)")))
          << run.Describe();
    }
    for (const std::string& line : LogLines(tree))
      EXPECT_EQ(line.find("No template"), std::string::npos) << line;
    if (limit == 10) {
      EXPECT_NE(run.exit_code, 0) << run.Describe();
    }
  }
}

// The netmail directory as a killed run or a tosser leaves it: the run's own
// temporary file goes, whether or not a netmail is sent this night; numbers
// start at 2, as 0 is no message to readers and 1.MSG is a tosser's
// high-water mark; nothing else is touched.
TEST_F(NoticesTest, NetmailNumbersStartAt2AndAKilledRunsTemporaryFileIsRemoved) {
  struct Case {
    const char* name;
    bool new_users;
    std::vector<std::pair<std::string, std::string>> before;
    std::vector<std::string> after;
  };
  const std::string tossed = std::string(190, 'x') + std::string(1, '\0');
  const std::vector<Case> cases = {
      {"empty directory", true, {}, {"2.MSG", "3.MSG"}},
      {"a killed run's temporary file", true, {{"TLKPMAIL.TMP", "half a netm"}},
       {"2.MSG", "3.MSG"}},
      {"the tosser's high-water mark", true, {{"1.MSG", tossed}}, {"1.MSG", "2.MSG", "3.MSG"}},
      {"number 0 left by another program", true, {{"0.MSG", tossed}},
       {"0.MSG", "2.MSG", "3.MSG"}},
      {"no new user, a temporary file in lower case", false,
       {{"tlkpmail.tmp", ""}, {"7.MSG", tossed}}, {"7.MSG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    BbsTree bbs = NightOfThreeMessages();
    bbs.settings.check_birthdays = false;
    bbs.users = {{.name = "Nina Vos", .first_call = "03-13-24", .location = "Gouda"},
                 {.name = "Omar Kay", .first_call = "03-14-24", .location = "Luxor"}};
    if (!c.new_users) bbs.users = {{.name = "Old Timer", .first_call = "03-01-24"}};
    tree.WriteBbs(bbs);
    tree.MakeDirectories("RA/NETMAIL");
    for (const auto& [name, bytes] : c.before) tree.WriteFile("RA/NETMAIL/" + name, bytes);
    // A killed run had noted its temporary file in the lock's file before
    // it made it; the next run removes it from there, netmail or not.
    if (!c.new_users)
      tree.WriteFile("RA/MSGBASE/TALLYKPR.LCK", "C:\\RA\\NETMAIL\\TLKPMAIL.TMP\r\n");

    RunResult run = RunNight(tree);
    ASSERT_EQ(run.exit_code, 0) << run.Describe();

    EXPECT_EQ(tree.List("RA/NETMAIL"), c.after);
    for (const auto& [name, bytes] : c.before) {
      if (name.ends_with(".MSG")) {
        EXPECT_EQ(tree.ReadFile("RA/NETMAIL/" + name), bytes);
      }
    }
    if (c.new_users) {
      EXPECT_NE(testing::DecodeStoredMessage(tree.ReadFile("RA/NETMAIL/2.MSG")).body.find(
                    "New user Nina Vos from Gouda."),
                std::string::npos);
      EXPECT_NE(testing::DecodeStoredMessage(tree.ReadFile("RA/NETMAIL/3.MSG")).body.find(
                    "New user Omar Kay from Luxor."),
                std::string::npos);
    }
  }
}

// A sysop who runs the night again by hand within the same second (the
// clocks of both runs pinned to one moment), with config.tlk put back so that
// the same users are new again: the second run's netmails get MSGIDs of
// their own, above the first run's, as a tosser that drops duplicates needs.
TEST_F(NoticesTest, TwoRunsInOneSecondNeverGiveAnMsgidTwice) {
  TempTree tree;
  BbsTree bbs = NightOfThreeMessages();
  bbs.settings.check_birthdays = false;
  bbs.users = {{.name = "Nina Vos", .first_call = "03-13-24", .location = "Gouda"},
               {.name = "Omar Kay", .first_call = "03-14-24", .location = "Luxor"}};
  tree.WriteBbs(bbs);
  const std::string config = tree.ReadFile("WORK/config.tlk");
  auto serials = [&] {
    std::vector<std::string> found;
    static const std::regex msgid("\x01MSGID: [0-9:/.]+ ([0-9A-F]{8})\r");
    for (const std::string& name : tree.List("RA/NETMAIL")) {
      std::smatch match;
      const std::string body =
          testing::DecodeStoredMessage(tree.ReadFile("RA/NETMAIL/" + name)).body;
      if (std::regex_search(body, match, msgid)) found.push_back(match[1].str());
    }
    return found;
  };

  ASSERT_EQ(RunNight(tree).exit_code, 0);
  const std::vector<std::string> first = serials();
  ASSERT_EQ(first.size(), 2u) << tree.List("RA/NETMAIL").size();
  tree.WriteFile("WORK/config.tlk", config);
  RunResult again = RunNight(tree);
  ASSERT_EQ(again.exit_code, 0) << again.Describe();
  const std::vector<std::string> all = serials();

  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 4u)
      << all[0] << " " << all[1] << " " << all[2] << " " << all[3];
  // The numbers of the files are in the order they were written.
  std::vector<uint32_t> values;
  for (const std::string& serial : all) values.push_back(std::stoul(serial, nullptr, 16));
  std::vector<std::string> names = tree.List("RA/NETMAIL");
  EXPECT_EQ(names, (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  EXPECT_LT(std::max(values[0], values[1]), std::min(values[2], values[3]));
  EXPECT_TRUE(tree.Exists("RA/MSGBASE/TALLYKPR.MID"));
}

}  // namespace
}  // namespace tk::e2e
