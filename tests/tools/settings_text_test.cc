#include "tools/tlkutil/settings_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/settings_record.h"
#include "tools/tlkutil/display_text.h"

namespace tk::tlkutil {
namespace {

using Bytes = std::array<uint8_t, SettingsRecord::kSize>;
namespace layout = settings_layout;

// Stores the low byte first, whatever the host's byte order: 300 (0x012C) becomes 2C 01. The
// caller must keep offset + 1 inside the record.
void PutU16(Bytes& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Each offset is that of a length byte with room for 255 characters behind it, so a text field
// spans 256 bytes. Canonical depends on that size.
constexpr size_t kTextOffsets[] = {layout::kNetmailToName, layout::kNetmailDirectory,
                                   layout::kLogPath, layout::kTemplateDirectory,
                                   layout::kBackupDirectory};

// A record of random bytes with values the text can hold (a date of month
// 1-12 and day 1-31, a board of 1-200, thresholds of 0-32767): texts of
// random length and code page 437 bytes of every kind, switches of any
// non-zero value, junk behind the texts and in byte 111.
Bytes RandomRecord(unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  for (size_t table : {layout::kUploadThreshold, layout::kMessageThreshold, layout::kCallThreshold}) {
    for (size_t slot = 0; slot < 5; ++slot) bytes[table + 2 * slot + 1] &= 0x7F;
  }
  bytes[layout::kMessageBoard] = static_cast<uint8_t>(1 + random() % 200);
  PutU16(bytes, layout::kLastRunYear, static_cast<uint16_t>(random() % 10000));
  PutU16(bytes, layout::kLastRunMonth, static_cast<uint16_t>(1 + random() % 12));
  PutU16(bytes, layout::kLastRunDay, static_cast<uint16_t>(1 + random() % 31));
  return bytes;
}

// The same record as a program that owns every byte writes it: switches 0
// or 1, zeros behind the texts and in the unused byte.
Bytes Canonical(Bytes bytes) {
  bytes[layout::kUnused] = 0;
  // The switches lie in consecutive bytes, both ends included. A stored 0xFF becomes 1.
  for (size_t i = layout::kSendNetmail; i <= layout::kCheckExpiry; ++i) {
    bytes[i] = bytes[i] != 0 ? 1 : 0;
  }
  for (size_t offset : kTextOffsets) {
    // With length 3, the text takes bytes 1 to 3 of its field and bytes 4 to 255 are cleared. With
    // length 255 the loop starts at its end and clears nothing.
    for (size_t i = offset + 1 + bytes[offset]; i < offset + 256; ++i) bytes[i] = 0;
  }
  return bytes;
}

std::string Shown(const Bytes& bytes) {
  return FormatSettingsText(DecodeSettingsRecord(bytes), "config.tlk");
}

TEST(SettingsTextTest, ShowThenApplyOnTheSameFileGivesItsBytesBack) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes original = RandomRecord(seed);
    // The text goes over a record decoded from the same bytes, so what the text cannot express,
    // such as a switch stored as 0xFF or junk behind a text, has to survive decoding, applying and
    // encoding.
    SettingsRecord record = DecodeSettingsRecord(original);
    std::vector<SettingsTextError> errors = ApplySettingsText(Shown(original), record);
    // The message is evaluated only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(errors.empty()) << DescribeSettingsTextError("text", errors.front());
    EXPECT_EQ(EncodeSettingsRecord(record), original);
  }
}

TEST(SettingsTextTest, TheTextNamesEveryFieldTheToolOwns) {
  // Applied over a record of zeros, the text alone must rebuild the record.
  for (unsigned seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A blank record has no junk to carry over and the text shows a switch just as on or off, so
    // only the canonical form can be rebuilt from text.
    Bytes original = Canonical(RandomRecord(seed));
    SettingsRecord blank;
    std::vector<SettingsTextError> errors = ApplySettingsText(Shown(original), blank);
    ASSERT_TRUE(errors.empty()) << DescribeSettingsTextError("text", errors.front());
    EXPECT_EQ(EncodeSettingsRecord(blank), original);
  }
}

TEST(SettingsTextTest, ShowsValuesInTheirReadableForms) {
  SettingsRecord record;
  record.upload_table[1] = {-1, 65535, 32767};
  record.netmail_zone = 2;
  record.netmail_net = 280;
  record.netmail_node = 1;
  record.netmail_point = 7;
  record.last_run_year = 1996;
  record.last_run_month = 2;
  record.last_run_day = 3;
  record.check_calls = true;
  record.template_directory = "C:\\RA\\TXT\\";
  record.netmail_to_name = "Ren\x82 \"Q\"";
  std::string text = FormatSettingsText(record, "C:\\WORK\\config.tlk");
  EXPECT_NE(text.find("slot2 =  65535  65535      32767\n"), std::string::npos) << text;
  EXPECT_NE(text.find("address = 2:280/1.7"), std::string::npos);
  EXPECT_NE(text.find("date = 1996-02-03"), std::string::npos);
  EXPECT_NE(text.find("call_rules = on\n"), std::string::npos);
  EXPECT_NE(text.find("message_rules = off\n"), std::string::npos);
  EXPECT_NE(text.find("template_directory = \"C:\\RA\\TXT\\\"\n"), std::string::npos);
  EXPECT_NE(text.find("to_name = \"René \\x22Q\\x22\""), std::string::npos);
}

TEST(SettingsTextTest, AppliesOnlyWhatTheTextNames) {
  Bytes original = RandomRecord(21);
  SettingsRecord record = DecodeSettingsRecord(original);
  std::string text =
      "\xEF\xBB\xBF# edited by hand\r\n"
      "[notices]\r\n"
      "board = 7   # the personal board\r\n"
      "[upload_table]\r\n"
      "slot3 = 65535, 300 , 12000\r\n"
      "[log]\r\n"
      "path = \"C:\\LOGS\\TALLY.LOG\"  # the log\r\n";
  ASSERT_TRUE(ApplySettingsText(text, record).empty());
  Bytes changed = EncodeSettingsRecord(record);
  Bytes expected = original;
  expected[layout::kMessageBoard] = 7;
  PutU16(expected, layout::kUploadFrom + 4, 0xFFFF);
  PutU16(expected, layout::kUploadTo + 4, 300);
  PutU16(expected, layout::kUploadThreshold + 4, 12000);
  std::string log = "C:\\LOGS\\TALLY.LOG";
  expected[layout::kLogPath] = static_cast<uint8_t>(log.size());
  std::copy(log.begin(), log.end(), expected.begin() + layout::kLogPath + 1);
  EXPECT_EQ(changed, expected);
}

TEST(SettingsTextTest, ReadsTextsWithEscapesAndCodePage437Characters) {
  struct Case {
    std::string value;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"\"C:\\RA\\TXT\\\"", "C:\\RA\\TXT\\"},
      {"C:\\BARE\\PATH", "C:\\BARE\\PATH"},
      {"C:\\BARE\\PATH   # where the log goes", "C:\\BARE\\PATH"},
      {"C:\\NO#1\\", "C:\\NO#1\\"},
      {"# only a comment", ""},
      {"\"\"", ""},
      {"\"  blanks kept  \"  # comment", "  blanks kept  "},
      {"\"Ren\xC3\xA9 \\x22Q\\x22\"", "Ren\x82 \"Q\""},
      {"\"\\x5Cx41\"", "\\x41"},
      {"\"\\x01\\xff\"", "\x01\xFF"},
      {"\"\xE2\x96\x91\"", "\xB0"},  // light shade
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ParsedText parsed = ParseSettingsText(c.value);
    ASSERT_TRUE(parsed.ok) << parsed.problem;
    EXPECT_EQ(parsed.cp437, c.stored);
    // And the quoted form of what was stored reads back the same.
    EXPECT_EQ(ParseSettingsText(QuotedSettingsText(parsed.cp437)).cp437, c.stored);
  }
}

