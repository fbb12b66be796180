/*
 * Draws nothing while the program runs, yet spends its key waits and tone times, and writes the
 * final text in Finish.
 */
#include "platform/text_dump_device.h"

#include "platform/ansi_terminal_device.h"
#include "platform/key_reader.h"

namespace tk::platform {
namespace {

void Wait(Clock& clock, int milliseconds) {
  // A negative duration must stop here: cast to uint32_t, -1 would become a delay of 4294967295
  // milliseconds.
  if (milliseconds > 0) clock.Delay(static_cast<uint32_t>(milliseconds));
}

}  // namespace

void TextDumpDevice::ReadKey() { ReadOneKey(input_fd_); }

void TextDumpDevice::Sound(int, int milliseconds) { Wait(clock_, milliseconds); }

void TextDumpDevice::Silence(int milliseconds) { Wait(clock_, milliseconds); }

void TextDumpDevice::Finish(const ScreenModel& screen) {
  if (finished_) return;
  finished_ = true;
  WriteAllToDescriptor(output_fd_, screen.Text());
}

}  // namespace tk::platform
