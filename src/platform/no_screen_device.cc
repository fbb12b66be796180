/*
 * Turns a tone into a silent wait of the same length.
 */
#include "platform/no_screen_device.h"

#include "platform/key_reader.h"

namespace tk::platform {

void NoScreenDevice::ReadKey() { ReadOneKey(input_fd_); }

void NoScreenDevice::Sound(int, int milliseconds) { Silence(milliseconds); }

void NoScreenDevice::Silence(int milliseconds) {
  // Negative values must not reach the cast: -1 would become a wait of 4294967295.
  if (milliseconds > 0) clock_.Delay(static_cast<uint32_t>(milliseconds));
}

}  // namespace tk::platform
