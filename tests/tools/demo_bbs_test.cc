#include "tools/tlkutil/demo_bbs.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/settings_record.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tool_test_context.h"
#include "users/user_record.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;

// The names end in a dot because the language number is appended as the extension: "Hello." with
// language 1 becomes "Hello.1".
constexpr std::string_view kNotices[] = {"Uploads.", "messages.", "Calls.",
                                         "Hello.",   "expired.",  "birthday."};

// The fake disk's directories are made on request and each request is
// kept, with whether the name was to be kept as spelled.
struct RecordingMaker {
  // Held by reference, so the harness must outlive the maker.
  ToolHarness& h;
  std::vector<std::pair<std::string, bool>> made;

  DirectoryMaker Maker() {
    // The callback captures this, so the RecordingMaker must stay alive and in place while the
    // callback is in use. The request is logged before the directory is added, and kNone reports
    // success to the command.
    return [this](std::string_view name, bool as_spelled) {
      made.emplace_back(std::string(name), as_spelled);
      h.fs.AddDirectory(name);
      return platform::DosError::kNone;
    };
  }
};

// The last argument is the program path that ends the printed run command, which a test below
// compares literally.
int Demo(ToolHarness& h, RecordingMaker& maker, Arguments arguments) {
  return RunDemoCommand(arguments, h.context, maker.Maker(), "/opt/tk/tallykeeper");
}

std::vector<UserRecord> UsersOf(const std::string& bytes) {
  std::vector<UserRecord> users;
  std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Stops when less than a whole record is left, so trailing bytes are dropped and an empty file
  // gives no users.
  for (size_t at = 0; at + UserRecord::kSize <= all.size(); at += UserRecord::kSize) {
    users.emplace_back(all.subspan(at).first<UserRecord::kSize>());
  }
  return users;
}

class DemoBbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.clock.Set(1996, 2, 3);
    h.fs.AddDirectory("D:\\BBS");
  }

  ToolHarness h;
  // Declared after h, so the harness is constructed before the maker that refers to it and
  // destroyed after it.
  RecordingMaker maker{h, {}};
};

TEST_F(DemoBbsTest, MakesTheDirectoryAsSpelledAndTheDemoInsideIt) {
  ASSERT_EQ(Demo(h, maker, {"D:\\BBS\\demo1"}), kExitOk) << h.err.str();
  ASSERT_FALSE(maker.made.empty());
  // The directory the user typed is asked for first, with as_spelled true. The loop below expects
  // false for the directories the demo adds inside it.
  EXPECT_EQ(maker.made[0], std::make_pair(std::string("D:\\BBS\\demo1"), true));
  for (size_t i = 1; i < maker.made.size(); ++i) {
    EXPECT_TRUE(maker.made[i].first.starts_with("D:\\BBS\\demo1\\")) << maker.made[i].first;
    EXPECT_FALSE(maker.made[i].second) << maker.made[i].first;
  }
  for (const char* file : {"RA\\CONFIG.RA", "WORK\\CONFIG.TLK", "RA\\MSGBASE\\USERS.BBS",
                           "RA\\MSGBASE\\USERSXI.BBS", "RA\\TXT\\NETMAIL.MSG"}) {
    EXPECT_TRUE(h.fs.Exists(std::string("D:\\BBS\\demo1\\") + file)) << file;
  }
  EXPECT_TRUE(h.fs.List("D:\\BBS\\demo1\\RA\\NETMAIL").empty());
  EXPECT_TRUE(h.fs.GetAttributes("D:\\BBS\\demo1\\RA\\MSGBASE").ok());
  EXPECT_EQ(h.fs.List("D:\\BBS\\demo1\\RA\\MSGBASE").size(), 4u);  // users files only
}

