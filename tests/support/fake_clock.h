#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace tk::testing {

/// A clock that says what the test sets. Each `BiosTicks()` call advances
/// the tick count by `ticks_per_call` (wrapping to 0 after
/// `ticks_per_day`), so busy waits end; `Delay` records its waits;
/// `SleepOneTick` counts itself and moves the tick count on by one.
class FakeClock : public platform::Clock {
 public:
  platform::LocalDateTime now{1996, 2, 3, 6, 9, 5, 7, 0};
  uint32_t ticks = 1000;
  uint32_t ticks_per_call = 1;
  uint32_t ticks_per_day = 1573040;
  std::vector<uint32_t> delays;
  int tick_sleeps = 0;

  platform::LocalDateTime Now() override { return now; }
  uint32_t BiosTicks() override {
    uint32_t value = ticks;
    ticks = (ticks + ticks_per_call) % ticks_per_day;
    return value;
  }
  void Delay(uint32_t milliseconds) override { delays.push_back(milliseconds); }
  void SleepOneTick() override {
    ++tick_sleeps;
    ticks = (ticks + 1) % ticks_per_day;
  }

  /// Sets the date and time; the weekday is worked out from the date.
  void Set(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 9, uint16_t minute = 5,
           uint16_t second = 7) {
    static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = month < 3 ? year - 1 : year;
    now = {year, month, day,
           static_cast<uint16_t>((y + y / 4 - y / 100 + y / 400 + kOffsets[month - 1] + day) % 7),
           hour, minute, second, 0};
  }
};

}  // namespace tk::testing
