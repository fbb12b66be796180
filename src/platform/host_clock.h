#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tk::platform {

/// BIOS timer ticks at a time of day: the seconds since midnight, with the
/// hundredths, times 1193180 / 65536, rounded down.
uint32_t BiosTicksAt(const LocalDateTime& time);

/// The host's clock in local time. It reads the time only through the C
/// library (clock_gettime, localtime_r), so a run under `faketime` sees the
/// faked time everywhere.
class HostClock : public Clock {
 public:
  LocalDateTime Now() override;
  uint32_t BiosTicks() override { return BiosTicksAt(Now()); }
  /// Sleeps the whole time, through signals, unless a stop is requested:
  /// then it returns early so the stop is acted on soon.
  void Delay(uint32_t milliseconds) override;
  void SleepOneTick() override;
};

}  // namespace tk::platform