TEST_F(DemoBbsTest, SwitchesOnEveryCheckTheNetmailAndThePurge) {
  ASSERT_EQ(Demo(h, maker, {"D:\\BBS\\demo"}), kExitOk) << h.err.str();
  std::string bytes = h.fs.Contents("D:\\BBS\\demo\\WORK\\CONFIG.TLK");
  ASSERT_EQ(bytes.size(), SettingsRecord::kSize);
  // A span of fixed extent requires exactly kSize elements, so the size assertion above has to
  // stay ahead of this conversion.
  SettingsRecord s = DecodeSettingsRecord(
      std::span<const uint8_t, SettingsRecord::kSize>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                      SettingsRecord::kSize));
  EXPECT_TRUE(s.check_new_users && s.check_birthdays && s.check_expiry && s.check_uploads &&
              s.check_messages && s.check_calls && s.purge_deleted_users &&
              s.send_new_user_netmail);
  // A week before today, so a user who joined this week is new.
  EXPECT_EQ(s.last_run_year, 1996);
  // Seven days back from 3 February crosses the month: 3 - 7 = -4, and 31 - 4 gives 27 January.
  EXPECT_EQ(s.last_run_month, 1);
  EXPECT_EQ(s.last_run_day, 27);
}

TEST_F(DemoBbsTest, EveryLanguageOfItsUsersHasEveryNoticeWithAPlainSubject) {
  ASSERT_EQ(Demo(h, maker, {"D:\\BBS\\demo"}), kExitOk) << h.err.str();
  std::set<int> languages;
  for (const UserRecord& user :
       UsersOf(h.fs.Contents("D:\\BBS\\demo\\RA\\MSGBASE\\USERS.BBS"))) {
    // A user with language 0 is counted under language 1, so the notices ending in ".1" must exist
    // for that user. The set drops repeated languages.
    languages.insert(user.Language() == 0 ? 1 : user.Language());
  }
  // With no users the loops below would check nothing and the test would pass.
  ASSERT_FALSE(languages.empty());
  for (int language : languages) {
    for (std::string_view notice : kNotices) {
      std::string name = "D:\\BBS\\demo\\RA\\TXT\\" + std::string(notice) +
                         std::to_string(language);
      SCOPED_TRACE(name);
      ASSERT_TRUE(h.fs.Exists(name));
      std::string text = h.fs.Contents(name);
      // Must stop the test on failure: substr(9) throws if the text is shorter than 9 characters.
      ASSERT_TRUE(text.starts_with("%SUBJECT "));
      // "%SUBJECT " is 9 characters long, so the subject starts at index 9. For "%SUBJECT Hi\r"
      // the CR is at 11 and the length is 11 - 9 = 2.
      std::string subject = text.substr(9, text.find('\r') - 9);
      // The subject line is not expanded, so a macro would be read literally.
      EXPECT_EQ(subject.find('%'), std::string::npos) << subject;
    }
  }
}

TEST_F(DemoBbsTest, ItsUsersMakeEveryRuleFire) {
  ASSERT_EQ(Demo(h, maker, {"D:\\BBS\\demo"}), kExitOk) << h.err.str();
  std::vector<UserRecord> users = UsersOf(h.fs.Contents("D:\\BBS\\demo\\RA\\MSGBASE\\USERS.BBS"));
  bool deleted = false, level_zero = false, new_user = false, birthday = false, expired = false;
  for (const UserRecord& user : users) {
    // The first byte of a date field is its length and the characters follow. The length is capped
    // at 8, the size of "02-03-96", so a larger length byte does not make the copy run on.
    auto date = [](const UserRecord::DateField& field) {
      return std::string(field.begin() + 1, field.begin() + 1 + std::min<size_t>(field[0], 8));
    };
    // The flags gather over all users, so the order of the records does not matter and one user
    // may satisfy several conditions.
    deleted |= user.IsDeleted();
    level_zero |= user.SecurityLevel() == 0;
    // Dates are month-day-year. With the clock at 3 February 1996 and the last run at 27 January,
    // a first call on 02-01-96 falls in between. The birthday compares month and day, leaving the
    // birth year free.
    new_user |= date(user.FirstCallDate()) == "02-01-96";
    birthday |= date(user.BirthDate()).starts_with("02-03-");
    expired |= date(user.SubscriptionEndDate()) == "01-01-95";
  }
  EXPECT_TRUE(deleted && level_zero && new_user && birthday && expired);
  // The printed count must equal the number of records in the file, deleted users included.
  EXPECT_NE(h.out.str().find("The users (" + std::to_string(users.size()) + "):"),
            std::string::npos);
}

