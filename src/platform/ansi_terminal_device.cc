#include "platform/ansi_terminal_device.h"

#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/cp437.h"
#include "platform/key_reader.h"
#include "platform/process_exit.h"

namespace tk::platform {
namespace {

// DOS colour n is ANSI colour kAnsiColour[n]: DOS counts blue, green, red
// from the low bit, ANSI red, green, blue.
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// What the video BIOS shows for the control codes.
constexpr std::array<std::string_view, 32> kControlGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};

std::string_view Glyph(uint8_t character) {
  // The table has exactly 32 entries, so this bound also keeps the index in range.
  if (character < 0x20) return kControlGlyphs[character];
  if (character == 0x7F) return "⌂";
  return Cp437CharToUtf8(character);
}

// Character 0 counts as blank because its glyph in kControlGlyphs is a space, so both look the
// same on screen.
bool IsBlank(const ScreenModel::Cell& cell) { return cell.character == ' ' || cell.character == 0; }

// Without colours every cell counts as the terminal's default colour.
constexpr int kDefaultAttribute = 0x07;

int ShownAttribute(const ScreenModel::Cell& cell, bool colour) {
  return colour ? cell.attribute : kDefaultAttribute;
}

bool SameCell(const ScreenModel::Cell& a, const ScreenModel::Cell& b, bool colour) {
  return a.character == b.character && ShownAttribute(a, colour) == ShownAttribute(b, colour);
}

// ANSI wants the row first: column 5, row 2 gives ESC[2;5H.
std::string CursorTo(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Emits one row's cells from `first` to the end of the change, using
// "erase to end of line" for a blank tail in one colour.
void EncodeRow(const ScreenModel& screen, int row, int first, int last, bool colour,
               int& current_attribute, std::string& out) {
  constexpr int kColumns = ScreenModel::kColumns;
  int tail = kColumns;
  const int tail_attribute = ShownAttribute(screen.At(kColumns, row), colour);
  while (tail > first && IsBlank(screen.At(tail - 1, row)) &&
         ShownAttribute(screen.At(tail - 1, row), colour) == tail_attribute)
    --tail;
  bool erase_tail = IsBlank(screen.At(kColumns, row)) && tail <= last;
  int end = erase_tail ? tail - 1 : last;

  out += CursorTo(first, row);
  for (int column = first; column <= end; ++column) {
    const ScreenModel::Cell& cell = screen.At(column, row);
    if (ShownAttribute(cell, colour) != current_attribute) {
      out += AnsiAttribute(cell.attribute);
      current_attribute = cell.attribute;
    }
    out += Glyph(cell.character);
  }
  if (erase_tail) {
    if (tail_attribute != current_attribute) {
      out += AnsiAttribute(static_cast<uint8_t>(tail_attribute));
      current_attribute = tail_attribute;
    }
    out += "\x1b[K";
  }
}

}  // namespace

std::string AnsiAttribute(uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  // The leading 0 resets earlier attributes, so blink does not carry over. Attribute 0x1F has
  // foreground 15 and background 1 and gives ESC[0;97;44m; 0x9F gives ESC[0;5;97;44m.
  std::string sgr = "\x1b[0;";
  if (attribute & 0x80) sgr += "5;";
  int foreground_code =
      foreground >= 8 ? 90 + kAnsiColour[foreground - 8] : 30 + kAnsiColour[foreground];
  sgr += std::to_string(foreground_code) + ";" + std::to_string(40 + kAnsiColour[background]);
  sgr += "m";
  return sgr;
}

std::string EncodeScreenChanges(const ScreenModel* before, const ScreenModel& after,
                                bool colour) {
  std::string out;
  // Without colours the terminal stays in its default colours from the
  // first reset on, so no cell ever differs from the current attribute.
  int current_attribute = colour ? -1 : kDefaultAttribute;
  if (before == nullptr) out += "\x1b[0m\x1b[H\x1b[2J";
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    int first = 0;
    int last = 0;
    for (int column = 1; column <= ScreenModel::kColumns; ++column) {
      if (before != nullptr && SameCell(before->At(column, row), after.At(column, row), colour))
        continue;
      if (first == 0) first = column;
      last = column;
    }
    if (first != 0) EncodeRow(after, row, first, last, colour, current_attribute, out);
  }
  bool cursor_moved = before == nullptr || before->column() != after.column() ||
                      before->row() != after.row();
  if (!out.empty() || cursor_moved) out += CursorTo(after.column(), after.row());
  return out;
}

bool WriteAllToDescriptor(int fd, const std::string& bytes) {
  if (OutputReaderGone()) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      OutputWriteFailed(errno);
      return false;
    }
    if (put == 0) {
      ReportOutputFailure("nothing could be written");
      return false;
    }
    sent += static_cast<size_t>(put);
  }
  return true;
}

int RowBelowScreen(const ScreenModel& screen) {
  int last_used = 0;
  for (int row = 1; row <= ScreenModel::kRows; ++row)
    for (int column = 1; column <= ScreenModel::kColumns; ++column)
      if (!IsBlank(screen.At(column, row)) || (screen.At(column, row).attribute & 0x70) != 0)
        last_used = row;
  return std::max(screen.row(), last_used + 1);
}

void AnsiTerminalDevice::Send(const std::string& bytes) {
  // A terminal that fails once is not written again: the run goes on, and
  // the end says the screen was lost.
  if (failed_) return;
  failed_ = !WriteAllToDescriptor(output_fd_, bytes);
}

void AnsiTerminalDevice::Show(const ScreenModel& screen) {
  Send(EncodeScreenChanges(shown_ ? &*shown_ : nullptr, screen, colour_));
  shown_ = screen;
}

void AnsiTerminalDevice::SetCursorVisible(bool visible) {
  Send(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void AnsiTerminalDevice::ReadKey() { ReadOneKey(input_fd_); }

// BEL carries no pitch, so the frequency is ignored.
void AnsiTerminalDevice::Sound(int, int milliseconds) {
  Send("\a");
  Silence(milliseconds);
}

void AnsiTerminalDevice::Silence(int milliseconds) {
  // The test also keeps a negative time from turning into a huge unsigned delay.
  if (milliseconds > 0) clock_.Delay(static_cast<uint32_t>(milliseconds));
}

void AnsiTerminalDevice::Finish(const ScreenModel& screen) {
  Show(screen);
  // The shell's prompt comes below everything the run wrote, in the
  // terminal's own colours, with the cursor shown; past the last row the
  // screen scrolls up one line for it.
  std::string end = "\x1b[0m";
  int below = RowBelowScreen(screen);
  if (below > ScreenModel::kRows)
    end += CursorTo(1, ScreenModel::kRows) + "\r\n";
  else
    end += CursorTo(1, below);
  end += "\x1b[?25h";
  Send(end);
}

}  // namespace tk::platform
