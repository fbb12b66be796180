/*
 * Keeps the cursor inside the grid after each operation, with positions counted from 1 and cell
 * indexes from 0. Blanks made by clearing or scrolling take the current attribute, so a colour set
 * beforehand decides how they look.
 */
#include "platform/screen_model.h"

#include "platform/cp437.h"

namespace tk::platform {

ScreenModel::ScreenModel() { Clear(); }

void ScreenModel::Clear() {
  for (auto& line : cells_)
    for (auto& cell : line) cell = Cell{' ', attribute_};
  column_ = 1;
  row_ = 1;
}

void ScreenModel::MoveTo(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  column_ = column;
  row_ = row;
}

void ScreenModel::ScrollUp() {
  for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
  for (auto& cell : cells_[kRows - 1]) cell = Cell{' ', attribute_};
}

void ScreenModel::NewLine() {
  column_ = 1;
  if (row_ == kRows) {
    ScrollUp();
  } else {
    ++row_;
  }
}

void ScreenModel::Write(std::string_view cp437) {
  for (char raw : cp437) {
    auto c = static_cast<uint8_t>(raw);
    switch (c) {
      case '\r':
        column_ = 1;
        continue;
      case '\n':
        if (row_ == kRows) ScrollUp(); else ++row_;
        continue;
      case 0x07:
      case 0x00:
        continue;
      default:
        break;
    }
    cells_[row_ - 1][column_ - 1] = Cell{c, attribute_};
    // Wraps at once rather than at the next character: 80 characters written from column 1 leave
    // the cursor on the following row, and a CR LF after them skips one more.
    if (column_ == kColumns) {
      NewLine();
    } else {
      ++column_;
    }
  }
}

void ScreenModel::ClearToEndOfLine() {
  for (int c = column_; c <= kColumns; ++c) cells_[row_ - 1][c - 1] = Cell{' ', attribute_};
}

void ScreenModel::SetTextColour(uint8_t colour) {
  uint8_t foreground = colour & 0x0F;
  // Any high bit means blink: 143 is 0x8F, which gives foreground 15 plus 0x80, so attribute 0x17
  // becomes 0x9F with its background kept.
  uint8_t blink = (colour & 0xF0) ? 0x80 : 0x00;
  attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | blink | foreground);
}

void ScreenModel::SetBackground(uint8_t colour) {
  // Keeps blink and foreground and takes only three bits of the colour, so 9 acts as 1.
  attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

std::string ScreenModel::RowText(int row) const {
  std::string text;
  // Counts bytes, not columns, because one character may take several bytes in UTF-8.
  size_t kept = 0;
  for (const Cell& cell : cells_[row - 1]) {
    text += Cp437CharToUtf8(cell.character);
    if (cell.character != ' ' && cell.character != 0) kept = text.size();
  }
  text.resize(kept);
  return text;
}

std::string ScreenModel::Text() const {
  int last = kRows;
  while (last > 0 && RowText(last).empty()) --last;
  std::string text;
  for (int row = 1; row <= last; ++row) {
    text += RowText(row);
    text += '\n';
  }
  return text;
}

}  // namespace tk::platform
