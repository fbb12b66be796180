#pragma once

#include "platform/clock.h"
#include "platform/screen_console.h"

namespace tk::platform {

/// The console that shows nothing at all (TALLYKEEPER_SCREEN=none); keys
/// are still read and the delays kept.
class NoScreenDevice : public ConsoleDevice {
 public:
  NoScreenDevice(int input_fd, Clock& clock) : input_fd_(input_fd), clock_(clock) {}

  void Show(const ScreenModel&) override {}
  void SetCursorVisible(bool) override {}
  void ReadKey() override;
  void Sound(int hertz, int milliseconds) override;
  void Silence(int milliseconds) override;
  void Finish(const ScreenModel&) override {}

 private:
  int input_fd_;
  Clock& clock_;
};

}  // namespace tk::platform
