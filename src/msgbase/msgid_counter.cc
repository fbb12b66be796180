/*
 * Converts a local calendar moment to seconds since 1970 and derives the run's MSGID values from
 * it, reading the clock only while the stored value is 0.
 */
#include "msgbase/msgid_counter.h"

#include "config/bbs_config.h"

namespace tk {

namespace {
constexpr uint16_t kFirstYear = 1970;
constexpr uint16_t kLastYear = 2038;
constexpr uint32_t kSecondsPerDay = 86400;
}  // namespace

std::optional<uint32_t> SecondsSince1970(const platform::LocalDateTime& moment) {
  if (moment.year < kFirstYear || moment.year > kLastYear) return std::nullopt;
  if (moment.month < 1 || moment.month > 12) return std::nullopt;
  if (moment.day < 1 || moment.day > DaysInMonth(moment.year, moment.month)) return std::nullopt;
  if (moment.hour > 23 || moment.minute > 59 || moment.second > 59) return std::nullopt;

  // Whole days before the moment: 1 March 1972 gives 730 for two years, 31 + 29 for two months and
  // 0, so 790.
  uint32_t days = 0;
  for (int year = kFirstYear; year < moment.year; ++year) days += IsLeapYear(year) ? 366 : 365;
  for (int month = 1; month < moment.month; ++month)
    days += static_cast<uint32_t>(DaysInMonth(moment.year, month));
  days += moment.day - 1u;
  // Unsigned, so the last months of 2038 keep the bit pattern a signed
  // 32-bit sum would have had instead of overflowing.
  return days * kSecondsPerDay + moment.hour * 3600u + moment.minute * 60u + moment.second;
}

uint32_t MsgIdCounter::Advance() {
  // 0 means not started, so a counter that wraps round to 0 takes its next value from the clock.
  if (value_ != 0) {
    ++value_;
  } else {
    value_ = SecondsSince1970(clock_.Now()).value_or(0);
  }
  return value_;
}

}  // namespace tk
