/*
 * Checks the in-memory text screen, with a fresh model in each test: cursor wrap, colour packing,
 * text as UTF-8 and scrolling.
 */
#include "platform/screen_model.h"

#include <string>

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

TEST(ScreenModelTest, WritesWrapAndLineEndsMoveToTheNextRow) {
  ScreenModel screen;
  screen.Write(std::string(80, '\xC4'));
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.row(), 2);
  screen.Write("ab");
  screen.NewLine();
  EXPECT_EQ(screen.row(), 3);
  EXPECT_EQ(screen.RowText(2), "ab");
  // Byte 0xC4 comes back as a three-byte UTF-8 character, so three bytes are one cell.
  EXPECT_EQ(screen.Text().substr(0, 3), "─");
}

TEST(ScreenModelTest, TextColourWithBlinkAndBackground) {
  ScreenModel screen;
  screen.SetBackground(7);
  screen.SetTextColour(1);
  EXPECT_EQ(screen.attribute(), 0x71);
  screen.SetBackground(0);
  // 143 is 128 + 15: the blink bit over bright white, 0x80 | 0x0F.
  screen.SetTextColour(143);
  EXPECT_EQ(screen.attribute(), 0x8F);
}

TEST(ScreenModelTest, TextDropsTrailingBlanksAndEmptyRows) {
  ScreenModel screen;
  screen.MoveTo(3, 2);
  screen.Write("\xFB x  ");
  EXPECT_EQ(screen.Text(), "\n  √ x\n");
}

TEST(ScreenModelTest, ScrollsPastTheLastRow) {
  ScreenModel screen;
  screen.Write("top");
  screen.MoveTo(1, 25);
  screen.Write("bottom");
  screen.NewLine();
  EXPECT_EQ(screen.row(), 25);
  // Scrolling lifts "bottom" from row 25 to 24.
  EXPECT_EQ(screen.RowText(24), "bottom");
  EXPECT_EQ(screen.RowText(1), "");
}

}  // namespace
}  // namespace tk::platform
