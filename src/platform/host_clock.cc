#include "platform/host_clock.h"

#include <time.h>

#include <cerrno>

#include "platform/process_exit.h"

namespace tk::platform {

uint32_t BiosTicksAt(const LocalDateTime& time) {
  // Whole hundredths keep the product exact: ticks = h * 1193180 / 6553600.
  uint64_t hundredths = ((uint64_t{time.hour} * 60 + time.minute) * 60 + time.second) * 100 +
                        time.hundredths;
  // Noon is 4320000 hundredths; the product, about 5.15e12, needs 64 bits, and the quotient rounds
  // down to 786520.
  return static_cast<uint32_t>(hundredths * 1193180 / 6553600);
}

LocalDateTime HostClock::Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  ::localtime_r(&now.tv_sec, &local);
  LocalDateTime result;
  result.year = static_cast<uint16_t>(local.tm_year + 1900);
  result.month = static_cast<uint16_t>(local.tm_mon + 1);
  result.day = static_cast<uint16_t>(local.tm_mday);
  result.weekday = static_cast<uint16_t>(local.tm_wday);
  result.hour = static_cast<uint16_t>(local.tm_hour);
  result.minute = static_cast<uint16_t>(local.tm_min);
  // A leap second shows as the last second of its minute, as DOS has none.
  result.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  result.hundredths = static_cast<uint16_t>(now.tv_nsec / 10'000'000);
  return result;
}

namespace {

// Sleeps through signals until `left` has passed or a stop is requested.
void SleepUnlessStopped(struct timespec left) {
  if (StopRequested()) return;
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    if (StopRequested()) return;
  }
}

}  // namespace

void HostClock::Delay(uint32_t milliseconds) {
  struct timespec left {};
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000;
  SleepUnlessStopped(left);
}

void HostClock::SleepOneTick() {
  struct timespec tick {};
  tick.tv_nsec = static_cast<long>(1e9 / kTicksPerSecond);
  SleepUnlessStopped(tick);
}

}  // namespace tk::platform
