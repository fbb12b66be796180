#pragma once

#include <cstdint>

namespace tk::platform {

/// The local date and time as DOS reports them.
struct LocalDateTime {
  uint16_t year = 0;
  uint16_t month = 0;    ///< 1-12
  uint16_t day = 0;      ///< 1-31
  uint16_t weekday = 0;  ///< 0 = Sunday
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

/// BIOS timer ticks per second (1193180 / 65536).
inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;

/// The system clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
  /// Timer ticks since local midnight; restarts at 0 at midnight.
  virtual uint32_t BiosTicks() = 0;
  /// Waits for `milliseconds`.
  virtual void Delay(uint32_t milliseconds) = 0;
  /// Sleeps for one timer tick (1 / 18.2 s, about 55 ms), so a wait that
  /// polls between its attempts leaves the processor to others. Returns
  /// early once a stop is requested.
  virtual void SleepOneTick() = 0;
};

}  // namespace tk::platform
