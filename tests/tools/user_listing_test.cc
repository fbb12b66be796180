#include "tools/tlkutil/user_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/bbs_fixture.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tlkutil/user_base_file.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;
namespace layout = user_record_layout;

constexpr int kToday = 2026;

// The first user has a value for each number and date. The second brings the awkward input: byte
// 0x82, which is é in code page 437, a comma and quotes in the name, a negative call count, the
// deleted flag and two dates left out.
std::vector<fixture::UserFixture> Users() {
  return {
      {.name = "Ada Quill", .level = 100, .messages = 812, .calls = 940, .upload_kb = 52000,
       .first_call = "03-14-91", .birth_date = "12-10-60", .subscription_end = "01-01-99"},
      {.name = "Ren\x82, \"Q\"", .level = 10, .deleted = true, .calls = -1,
       .first_call = "05-05-95"},
  };
}

std::vector<UserRecord> Records() {
  std::vector<UserRecord> records;
  std::vector<fixture::UserFixture> users = Users();
  for (size_t i = 0; i < users.size(); ++i) records.push_back(fixture::BuildUserRecord(users[i], i));
  return records;
}

UserRecord::DateField Date(std::string_view text) {
  UserRecord::DateField field{};
  field[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field.begin() + 1);
  for (size_t i = 1 + text.size(); i < field.size(); ++i) field[i] = ' ';
  return field;
}

TEST(UserListingTest, TableAlignsTheColumnsOfEveryUserAndKeepsTheStoredDates) {
  EXPECT_EQ(FormatUserList(Records(), UserListFormat::kTable, kToday),
            "#  Name       Level  Calls  KB up  Msgs  First call  Born      Sub. ends  Deleted\n"
            "1  Ada Quill    100    940  52000   812  03-14-91    12-10-60  01-01-99\n"
            "2  René, \"Q\"     10     -1      0     0  05-05-95                         yes\n");
  EXPECT_EQ(FormatUserList({}, UserListFormat::kTable, kToday),
            "#  Name  Level  Calls  KB up  Msgs  First call  Born  Sub. ends  Deleted\n");
}

TEST(UserListingTest, CsvQuotesFieldsThatNeedItAndGivesIsoDates) {
  EXPECT_EQ(FormatUserList(Records(), UserListFormat::kCsv, kToday),
            "number,name,level,calls,upload_kb,messages,first_call,birth_date,subscription_end,"
            "deleted\r\n"
            "1,Ada Quill,100,940,52000,812,1991-03-14,1960-12-10,1999-01-01,false\r\n"
            "2,\"René, \"\"Q\"\"\",10,-1,0,0,1995-05-05,,,true\r\n");
}

TEST(UserListingTest, JsonEscapesNamesAndGivesIsoDatesOrNull) {
  EXPECT_EQ(FormatUserList(Records(), UserListFormat::kJson, kToday),
            "{\"format\": 1, \"users\": [\n"
            "  {\"number\": 1, \"name\": \"Ada Quill\", \"level\": 100, \"calls\": 940, "
            "\"upload_kb\": 52000, \"messages\": 812, \"first_call\": \"1991-03-14\", "
            "\"birth_date\": \"1960-12-10\", \"subscription_end\": \"1999-01-01\", "
            "\"deleted\": false},\n"
            "  {\"number\": 2, \"name\": \"René, \\\"Q\\\"\", \"level\": 10, \"calls\": -1, "
            "\"upload_kb\": 0, \"messages\": 0, \"first_call\": \"1995-05-05\", "
            "\"birth_date\": null, \"subscription_end\": null, \"deleted\": true}\n"
            "]}\n");
  EXPECT_EQ(FormatUserList({}, UserListFormat::kJson, kToday), "{\"format\": 1, \"users\": []}\n");
}

// A name as a caller may type it: the table and the CSV show its control
// characters in caret form (and 0xFF, an unseen blank, as \xFF); JSON
// escapes them.
TEST(UserListingTest, ControlCharactersOfANameAreShownNotObeyed) {
  fixture::UserFixture user{.name = "EVE\r\x01INTL\x1B[2J\xFF", .level = 10};
  const std::vector<UserRecord> records{fixture::BuildUserRecord(user, 0)};
  const std::string table = FormatUserList(records, UserListFormat::kTable, kToday);
  EXPECT_NE(table.find("1  EVE^M^AINTL^[[2J\\xFF     10"), std::string::npos) << table;
  const std::string csv = FormatUserList(records, UserListFormat::kCsv, kToday);
  EXPECT_NE(csv.find("\r\n1,EVE^M^AINTL^[[2J\\xFF,10,"), std::string::npos) << csv;
  const std::string json = FormatUserList(records, UserListFormat::kJson, kToday);
  EXPECT_NE(json.find("\"name\": \"EVE\\u000d\\u0001INTL\\u001b[2J\u00a0\""), std::string::npos)
      << json;
}