TEST(SettingsTextTest, RefusesBadLinesNamingTheLineAndTheField) {
  struct Case {
    std::string text;
    int line;
    std::string field;
    std::string problem;  // a part of the message
  };
  const std::string long_path = "\"" + std::string(256, 'A') + "\"";
  const std::vector<Case> cases = {
      {"[upload_table]\nslot2 = 10 70000 5\n", 2, "[upload_table] slot2", "to-level 70000 is outside 0 to 65535"},
      {"[call_table]\n\nslot5 = 10 20 32768\n", 3, "[call_table] slot5", "threshold 32768 is outside"},
      {"[message_table]\nslot1 = 10 20\n", 2, "[message_table] slot1", "expected three numbers"},
      {"[expiry_table]\nslot1 = 10 20 30\n", 2, "[expiry_table] slot1", "expected two numbers"},
      {"[expiry_table]\nslot1 = ten 20\n", 2, "[expiry_table] slot1", "'ten' is not a whole number"},
      {"[log]\npath = " + long_path + "\n", 2, "[log] path", "256 characters long; at most 255 fit"},
      {"[log]\nfile = \"X\"\n", 2, "[log] file", "unknown key"},
      {"# c\n[logs]\npath = \"X\"\n", 2, "[logs]", "unknown section"},
      {"[checks]\nbirthdays = maybe\n", 2, "[checks] birthdays", "'maybe' is not on or off"},
      {"[checks]\nbirthdays = on\nbirthdays = off\n", 3, "[checks] birthdays", "given more than once"},
      {"board = 3\n", 1, "board", "key before the first [section]"},
      {"[notices]\nboard 3\n", 2, "board 3", "expected key = value"},
      {"[netmail]\naddress = 2/280:1\n", 2, "[netmail] address", "zone:net/node.point"},
      {"[netmail]\naddress = 2:280/70000\n", 2, "[netmail] address", "node 70000 is outside 0 to 65535"},
      {"[netmail]\nto_name = \"Sam\n", 2, "[netmail] to_name", "closing double quote is missing"},
      {"[netmail]\nto_name = \"Sam\" Jones\n", 2, "[netmail] to_name", "after the closing double quote"},
      {"[netmail]\nto_name = \"\xE2\x82\xAC\"\n", 2, "[netmail] to_name", "does not exist in code page 437"},
      {"[netmail]\nto_name = \"\xC3\"\n", 2, "[netmail] to_name", "not valid UTF-8"},
      {"[last_run]\ndate = 01.02.1996\n", 2, "[last_run] date", "YYYY-MM-DD"},
      {"[notices\n", 1, "[notices", "a section heading is [name]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsRecord record;
    std::vector<SettingsTextError> errors = ApplySettingsText(c.text, record);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, c.line);
    EXPECT_EQ(errors[0].field, c.field);
    EXPECT_NE(errors[0].problem.find(c.problem), std::string::npos) << errors[0].problem;
  }
}

