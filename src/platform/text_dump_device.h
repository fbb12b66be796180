#pragma once

#include "platform/clock.h"
#include "platform/screen_console.h"

namespace tk::platform {

/// The console when standard output is not a terminal (cron, CI): nothing
/// is sent while the program runs; on the way out the final screen is
/// written once as UTF-8 text (ScreenModel::Text).
class TextDumpDevice : public ConsoleDevice {
 public:
  TextDumpDevice(int output_fd, int input_fd, Clock& clock)
      : output_fd_(output_fd), input_fd_(input_fd), clock_(clock) {}

  void Show(const ScreenModel&) override {}
  void SetCursorVisible(bool) override {}
  void ReadKey() override;
  /// No sound, but the tone's time is kept.
  void Sound(int hertz, int milliseconds) override;
  void Silence(int milliseconds) override;
  /// Writes the screen text; later calls write nothing.
  void Finish(const ScreenModel& screen) override;

 private:
  int output_fd_;
  int input_fd_;
  Clock& clock_;
  bool finished_ = false;
};

}  // namespace tk::platform
