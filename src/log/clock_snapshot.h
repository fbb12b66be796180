#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace tk {

/// The date and time of the run as last taken; every stamp, date rule, age
/// and backup name reads it. All zero until the first snapshot.
struct ClockSnapshot {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Weekday = 0;  ///< 0 = Sunday
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Hundredths = 0;
  std::string HourText;
  std::string MinuteText;
  std::string SecondText;
};

/// The one snapshot of the run and the clock it is taken from. Shared by
/// reference between the modules that stamp or compare dates.
class RunClock {
 public:
  explicit RunClock(platform::Clock& clock) : clock_(clock) {}

  /// Reads the date, then the time, into the snapshot.
  void TakeClockSnapshot();
  const ClockSnapshot& snapshot() const { return snapshot_; }
  platform::Clock& clock() { return clock_; }

 private:
  platform::Clock& clock_;
  ClockSnapshot snapshot_;
};

}  // namespace tk
