#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

// The characters the program's screens and texts use, and the edges of the
// table.
TEST(Cp437Test, TheScreenCharactersBecomeTheirUnicodeSigns) {
  struct Case {
    unsigned char cp437;
    const char* utf8;
  };
  const Case cases[] = {
      {'A', "A"},         {' ', " "},         {0x7E, "~"},       {0x81, "\u00fc"},
      {0xB0, "\u2591"},   {0xB3, "\u2502"},   {0xC4, "\u2500"},  {0xDB, "\u2588"},
      {0xE1, "\u00df"},   {0xFB, "\u221a"},   {0xFE, "\u25a0"},  {0xFF, "\u00a0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cp437CharToUtf8(c.cp437), c.utf8) << "byte " << int(c.cp437);
}

TEST(Cp437Test, ATextIsTranslatedByteByByteWithTheZeroByteAsABlank) {
  EXPECT_EQ(Cp437ToUtf8("\xC4\xC4> Done"), "\u2500\u2500> Done");
  // The length is given because a plain literal would end at the zero byte.
  EXPECT_EQ(Cp437ToUtf8(std::string_view("a\0b", 3)), "a b");
  // In a text, control codes such as the bell pass unchanged; as single screen cells they are
  // drawn as signs by the ANSI renderer.
  EXPECT_EQ(Cp437ToUtf8("\x07\x1A"), "\x07\x1A");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

TEST(Cp437Test, ControlCharactersAreShownInCaretFormForATerminal) {
  struct Case {
    std::string cp437;
    std::string visible;
  };
  const Case cases[] = {
      {"\x01MSGID: 2:280/1 1", "^AMSGID: 2:280/1 1"},
      {"EVE\r\n\x1A", "EVE^M^J^Z"},
      {"\x1B[2J\x1B]0;owned\x07", "^[[2J^[]0;owned^G"},
      {std::string("a\0\t\x7F\x1F", 5), "a^@^I^?^_"},
      {"Ren\x82 \xC4\xB3", "Ren\u00e9 \u2500\u2502"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToVisibleUtf8(c.cp437), c.visible) << c.visible;
    EXPECT_EQ(CaretControls(c.cp437).find_first_of("\r\n\x1B\x01"), std::string::npos);
  }
  // UTF-8 keeps its characters: only the control bytes change.
  EXPECT_EQ(CaretControls("M\u00fcller\x1B[2J \u2500"), "M\u00fcller^[[2J \u2500");
}

}  // namespace
}  // namespace tk::platform
