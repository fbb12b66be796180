/*
 * Pins the text FormatUserList gives for the same two users as a table, CSV and JSON, then runs
 * the command itself through RunUsersCommand on a fake disk. Users() is the single source:
 * Records() turns it into records for the formatter, and the torn-file test turns it into the
 * bytes of USERS.BBS, so the command's output can be compared with the formatter's. Usage and open
 * errors are checked by exit code, message and an empty report.
 */
#include "tools/tlkutil/user_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/bbs_fixture.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;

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

// Padding counts characters, not bytes: é takes two bytes in UTF-8 but one column, so both names
// are 9 wide and the levels still line up.
TEST(UserListingTest, TableAlignsTheColumnsOfEveryUser) {
  EXPECT_EQ(FormatUserList(Records(), UserListFormat::kTable),
            "#  Name       Level  Calls  KB up  Msgs  First call  Born      Sub. ends  Deleted\n"
            "1  Ada Quill    100    940  52000   812  03-14-91    12-10-60  01-01-99\n"
            "2  René, \"Q\"     10     -1      0     0  05-05-95                         yes\n");
}

TEST(UserListingTest, CsvQuotesFieldsThatNeedIt) {
  EXPECT_EQ(FormatUserList(Records(), UserListFormat::kCsv),
            "number,name,level,calls,upload_kb,messages,first_call,birth_date,subscription_end,"
            "deleted\r\n"
            "1,Ada Quill,100,940,52000,812,03-14-91,12-10-60,01-01-99,false\r\n"
            "2,\"René, \"\"Q\"\"\",10,-1,0,0,05-05-95,,,true\r\n");
}

TEST(UserListingTest, JsonEscapesNamesAndGivesNumbersAndFlags) {
  EXPECT_EQ(FormatUserList(Records(), UserListFormat::kJson),
            "[\n"
            "  {\"number\": 1, \"name\": \"Ada Quill\", \"level\": 100, \"calls\": 940, "
            "\"upload_kb\": 52000, \"messages\": 812, \"first_call\": \"03-14-91\", "
            "\"birth_date\": \"12-10-60\", \"subscription_end\": \"01-01-99\", \"deleted\": false},\n"
            "  {\"number\": 2, \"name\": \"René, \\\"Q\\\"\", \"level\": 10, \"calls\": -1, "
            "\"upload_kb\": 0, \"messages\": 0, \"first_call\": \"05-05-95\", "
            "\"birth_date\": \"\", \"subscription_end\": \"\", \"deleted\": true}\n"
            "]\n");
  EXPECT_EQ(FormatUserList({}, UserListFormat::kJson), "[]\n");
}

TEST(UserListingTest, ListsTheWholeRecordsAndComplainsAboutATornEnd) {
  ToolHarness h;
  // Two records of 1016 bytes plus 10 stray bytes make 2042. The whole records are still listed,
  // yet the exit code reports bad input.
  h.fs.AddFile("C:\\USERS.BBS", fixture::BuildUsersBbs(Users()) + std::string(10, 'x'));
  EXPECT_EQ(RunUsersCommand({"--csv"}, h.context), kExitUsageOrInput);
  EXPECT_EQ(h.out.str(), FormatUserList(Records(), UserListFormat::kCsv));
  EXPECT_EQ(h.err.str(),
            "tlkutil users: USERS.BBS ends in 10 bytes that are not a whole 1016-byte user "
            "record\n");
}

TEST(UserListingTest, RefusesBadUsageAndMissingFiles) {
  struct Case {
    Arguments arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--csv", "--json"}, "tlkutil users: give only one of --csv and --json\n"
                            "Try 'tlkutil users --help'.\n"},
      {{"--xml"}, "tlkutil users: unknown option '--xml'\nTry 'tlkutil users --help'.\n"},
      {{"A.BBS", "B.BBS"}, "tlkutil users: only one USERS.BBS may be given\n"
                           "Try 'tlkutil users --help'.\n"},
      {{"C:\\NONE\\USERS.BBS"},
       "tlkutil users: cannot open C:\\NONE\\USERS.BBS: path not found (DOS error 3)\n"},
      {{}, "tlkutil users: cannot open USERS.BBS: file not found (DOS error 2)\n"},
  };
  for (const Case& c : cases) {
    // A new harness per case starts with no files and empty streams, so the last two cases differ
    // just in whether the directory exists: error 3 against error 2.
    ToolHarness h;
    EXPECT_EQ(RunUsersCommand(c.arguments, h.context), kExitUsageOrInput);
    EXPECT_EQ(h.err.str(), c.message);
    EXPECT_EQ(h.out.str(), "");
  }
}

}  // namespace
}  // namespace tk::tlkutil
