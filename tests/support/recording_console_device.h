#pragma once

#include <string>
#include <vector>

#include "platform/screen_console.h"

namespace tk::testing {

/// A console device that shows nothing and records what it was asked to do:
/// tones ("220Hz/200ms"), silences ("pause 100ms"), key reads and cursor
/// changes, in order, in `events`.
class RecordingConsoleDevice : public platform::ConsoleDevice {
 public:
  std::vector<std::string> events;
  int keys_read = 0;
  bool cursor_visible = true;
  int finished = 0;

  void Show(const platform::ScreenModel&) override {}
  void SetCursorVisible(bool visible) override {
    cursor_visible = visible;
    events.push_back(visible ? "show cursor" : "hide cursor");
  }
  void ReadKey() override {
    ++keys_read;
    events.push_back("key");
  }
  void Sound(int hertz, int milliseconds) override {
    events.push_back(std::to_string(hertz) + "Hz/" + std::to_string(milliseconds) + "ms");
  }
  void Silence(int milliseconds) override {
    events.push_back("pause " + std::to_string(milliseconds) + "ms");
  }
  void Finish(const platform::ScreenModel&) override { ++finished; }
};

/// A console over the screen model with a recording device, for tests that
/// check what a module puts on the screen.
struct TestConsole {
  RecordingConsoleDevice device;
  platform::ScreenConsole console{device};
  const platform::ScreenModel& screen() const { return console.screen(); }
};

}  // namespace tk::testing