TEST(SettingsTextTest, ReportsEveryBadLineNotOnlyTheFirst) {
  SettingsRecord record;
  std::vector<SettingsTextError> errors =
      ApplySettingsText("[checks]\nbirthdays = maybe\n[log]\nsize = 3\n", record);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(DescribeSettingsTextError("my.txt", errors[0]),
            "my.txt line 2: [checks] birthdays: 'maybe' is not on or off (nor yes/no, true/false)");
  EXPECT_EQ(errors[1].line, 4);

  // A line quoted back keeps its control characters from the terminal.
  errors = ApplySettingsText("[checks\x1B[2J\n", record);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(DescribeSettingsTextError("my.txt", errors[0]),
            "my.txt line 1: [checks^[[2J: a section heading is [name]");
}

// Each number is stored in a field of its own width and meaning; one that
// does not fit the meaning is refused rather than stored as its bits.
TEST(SettingsTextTest, NumbersOutsideTheirRangeAreRefusedAndTheEdgesKept) {
  struct Case {
    std::string text;
    std::string problem;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"[upload_table]\nslot1 = 0 0 0\n", ""},
      {"[upload_table]\nslot1 = 65535 65535 32767\n", ""},
      {"[upload_table]\nslot1 = -1 20 100\n", "from-level -1 is outside 0 to 65535"},
      {"[upload_table]\nslot1 = 65536 10 5\n", "from-level 65536 is outside 0 to 65535"},
      {"[message_table]\nslot2 = 10 -20 100\n", "to-level -20 is outside 0 to 65535"},
      {"[call_table]\nslot5 = 10 20 32768\n", "threshold 32768 is outside 0 to 32767"},
      {"[call_table]\nslot5 = 10 20 -1\n", "threshold -1 is outside 0 to 32767"},
      {"[expiry_table]\nslot3 = -5 0\n", "from-level -5 is outside 0 to 65535"},
      {"[notices]\nboard = 1\n", ""},
      {"[notices]\nboard = 200\n", ""},
      {"[notices]\nboard = 0\n", "board 0 is outside 1 to 200"},
      {"[notices]\nboard = 201\n", "board 201 is outside 1 to 200"},
      {"[notices]\nboard = -3\n", "board -3 is outside 1 to 200"},
      {"[netmail]\naddress = 2:-280/1\n", "net -280 is outside 0 to 65535"},
      {"[last_run]\ndate = 9999-12-31\n", ""},
      {"[last_run]\ndate = 0000-00-00\n", ""},
      {"[last_run]\ndate = 10000-01-01\n", "year 10000 is outside 0 to 9999"},
      {"[last_run]\ndate = 40000-01-01\n", "year 40000 is outside 0 to 9999"},
      {"[last_run]\ndate = 1996-13-01\n", "month 13 is outside 0 to 12"},
      {"[last_run]\ndate = 1996-01-32\n", "day 32 is outside 0 to 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsRecord record;
    std::vector<SettingsTextError> errors = ApplySettingsText(c.text, record);
    if (c.problem.empty()) {
      EXPECT_TRUE(errors.empty()) << DescribeSettingsTextError("text", errors.front());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].problem, c.problem);
    }
  }
  SettingsRecord record;
  ASSERT_TRUE(ApplySettingsText("[upload_table]\nslot1 = 65535 65535 32767\n", record).empty());
  EXPECT_EQ(record.upload_table[0].from_level, -1);  // the 16 bits of level 65535
  EXPECT_EQ(record.upload_table[0].to_level, 65535);
  EXPECT_EQ(record.upload_table[0].threshold, 32767);
}