TEST(UserListingTest, IsoDatesTakeTheCenturyAsTheRunDoes) {
  struct Case {
    std::string stored;
    bool subscription;
    std::string iso;
  };
  const std::vector<Case> cases = {
      {"12-31-94", false, "1994-12-31"},
      {"02-29-00", false, "2000-02-29"},   // a leap day
      {"01-01-30", false, "1930-01-01"},   // a first call or birth lies in the past
      {"01-01-30", true, "2030-01-01"},    // a subscription ends near today
      {"06-15-27", false, "1927-06-15"},   // next year is not yet
      {"", false, ""},
      {"00-00-00", true, ""},
      {"13-45-94", false, "13-45-94"},     // no day of the calendar: as stored
      {"02-30-95", true, "02-30-95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(IsoRecordDate(Date(c.stored), c.subscription, kToday), c.iso);
  }
}

TEST(UserListingTest, ABaseLargerThanOneReadIsListedWholeAndInOrder) {
  ToolHarness h;
  std::vector<fixture::UserFixture> users;
  for (int i = 0; i < 150; ++i) users.push_back({.name = "User " + std::to_string(i), .calls = i});
  h.fs.AddFile("C:\\USERS.BBS", fixture::BuildUsersBbs(users));
  ASSERT_EQ(RunUsersCommand({"--csv"}, h.context), kExitOk) << h.err.str();
  std::string csv = h.out.str();
  EXPECT_NE(csv.find("\r\n1,User 0,10,0,"), std::string::npos);
  EXPECT_NE(csv.find("\r\n64,User 63,10,63,"), std::string::npos);
  EXPECT_NE(csv.find("\r\n65,User 64,10,64,"), std::string::npos);
  EXPECT_TRUE(csv.ends_with("\r\n150,User 149,10,149,0,0,,,,false\r\n")) << csv;
  EXPECT_EQ(h.fs.open_files(), 0);
}

// A file that is not a user base is refused before anything is listed.
TEST(UserListingTest, AFileThatIsNoUserBaseIsRefusedWithTheReason) {
  std::string two_users = fixture::BuildUsersBbs(Users());
  std::string long_name = two_users;
  long_name[UserRecord::kSize + layout::kName] = 40;
  std::string long_date = two_users;
  long_date[layout::kBirthDate] = 9;
  std::string text;
  while (text.size() < 2 * UserRecord::kSize) text += "Hello sysop, this is a text file.\r\n";
  text.resize(2 * UserRecord::kSize);
  struct Case {
    std::string what;
    std::string bytes;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"torn end", two_users + std::string(10, 'x'),
       "tlkutil users: USERS.BBS is 2042 bytes long, not a whole number of 1016-byte user "
       "records: it is not a user base, or it was cut short\n"},
      {"text of two records' size", text,
       "tlkutil users: USERS.BBS is not a user base: record 1 is no user record (the name's "
       "length byte is 72, more than the 35 characters it holds)\n"},
      {"second name too long", long_name,
       "tlkutil users: USERS.BBS is not a user base: record 2 is no user record (the name's "
       "length byte is 40, more than the 35 characters it holds)\n"},
      {"date too long", long_date,
       "tlkutil users: USERS.BBS is not a user base: record 1 is no user record (the birth "
       "date's length byte is 9, more than the 8 characters it holds)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Arguments arguments : {Arguments{}, Arguments{"--csv"}, Arguments{"--json"}}) {
      ToolHarness h;
      h.fs.AddFile("C:\\USERS.BBS", c.bytes);
      EXPECT_EQ(RunUsersCommand(arguments, h.context), kExitBadInput);
      EXPECT_EQ(h.out.str(), "");
      EXPECT_EQ(h.err.str(), c.err);
    }
  }
  // An empty record slot and bytes the fields do not cover are no reason.
  EXPECT_EQ(ImplausibleUserRecord(UserRecord()), "");
}

TEST(UserListingTest, RefusesBadUsageDirectoriesAndMissingFiles) {
  struct Case {
    Arguments arguments;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--csv", "--json"}, kExitUsage, "tlkutil users: give only one of --csv and --json\n"
                                        "Try 'tlkutil users --help'.\n"},
      {{"--xml"}, kExitUsage,
       "tlkutil users: unknown option '--xml'\nTry 'tlkutil users --help'.\n"},
      {{"A.BBS", "B.BBS"}, kExitUsage, "tlkutil users: only one USERS.BBS may be given\n"
                                       "Try 'tlkutil users --help'.\n"},
      {{"--diff", "A.BBS"}, kExitUsage, "tlkutil users: --diff needs OLD and NEW\n"
                                        "Try 'tlkutil users --help'.\n"},
      {{"--diff", "A.BBS", "B.BBS", "--csv"}, kExitUsage,
       "tlkutil users: --diff shows a table or JSON\n"
       "Try 'tlkutil users --help'.\n"},
      {{"C:\\NONE\\USERS.BBS"}, kExitCannotRead,
       "tlkutil users: cannot open C:\\NONE\\USERS.BBS: path not found (DOS error 3)\n"},
      {{}, kExitCannotRead, "tlkutil users: cannot open USERS.BBS: file not found (DOS error 2)\n"},
      {{"C:\\RA"}, kExitCannotRead,
       "tlkutil users: C:\\RA is a directory, not a user base; USERS.BBS is a file "
       "in the message base directory\n"},
  };
  for (const Case& c : cases) {
    ToolHarness h;
    h.fs.AddDirectory("C:\\RA");
    EXPECT_EQ(RunUsersCommand(c.arguments, h.context), c.exit_code) << c.message;
    EXPECT_EQ(h.err.str(), c.message);
    EXPECT_EQ(h.out.str(), "");
  }
}

}  // namespace
}  // namespace tk::tlkutil
