// Prints what the host clock says, for tests that run it under faketime:
// "YEAR MONTH DAY WEEKDAY HOUR MINUTE SECOND HUNDREDTHS TICKS".
#include <cstdio>

#include "platform/host_clock.h"

int main() {
  tk::platform::HostClock clock;
  const tk::platform::LocalDateTime now = clock.Now();
  std::printf("%u %u %u %u %u %u %u %u %u\n", now.year, now.month, now.day, now.weekday, now.hour,
              now.minute, now.second, now.hundredths, clock.BiosTicks());
  return 0;
}