TEST_F(DemoBbsTest, PrintsTheCommandThatRunsTallykeeperOnIt) {
  ASSERT_EQ(Demo(h, maker, {"D:\\BBS\\demo"}), kExitOk) << h.err.str();
  const std::string out = h.out.str();
  std::string root = h.fs.HostPath("D:\\BBS\\demo").value;
  std::string work = h.fs.HostPath("D:\\BBS\\demo\\WORK").value;
  const std::string command =
      "cd '" + work + "' && TALLYKEEPER_DRIVES='C=" + root + "' RA='C:\\RA' /opt/tk/tallykeeper";
  EXPECT_NE(out.find("\nSee what a night would do, changing nothing (the safe first step on a "
                     "real BBS):\n  " + command + " --dry-run\n\nRun tallykeeper on it:\n  " +
                     command + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nThen see what it did:\n  tlkutil msgbase '"), std::string::npos);
}

// A demo made with lower-case names is run with them, or the run's new files
// would stand in upper case beside the demo's.
TEST_F(DemoBbsTest, TheCommandKeepsLowerCaseNewNames) {
  ASSERT_EQ(RunDemoCommand({"D:\\BBS\\demo"}, h.context, maker.Maker(), "/opt/tk/tallykeeper",
                           platform::NewNameCase::kLower),
            kExitOk)
      << h.err.str();
  EXPECT_NE(h.out.str().find(" RA='C:\\RA' TALLYKEEPER_NEW_NAMES=lower /opt/tk/tallykeeper\n"),
            std::string::npos)
      << h.out.str();
}

TEST_F(DemoBbsTest, RefusesADirectoryThatIsNotEmptyAndWritesNothing) {
  h.fs.AddFile("D:\\BBS\\OLD\\KEEP.ME", "mine");
  h.fs.ClearJournal();
  EXPECT_EQ(Demo(h, maker, {"D:\\BBS\\old"}), kExitCannotWrite);
  EXPECT_EQ(h.err.str(),
            "tlkutil demo: D:\\BBS\\old is not empty; the demo goes into a new or empty "
            "directory\n");
  EXPECT_TRUE(maker.made.empty());
  EXPECT_EQ(h.fs.List("D:\\BBS\\OLD"), std::vector<std::string>{"KEEP.ME"});
  for (const std::string& line : h.fs.journal()) EXPECT_FALSE(line.starts_with("create")) << line;
}

TEST_F(DemoBbsTest, RefusesBadUsage) {
  EXPECT_EQ(Demo(h, maker, {}), kExitUsage);
  EXPECT_EQ(h.err.str(), "tlkutil demo: give exactly one DIR\nTry 'tlkutil demo --help'.\n");
  h.ClearOutput();
  EXPECT_EQ(Demo(h, maker, {"--force"}), kExitUsage);
  EXPECT_NE(h.err.str().find("unknown option '--force'"), std::string::npos);
  h.ClearOutput();
  h.fs.AddFile("D:\\BBS\\FILE", "x");
  EXPECT_EQ(Demo(h, maker, {"D:\\BBS\\FILE"}), kExitCannotWrite);
  EXPECT_EQ(h.err.str(), "tlkutil demo: D:\\BBS\\FILE is not a directory\n");
  EXPECT_TRUE(maker.made.empty());
}

}  // namespace
}  // namespace tk::tlkutil
