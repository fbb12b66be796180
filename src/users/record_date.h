#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "users/user_record.h"

namespace tk {

/// A date of a user record or of the clock, compared as a whole date:
/// year first, then month, then day.
struct RecordDate {
  // Wider than any field it is read from: config.tlk's last-run date is
  // unsigned 16-bit (a year of 40000 is later than today, not before it).
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;

  friend auto operator<=>(const RecordDate&, const RecordDate&) = default;
};

/// How a two-digit year of a record date gets its century from today's year.
enum class CenturyWindow {
  /// Dates in the past: the latest of 18YY, 19YY, 20YY, 21YY that is not
  /// after today's year (first-call date, date of birth).
  kNotAfterToday,
  /// Dates near today: the year within today's year - 49 ... + 50
  /// (subscription end date).
  kAroundToday,
};

/// Reads a MM-DD-YY date text strictly by character positions 1-2, 4-5 and
/// 7-8, whatever the length byte and the separators say; a character that is
/// not a digit counts as 0. The year comes out as 1900 + YY. There is no
/// range check: month and day are 0 to 99.
RecordDate ParseRecordDateAs19YY(const UserRecord::DateField& field);

/// `ParseRecordDateAs19YY` with the year's century taken from `today_year`
/// by `window`. Month and day are as read, unchecked.
RecordDate ParseRecordDate(const UserRecord::DateField& field, CenturyWindow window,
                           int today_year);

/// The four-digit year of the two-digit year `yy` (0-99) under `window`.
int16_t WindowedYear(int yy, CenturyWindow window, int today_year);

/// True when `date` names a day of the calendar: month 1-12 and day 1 to
/// the length of that month in that year. A month or day of 0 is no date.
bool IsCalendarDate(const RecordDate& date);

/// "YYYY-MM-DD" (ISO 8601) of a calendar date; empty for anything else.
std::string IsoDateText(const RecordDate& date);

/// "YYYY-MM-DDTHH:MM:SS" of a calendar date and a time of day; empty when
/// either is none.
std::string IsoDateTimeText(const RecordDate& date, int hour, int minute, int second);

/// `IsoDateText` of a "MM-DD-YY" text (a message header's date), the
/// century by `window`; empty for a text that is no date.
std::string IsoDateOfText(std::string_view mm_dd_yy, CenturyWindow window, int today_year);

}  // namespace tk
