/*
 * Refills the shared snapshot from the clock, with the time kept both as numbers and as two-digit
 * text.
 */
#include "log/clock_snapshot.h"

#include "log/number_text.h"

namespace tk {

void RunClock::TakeClockSnapshot() {
  // Numbers and texts come from this single reading, so they agree.
  platform::LocalDateTime now = clock_.Now();
  snapshot_.Year = now.year;
  snapshot_.Month = now.month;
  snapshot_.Day = now.day;
  snapshot_.Weekday = now.weekday;
  snapshot_.Hour = now.hour;
  snapshot_.Minute = now.minute;
  snapshot_.Second = now.second;
  snapshot_.Hundredths = now.hundredths;
  snapshot_.HourText = TwoDigitText(now.hour);
  snapshot_.MinuteText = TwoDigitText(now.minute);
  snapshot_.SecondText = TwoDigitText(now.second);
}

}  // namespace tk
