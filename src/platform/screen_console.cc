/*
 * Applies each change to the screen model first and then shows the result on the device. Output,
 * waits and key reads check for a stop request beforehand; moving, hiding or showing the cursor
 * does not.
 */
#include "platform/screen_console.h"

#include "platform/process_exit.h"

namespace tk::platform {

void ScreenConsole::ClearScreen() {
  ActOnStopRequest();
  screen_.Clear();
  device_.Show(screen_);
}

void ScreenConsole::GotoXY(int column, int row) {
  screen_.MoveTo(column, row);
  // Runs even if the model ignored an out-of-range position.
  device_.Show(screen_);
}

void ScreenConsole::Write(std::string_view cp437) {
  ActOnStopRequest();
  screen_.Write(cp437);
  device_.Show(screen_);
}

void ScreenConsole::WriteLine(std::string_view cp437) {
  ActOnStopRequest();
  screen_.Write(cp437);
  screen_.NewLine();
  device_.Show(screen_);
}

void ScreenConsole::ClearToEndOfLine() {
  ActOnStopRequest();
  screen_.ClearToEndOfLine();
  device_.Show(screen_);
}

void ScreenConsole::HideCursor() { device_.SetCursorVisible(false); }

void ScreenConsole::ShowCursor() { device_.SetCursorVisible(true); }

void ScreenConsole::ReadKey() {
  ActOnStopRequest();
  device_.ReadKey();
  // A stop request can end the wait without a key, so it is acted on before returning.
  ActOnStopRequest();
}

void ScreenConsole::Tone(int hertz, int milliseconds) {
  ActOnStopRequest();
  device_.Sound(hertz, milliseconds);
}

void ScreenConsole::Pause(int milliseconds) {
  ActOnStopRequest();
  device_.Silence(milliseconds);
}

}  // namespace tk::platform
