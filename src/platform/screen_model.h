#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tk::platform {

/// The DOS text screen: 80x25 cells of a code page 437 character and a text
/// attribute (background << 4 | foreground, bit 7 blink), a cursor and the
/// current attribute. Pure state: it draws nothing by itself.
class ScreenModel {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
  };

  ScreenModel();

  /// Fills the screen with blanks in the current attribute; cursor to 1,1.
  void Clear();
  /// Moves the cursor; positions outside the screen are ignored, as the
  /// DOS console library does.
  void MoveTo(int column, int row);
  /// Writes characters at the cursor, wrapping past column 80 and scrolling
  /// past row 25. CR moves to column 1, LF one row down, BEL and the zero
  /// byte are not shown (BEL is for the caller to sound).
  void Write(std::string_view cp437);
  /// Moves to column 1 of the next row, scrolling past row 25.
  void NewLine();
  /// Blanks the cursor's row from the cursor to column 80 in the current
  /// attribute; the cursor stays.
  void ClearToEndOfLine();

  /// Foreground 0-15 with the blink bit for 16 and above (143 = blinking
  /// white), as the console library's text colour does.
  void SetTextColour(uint8_t colour);
  void SetBackground(uint8_t colour);

  int column() const { return column_; }
  int row() const { return row_; }
  uint8_t attribute() const { return attribute_; }
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }

  /// One row as UTF-8, trailing blanks dropped.
  std::string RowText(int row) const;
  /// The whole screen as UTF-8 text, one line per row ending in "\n",
  /// trailing blanks and trailing empty rows dropped.
  std::string Text() const;

 private:
  void ScrollUp();

  std::array<std::array<Cell, kColumns>, kRows> cells_;
  int column_ = 1;
  int row_ = 1;
  uint8_t attribute_ = 0x07;
};

}  // namespace tk::platform
