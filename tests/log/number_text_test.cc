/*
 * Checks the helpers that turn numbers into text, and the snapshot that a RunClock holds. The
 * helpers are compared with literal texts, mostly at the limits of their arguments. The snapshot
 * is read once before TakeClockSnapshot and once after it, so the order of those steps matters.
 */
#include "log/number_text.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "log/clock_snapshot.h"
#include "support/fake_clock.h"

namespace tk {
namespace {

TEST(NumberTextTest, TwoDigitTextPadsSingleDigitsOnly) {
  // Two digits are a minimum width: 100 and 65535 come out whole instead of being cut.
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "00"}, {7, "07"}, {9, "09"}, {12, "12"}, {59, "59"}, {100, "100"}, {65535, "65535"}};
  for (auto [n, text] : cases) EXPECT_EQ(TwoDigitText(n), text) << n;
}

TEST(NumberTextTest, DecimalTextHasNoPaddingAndASignOnlyWhenNegative) {
  EXPECT_EQ(DecimalText(-5), "-5");
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(std::numeric_limits<int32_t>::max()), "2147483647");
  // The smallest int32_t has no positive counterpart in 32 bits, so negating it before conversion
  // would overflow.
  EXPECT_EQ(DecimalText(std::numeric_limits<int32_t>::min()), "-2147483648");
}

TEST(NumberTextTest, TwoDigitYearText) {
  EXPECT_EQ(TwoDigitYearText(1996), "96");
  EXPECT_EQ(TwoDigitYearText(2005), "05");
  EXPECT_EQ(TwoDigitYearText(2000), "00");
}

TEST(ClockSnapshotTest, IsZeroUntilTakenAndThenHoldsTheDateTimeAndTimeTexts) {
  testing::FakeClock fake_clock;
  RunClock clock(fake_clock);
  EXPECT_EQ(clock.snapshot().Year, 0);
  EXPECT_EQ(clock.snapshot().HourText, "");

  fake_clock.Set(1997, 1, 1, 0, 0, 5);  // just past midnight of a new year
  // Set() takes nothing finer than seconds, so the hundredths go straight into the fake's time.
  fake_clock.now.hundredths = 42;
  clock.TakeClockSnapshot();

  const ClockSnapshot& s = clock.snapshot();
  EXPECT_EQ(s.Year, 1997);
  EXPECT_EQ(s.Month, 1);
  EXPECT_EQ(s.Day, 1);
  EXPECT_EQ(s.Weekday, 3);  // a Wednesday
  EXPECT_EQ(s.Hundredths, 42);
  EXPECT_EQ(s.HourText, "00");
  EXPECT_EQ(s.MinuteText, "00");
  EXPECT_EQ(s.SecondText, "05");
}

}  // namespace
}  // namespace tk
