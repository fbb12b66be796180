#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/screen_console.h"
#include "platform/screen_model.h"

namespace tk::platform {

/// The ANSI bytes that turn a terminal showing `before` into one showing
/// `after`: for each changed row, the cursor position and the changed cells
/// (colours as SGR in the DOS-to-ANSI colour order, bright foregrounds as
/// 90-97, blink as 5; characters as UTF-8, control characters as their code
/// page 437 glyphs so no cell can send a control sequence), a blank tail of
/// a row as "erase to end of line"; then the cursor at `after`'s position.
/// With no `before` the terminal is cleared and every row drawn. Empty when
/// nothing changed. Without `colour` no SGR is sent after the first reset:
/// the cells keep the terminal's own colours and a change of colour alone
/// sends nothing.
std::string EncodeScreenChanges(const ScreenModel* before, const ScreenModel& after,
                                bool colour = true);

/// The SGR sequence of a DOS text attribute (background << 4 | foreground,
/// bit 7 blink).
std::string AnsiAttribute(uint8_t attribute);

/// The console on a terminal: every change is sent at once as ANSI.
class AnsiTerminalDevice : public ConsoleDevice {
 public:
  /// Writes to `output_fd`, reads keys from `input_fd`; delays through `clock`;
  /// in the DOS colours unless `colour` is false (NO_COLOR).
  AnsiTerminalDevice(int output_fd, int input_fd, Clock& clock, bool colour = true)
      : output_fd_(output_fd), input_fd_(input_fd), clock_(clock), colour_(colour) {}

  void Show(const ScreenModel& screen) override;
  void SetCursorVisible(bool visible) override;
  void ReadKey() override;
  /// BEL, then the tone's time.
  void Sound(int hertz, int milliseconds) override;
  void Silence(int milliseconds) override;
  /// Shows the final screen, resets the colours and shows the cursor.
  void Finish(const ScreenModel& screen) override;

 private:
  void Send(const std::string& bytes);

  int output_fd_;
  bool failed_ = false;
  int input_fd_;
  Clock& clock_;
  bool colour_;
  std::optional<ScreenModel> shown_;
};

/// Writes all of `bytes` to `fd`, retrying interrupted and partial writes;
/// a failure (a closed terminal) is not reported, as there is no one to tell.
bool WriteAllToDescriptor(int fd, const std::string& bytes);

}  // namespace tk::platform
