#include "platform/dos_text.h"

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

TEST(DosTextTest, EachControlCharacterBecomesOneBlankAndNothingElseChanges) {
  struct Case {
    std::string text;
    std::string blanked;
  };
  const Case cases[] = {
      {"EVE\r\x01INTL 1:2/3 4:5/6", "EVE  INTL 1:2/3 4:5/6"},
      {"MAL\r\n> 01-Jan 00:00 TLKP Fake\x1A\x1B[2J", "MAL  > 01-Jan 00:00 TLKP Fake  [2J"},
      {std::string("a\0b\x7F" "c\x1F", 6), "a b c "},
      {"\x1B]0;owned\x07", " ]0;owned "},
      // Accented letters, box drawing and the blank 0xFF are printable.
      {"Ren\x82 M\x81ller \xC4\xB3\xDB\xFF", "Ren\x82 M\x81ller \xC4\xB3\xDB\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlankControlCharacters(c.text), c.blanked);
    EXPECT_EQ(BlankControlCharacters(c.text).size(), c.text.size());
  }
}

}  // namespace
}  // namespace tk::platform
