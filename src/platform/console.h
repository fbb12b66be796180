#pragma once

#include <cstdint>
#include <string_view>

namespace tk::platform {

/// The 80x25 colour text console. Positions are column 1-80, row 1-25;
/// text is code page 437. Writing past column 80 continues on the next row;
/// writing past row 25 scrolls the screen up one row.
class Console {
 public:
  virtual ~Console() = default;

  virtual void ClearScreen() = 0;
  virtual void GotoXY(int column, int row) = 0;
  virtual int WhereX() const = 0;
  virtual int WhereY() const = 0;
  /// Foreground colour 0-15; 16 and above add the blink bit (143 = blinking
  /// white), as the DOS text attribute does.
  virtual void SetTextColour(uint8_t colour) = 0;
  virtual void SetBackground(uint8_t colour) = 0;
  virtual void Write(std::string_view cp437) = 0;
  /// Writes `cp437`, then moves to column 1 of the next row.
  virtual void WriteLine(std::string_view cp437 = {}) = 0;
  /// Clears from the cursor to the end of its row in the current colours.
  virtual void ClearToEndOfLine() = 0;
  virtual void HideCursor() = 0;
  virtual void ShowCursor() = 0;
  /// Waits for one key press; the key is not shown.
  virtual void ReadKey() = 0;
  /// Sounds `hertz` for `milliseconds`, then falls silent.
  virtual void Tone(int hertz, int milliseconds) = 0;
  /// Keeps silent for `milliseconds`.
  virtual void Pause(int milliseconds) = 0;
  /// Makes every write so far visible.
  virtual void Flush() = 0;
};

}  // namespace tk::platform
