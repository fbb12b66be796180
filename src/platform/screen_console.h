#pragma once

#include "platform/console.h"
#include "platform/screen_model.h"

namespace tk::platform {

/// Where the screen goes: a terminal, a text dump at the end, or nowhere.
class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  /// Called after every change of the screen or the cursor.
  virtual void Show(const ScreenModel& screen) = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  /// Waits for one key; end of input counts as a key.
  virtual void ReadKey() = 0;
  /// Sounds a tone (or stands in for it) and waits `milliseconds`.
  virtual void Sound(int hertz, int milliseconds) = 0;
  virtual void Silence(int milliseconds) = 0;
  /// Called once on every way out of the program with the final screen.
  virtual void Finish(const ScreenModel& screen) = 0;
};

/// The console of the program: the screen model, shown through a device.
/// Every output first acts on a pending Ctrl-C/SIGTERM stop request.
class ScreenConsole : public Console {
 public:
  explicit ScreenConsole(ConsoleDevice& device) : device_(device) {}

  void ClearScreen() override;
  void GotoXY(int column, int row) override;
  int WhereX() const override { return screen_.column(); }
  int WhereY() const override { return screen_.row(); }
  void SetTextColour(uint8_t colour) override { screen_.SetTextColour(colour); }
  void SetBackground(uint8_t colour) override { screen_.SetBackground(colour); }
  void Write(std::string_view cp437) override;
  void WriteLine(std::string_view cp437 = {}) override;
  void ClearToEndOfLine() override;
  void HideCursor() override;
  void ShowCursor() override;
  void ReadKey() override;
  void Tone(int hertz, int milliseconds) override;
  void Pause(int milliseconds) override;
  void Flush() override { device_.Show(screen_); }

  /// Hands the final screen to the device; for the exit procedure.
  void Finish() { device_.Finish(screen_); }

  const ScreenModel& screen() const { return screen_; }

 private:
  ConsoleDevice& device_;
  ScreenModel screen_;
};

}  // namespace tk::platform
