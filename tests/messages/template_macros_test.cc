#include "messages/template_macros.h"

#include <gtest/gtest.h>

#include "users/user_fixture.h"

namespace tk {
namespace {

namespace layout = user_record_layout;
using testing::UserBuilder;

class ExpandMacrosTest : public ::testing::Test {
 protected:
  ExpandMacrosTest() {
    bbs_.SystemName = "The Quiet Board";
    bbs_.SysopName = "Sam Sysop";
    snapshot_.Year = 1994;
    pass_.OldLevel = 10;
    pass_.BirthYear = 1970;
  }

  // Takes the line by value because ExpandMacros() changes its argument in place.
  std::string Expand(std::string line) {
    MacroContext context{user_, pass_, bbs_, snapshot_};
    ExpandMacros(line, context);
    return line;
  }

  // The numbers show the signedness of the fields: 40000 and 65535 fit 16 bits only without a
  // sign, while the calls may be negative.
  UserRecord user_ = UserBuilder("JOHN DOE", 40000)
                         .Text(layout::kHandle, "Johnny", 35)
                         .Text(layout::kVoicePhone, "555-0100", 30)
                         .Text(layout::kDataPhone, "555-0199", 15)
                         .Text(layout::kLocation, "Springfield", 25)
                         .Text(layout::kAddress1, "1 Main St", 50)
                         .Text(layout::kAddress2, "Flat 2", 50)
                         .Text(layout::kAddress3, "North", 50)
                         .Text(layout::kOrganisation, "ACME", 50)
                         .Text(layout::kComment, "likes ANSI", 84)
                         .Messages(65535)
                         .Calls(-2)
                         .KilobytesUploaded(123456)
                         .I32(layout::kUploads, 17)
                         .Language(0);
  PassContext pass_;
  BbsConfig bbs_;
  ClockSnapshot snapshot_;
};

TEST_F(ExpandMacrosTest, EveryMacroGivesItsValue) {
  // Without this flag the %AGE case would come back unexpanded.
  pass_.BirthdayNotice = true;
  const std::pair<const char*, const char*> cases[] = {
      {"[%SYSTEMNAME]", "[The Quiet Board]"},
      {"[%FIRSTNAME]", "[JOHN]"},
      {"[%USERNAME]", "[JOHN DOE]"},
      {"[%HANDLE]", "[Johnny]"},
      {"[%VOICENO]", "[555-0100]"},
      {"[%DATANO]", "[555-0199]"},
      {"[%LOCATION]", "[Springfield]"},
      {"[%ADDRESS1]", "[1 Main St]"},
      {"[%ADDRESS2]", "[Flat 2]"},
      {"[%ADDRESS3]", "[North]"},
      {"[%ORGANISATION]", "[ACME]"},
      {"[%SECURITY]", "[40000]"},
      {"[%LANGUAGE]", "[0]"},
      {"[%COMMENT]", "[likes ANSI]"},
      {"[%MESSAGES]", "[65535]"},
      {"[%CALLS]", "[-2]"},
      {"[%UPLOADK]", "[123456]"},
      {"[%UPLOADS]", "[17]"},
      {"[%NEWLEVEL]", "[40000]"},
      {"[%OLDLEVEL]", "[10]"},
      {"[%SYSOPNAME]", "[Sam Sysop]"},
      {"[%AGE]", "[24]"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(Expand(line), expected) << line;

  // As a signed 16-bit value 40000 becomes 40000 - 65536 = -25536, while %SECURITY and %NEWLEVEL
  // print the record's own level as 40000.
  pass_.OldLevel = static_cast<int16_t>(40000);
  EXPECT_EQ(Expand("%OLDLEVEL"), "-25536") << "OldLevel is a signed copy";
}

TEST_F(ExpandMacrosTest, LinesFromTheExamples) {
  EXPECT_EQ(Expand("Dear %FIRSTNAME,"), "Dear JOHN,");
  {
    UserRecord no_blank = UserBuilder("JOHN", 40000);
    MacroContext context{no_blank, pass_, bbs_, snapshot_};
    std::string line = "Dear %FIRSTNAME,";
    ExpandMacros(line, context);
    EXPECT_EQ(line, "Dear ,");
  }
  EXPECT_EQ(Expand("%USERNAME and %USERNAME"), "JOHN DOE and %USERNAME");
  EXPECT_EQ(Expand("Hi %username / %UserName"), "Hi JOHN DOE / %UserName");
  EXPECT_EQ(Expand("No macros here, 100% sure"), "No macros here, 100% sure");
  EXPECT_EQ(Expand("Your %PHONE is %SECURITY"), "Your %PHONE is 40000");
  EXPECT_EQ(Expand(""), "");
}

TEST_F(ExpandMacrosTest, AgeOnlyInTheBirthdayNotice) {
  EXPECT_EQ(Expand("Age: %AGE"), "Age: %AGE");
  pass_.BirthdayNotice = true;
  EXPECT_EQ(Expand("Age: %age"), "Age: 24");
  snapshot_.Year = 2026;
  pass_.BirthYear = 2005;
  // The age is the difference of the years, 2026 - 2005; month and day play no part in the context
  // set up here.
  EXPECT_EQ(Expand("Age: %AGE"), "Age: 21");
}

TEST_F(ExpandMacrosTest, LinesAreCutAt255Characters) {
  user_ = UserBuilder("ABCDEFGHIJ KLMNOPQRS", 10);  // 20 characters
  std::string line = std::string(241, 'x') + "%USERNAME";  // 250 characters
  // Expansion gives 241 + 20 = 261 characters, so only the first 14 of the name fit within 255.
  EXPECT_EQ(Expand(line), std::string(241, 'x') + "ABCDEFGHIJ KLM");
  EXPECT_EQ(Expand(std::string(300, 'y')), std::string(255, 'y'));
  bbs_.SystemName = std::string(20, 'S');
  // The inserted name reaches position 260, so 15 of its 20 characters remain and nothing is left
  // of %CALLS.
  std::string pushed = Expand(std::string(240, 'x') + "%SYSTEMNAME" + "%CALLS");
  EXPECT_EQ(pushed, std::string(240, 'x') + std::string(15, 'S'))
      << "a macro pushed past the end is gone, not replaced";
}

TEST_F(ExpandMacrosTest, MacroNamesInsideInsertedTextFollowTheRefreshRule) {
  user_ = UserBuilder("X%CALLS%SYSTEMNAME", 10).Calls(7).Text(layout::kHandle, "H", 35);
  // Nothing after %USERNAME refreshes the copy: the inserted names stay.
  EXPECT_EQ(Expand("%USERNAME"), "X%CALLS%SYSTEMNAME");
  // %HANDLE refreshes the copy, so the later %CALLS is found inside the
  // inserted name; %SYSTEMNAME comes earlier in the table and stays.
  EXPECT_EQ(Expand("%USERNAME %HANDLE %CALLS"), "X7%SYSTEMNAME H %CALLS");
  // Only the search copy is upper-cased; inserted text keeps its case.
  bbs_.SystemName = "quiet %calls";
  user_ = UserBuilder("JOHN DOE", 10).Calls(7);
  EXPECT_EQ(Expand("%SYSTEMNAME %FIRSTNAME"), "quiet 7 JOHN");
}

TEST_F(ExpandMacrosTest, OnlyTheLettersAToZAreMatchedWithoutCase) {
  // 0x81 is a lower-case u with diaeresis in code page 437; it must not turn
  // into a letter of a macro name.
  EXPECT_EQ(Expand("%\x81SERNAME %USERNAME"), "%\x81SERNAME JOHN DOE");
}

// What a caller typed goes into a message as data: each control character
// becomes one blank, so the text keeps its length and printable code page
// 437 (accents, box drawing) passes unchanged.
TEST_F(ExpandMacrosTest, ControlCharactersOfTheCallersFieldsBecomeBlanks) {
  struct Field {
    const char* macro;
    size_t offset;
    size_t max_chars;
  };
  const Field fields[] = {
      {"%USERNAME", layout::kName, 35},         {"%HANDLE", layout::kHandle, 35},
      {"%VOICENO", layout::kVoicePhone, 30},    {"%DATANO", layout::kDataPhone, 15},
      {"%LOCATION", layout::kLocation, 25},     {"%ADDRESS1", layout::kAddress1, 50},
      {"%ADDRESS2", layout::kAddress2, 50},     {"%ADDRESS3", layout::kAddress3, 50},
      {"%ORGANISATION", layout::kOrganisation, 50}, {"%COMMENT", layout::kComment, 84},
  };
  struct Typed {
    std::string stored;
    std::string inserted;
  };
  const Typed typed[] = {
      {"A\rB", "A B"},
      {"A\nB", "A B"},
      {"A\r\nB", "A  B"},
      {"A\r\x01INTL 1:2/3 4:5/6", "A  INTL 1:2/3 4:5/6"},
      {"A\x1A" "B", "A B"},
      {std::string("A\0B", 3), "A B"},
      {"A\x1B[2J\x1B]0;owned\x07", "A [2J ]0;owned "},
      {"\x7F" "Ren\x82 \xC4\xB3", " Ren\x82 \xC4\xB3"},
  };
  for (const Field& field : fields) {
    for (const Typed& t : typed) {
      const std::string stored = t.stored.substr(0, field.max_chars);
      user_ = UserBuilder("JOHN DOE", 10).Text(field.offset, stored, field.max_chars);
      EXPECT_EQ(Expand(std::string("[") + field.macro + "]"),
                "[" + t.inserted.substr(0, field.max_chars) + "]")
          << field.macro << " " << ::testing::PrintToString(t.stored);
    }
  }
}

TEST_F(ExpandMacrosTest, TheFirstNameEndsAtTheNamesBlankAndIsBlankedLikeIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"JO\x01HN DOE", "JO HN"},
      {"EVE\r\x01INTL 1:2/3", "EVE  INTL"},
      {"MAL\r\n> 01-Jan", "MAL  >"},
      {"MAL\r\n>", ""},
      {"JOHN DOE", "JOHN"},
  };
  for (const auto& [name, first] : cases) {
    user_ = UserBuilder(name, 10);
    EXPECT_EQ(Expand("Dear %FIRSTNAME,"), "Dear " + first + ",") << ::testing::PrintToString(name);
  }
}

TEST_F(ExpandMacrosTest, TheSysopsOwnNamesGoInAsStored) {
  bbs_.SystemName = "Quiet\x01" "Board";
  bbs_.SysopName = "Sam\x1B[1mSysop";
  EXPECT_EQ(Expand("%SYSTEMNAME/%SYSOPNAME"), "Quiet\x01" "Board/Sam\x1B[1mSysop");
}

TEST_F(ExpandMacrosTest, ABlankedFieldIsCutAt255CharactersWhereTheStoredOneIs) {
  user_ = UserBuilder("ABCDEFGHIJ\r\n\x01MNOPQRS", 10);
  EXPECT_EQ(Expand(std::string(241, 'x') + "%USERNAME"),
            std::string(241, 'x') + "ABCDEFGHIJ   M");
}

}  // namespace
}  // namespace tk
