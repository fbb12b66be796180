#include "users/record_date.h"

#include <algorithm>

#include "config/bbs_config.h"

namespace tk {

namespace {

// Positions 1-2, 4-5 and 7-8 of the text, after the length byte.
constexpr size_t kMonthTens = 1;
constexpr size_t kMonthOnes = 2;
constexpr size_t kDayTens = 4;
constexpr size_t kDayOnes = 5;
constexpr size_t kYearTens = 7;
constexpr size_t kYearOnes = 8;

constexpr int kFirstCentury = 18;
constexpr int kLastCentury = 21;

int DigitValue(uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

int TwoDigits(const UserRecord::DateField& field, size_t tens, size_t ones) {
  return 10 * DigitValue(field[tens]) + DigitValue(field[ones]);
}

// The month must already be 1 to 12, since it indexes the table unchecked.
int MonthLength(int year, int month) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kLengths[month - 1];
}

}  // namespace

RecordDate ParseRecordDateAs19YY(const UserRecord::DateField& field) {
  RecordDate date;
  date.Month = static_cast<int16_t>(TwoDigits(field, kMonthTens, kMonthOnes));
  date.Day = static_cast<int16_t>(TwoDigits(field, kDayTens, kDayOnes));
  date.Year = static_cast<int16_t>(1900 + TwoDigits(field, kYearTens, kYearOnes));
  return date;
}

int16_t WindowedYear(int yy, CenturyWindow window, int today_year) {
  if (window == CenturyWindow::kAroundToday) {
    int earliest = today_year - 49;
    // For today's year 1996 the earliest is 1947, and yy 5 gives offset 58, hence 2005. Adding 100
    // lifts the negative remainder (-42 here); the outer modulo turns an exact 100 back into 0.
    int offset = ((yy - earliest) % 100 + 100) % 100;
    return static_cast<int16_t>(earliest + offset);
  }
  for (int century = kLastCentury; century >= kFirstCentury; --century) {
    // In 1996, yy 96 stops at 1996, while 97 falls through to 1897.
    int year = century * 100 + yy;
    if (year <= today_year) return static_cast<int16_t>(year);
  }
  // Every candidate lies after today (a clock set before 1800): the earliest
  // one keeps the date in the future, where no rule acts on it.
  return static_cast<int16_t>(kFirstCentury * 100 + yy);
}

RecordDate ParseRecordDate(const UserRecord::DateField& field, CenturyWindow window,
                           int today_year) {
  RecordDate date = ParseRecordDateAs19YY(field);
  date.Year = WindowedYear(date.Year - 1900, window, today_year);
  return date;
}

bool IsCalendarDate(const RecordDate& date) {
  if (date.Month < 1 || date.Month > 12) return false;
  return date.Day >= 1 && date.Day <= MonthLength(date.Year, date.Month);
}

std::string IsoDateTimeText(const RecordDate& date, int hour, int minute, int second) {
  const std::string day = IsoDateText(date);
  if (day.empty() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return {};
  auto two = [](int value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
  return day + "T" + two(hour) + ":" + two(minute) + ":" + two(second);
}

std::string IsoDateOfText(std::string_view mm_dd_yy, CenturyWindow window, int today_year) {
  auto number = [&](size_t at) {
    if (at + 1 >= mm_dd_yy.size() || mm_dd_yy[at] < '0' || mm_dd_yy[at] > '9' ||
        mm_dd_yy[at + 1] < '0' || mm_dd_yy[at + 1] > '9')
      return -1;
    return (mm_dd_yy[at] - '0') * 10 + (mm_dd_yy[at + 1] - '0');
  };
  const int month = number(0), day = number(3), yy = number(6);
  if (month < 0 || day < 0 || yy < 0) return {};
  return IsoDateText({WindowedYear(yy, window, today_year), month, day});
}

std::string IsoDateText(const RecordDate& date) {
  if (!IsCalendarDate(date) || date.Year < 0 || date.Year > 9999) return {};
  auto digits = [](int value, size_t width) {
    std::string text = std::to_string(value);
    return std::string(width - std::min(width, text.size()), '0') + text;
  };
  return digits(date.Year, 4) + "-" + digits(date.Month, 2) + "-" + digits(date.Day, 2);
}

}  // namespace tk