TEST(SettingsTextTest, SwitchesTakeTheUsualWordsInAnyCase) {
  struct Case {
    std::string word;
    bool on;
  };
  const std::vector<Case> cases = {{"on", true},   {"ON", true},    {"Yes", true},
                                   {"TRUE", true}, {"off", false},  {"Off", false},
                                   {"no", false},  {"fAlSe", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    SettingsRecord record;
    record.check_birthdays = !c.on;
    ASSERT_TRUE(ApplySettingsText("[checks]\nbirthdays = " + c.word + "  # comment\n", record).empty());
    EXPECT_EQ(record.check_birthdays, c.on);
  }
  for (std::string word : {"1", "0", "enabled", "o n", ""}) {
    SCOPED_TRACE(word);
    SettingsRecord record;
    EXPECT_EQ(ApplySettingsText("[checks]\nbirthdays = " + word + "\n", record).size(), 1u);
  }
}

TEST(SettingsTextTest, WarnsOfADirectoryThatFileNamesWouldRunInto) {
  struct Case {
    std::string templates;
    std::string backup;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"C:\\RA\\TXT\\", "D:\\SAVE\\", {}},
      {"", "", {}},
      {"C:/ra/txt/", "C:", {}},
      {"C:\\RA\\TXT", "BACKUP\\",
       {"[notices] template_directory \"C:\\RA\\TXT\" does not end in \"\\\": tallykeeper would "
        "post no notices, looking for templates such as C:\\RA\\TXTHello.1"}},
      {"TXT\\", "D:\\SAVE",
       {"[backup] directory \"D:\\SAVE\" does not end in \"\\\": tallykeeper would name the "
        "archive D:\\SAVEu_backup.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templates + " " + c.backup);
    SettingsRecord record;
    record.template_directory = c.templates;
    record.backup_directory = c.backup;
    EXPECT_EQ(SettingsWarnings(record), c.warnings);
  }
}

TEST(SettingsTextTest, StartingSettingsChangeNoLevelsAndShowAsText) {
  SettingsRecord start = StartingSettings();
  EXPECT_FALSE(start.check_uploads || start.check_messages || start.check_calls ||
               start.check_expiry || start.purge_deleted_users || start.back_up_user_base);
  EXPECT_TRUE(start.check_new_users);
  EXPECT_EQ(start.message_board, 1);
  EXPECT_EQ(start.template_directory.back(), '\\');
  SettingsRecord again;
  // The defaults must pass through the text too, including the directory that ends in a backslash
  // just before its closing quote.
  ASSERT_TRUE(ApplySettingsText(FormatSettingsText(start, "x"), again).empty());
  EXPECT_EQ(EncodeSettingsRecord(again), EncodeSettingsRecord(start));
}

}  // namespace
}  // namespace tk::tlkutil
