/*
 * Tests how the BBS's nine-byte date fields become dates, in three layers. Parsing takes digits by
 * position and rejects nothing, the century window turns a two-digit year into a full one relative
 * to today's year, and IsCalendarDate decides separately whether the result exists. Callers that
 * compare dates need that last step, because a blank field also parses.
 */
#include "users/record_date.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tk {
namespace {

// A date field from its length byte and up to eight raw characters.
UserRecord::DateField Field(uint8_t length, std::string_view chars) {
  // Zero-filled first, so a text shorter than eight characters leaves zero bytes behind it;
  // characters past the eighth are dropped.
  UserRecord::DateField field{};
  field[0] = length;
  std::memcpy(field.data() + 1, chars.data(), std::min<size_t>(chars.size(), 8));
  return field;
}

struct PositionCase {
  const char* what;
  UserRecord::DateField field;
  RecordDate expected;  // 19YY reading
};

TEST(ParseRecordDateTest, ReadsDigitPositionsWhateverTheLengthAndSeparatorsSay) {
  // Month, day and year come from characters 1-2, 4-5 and 7-8, and a character that is no digit
  // counts as 0. So "1-5-9477" gives month "1-" = 10, day "-9" = 9 and year 77, whatever its
  // length byte says.
  const PositionCase cases[] = {
      {"plain", Field(8, "12-31-94"), {1994, 12, 31}},
      {"empty field of blanks", Field(0, "        "), {1900, 0, 0}},
      {"all zero bytes", Field(0, ""), {1900, 0, 0}},
      {"short text read by position", Field(6, "1-5-9477"), {1977, 10, 9}},
      {"separators ignored", Field(8, "03x07/81"), {1981, 3, 7}},
      {"letters count as 0", Field(8, "1A-B2-C3"), {1903, 10, 2}},
      {"no range check", Field(8, "99-99-99"), {1999, 99, 99}},
      {"year 00 is 1900", Field(8, "01-01-00"), {1900, 1, 1}},
  };
  for (const PositionCase& c : cases)
    EXPECT_EQ(ParseRecordDateAs19YY(c.field), c.expected) << c.what;
}

TEST(ParseRecordDateTest, WindowGivesTheCenturyFromTodaysYear) {
  struct WindowCase {
    int yy;
    int today;
    int16_t past;    // kNotAfterToday
    int16_t around;  // kAroundToday
  };
  // The past window picks the latest matching year that is not after today; the other picks from
  // 49 years back to 50 ahead. In 2150, 60 is thus 2060 in the first and 2160, within 2101 to
  // 2200, in the second.
  const WindowCase cases[] = {
      {94, 1996, 1994, 1994},
      {0, 1996, 1900, 2000},
      {26, 2026, 2026, 2026},  // this year is not after today
      {27, 2026, 1927, 2027},
      {99, 2026, 1999, 1999},
      {76, 2026, 1976, 2076},  // T + 50
      {77, 2026, 1977, 1977},  // T - 49
      {5, 2026, 2005, 2005},
      {50, 2150, 2150, 2150},
      {60, 2150, 2060, 2160},
      {0, 2199, 2100, 2200},  // the past window stops at 21YY, the other does not
      {10, 1805, 1810, 1810},  // no candidate before today: the earliest
  };
  for (const WindowCase& c : cases) {
    EXPECT_EQ(WindowedYear(c.yy, CenturyWindow::kNotAfterToday, c.today), c.past)
        << c.yy << " in " << c.today;
    EXPECT_EQ(WindowedYear(c.yy, CenturyWindow::kAroundToday, c.today), c.around)
        << c.yy << " in " << c.today;
  }
  EXPECT_EQ(ParseRecordDate(Field(8, "02-29-24"), CenturyWindow::kNotAfterToday, 2026),
            (RecordDate{2024, 2, 29}));
  // Month and day stay 0 while the year still gets a century, so an empty field looks like a date
  // in 2000 until IsCalendarDate refuses it.
  EXPECT_EQ(ParseRecordDate(Field(0, ""), CenturyWindow::kAroundToday, 2026),
            (RecordDate{2000, 0, 0}));
}

TEST(RecordDateTest, CalendarDatesAndWholeDateOrder) {
  // Covers the full leap year rule: 2000 divides by 400 and has a 29 February, 1900 divides by 100
  // alone and has none.
  EXPECT_TRUE(IsCalendarDate({2024, 2, 29}));
  EXPECT_TRUE(IsCalendarDate({2000, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({1900, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({2026, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({2026, 4, 31}));
  EXPECT_TRUE(IsCalendarDate({2026, 12, 31}));
  EXPECT_FALSE(IsCalendarDate({2026, 0, 5}));
  EXPECT_FALSE(IsCalendarDate({2026, 5, 0}));
  EXPECT_FALSE(IsCalendarDate({2026, 13, 1}));
  EXPECT_FALSE(IsCalendarDate({2026, 99, 99}));

  // The year decides before the month, the month before the day.
  EXPECT_LT((RecordDate{1995, 6, 20}), (RecordDate{1995, 7, 5}));
  EXPECT_LT((RecordDate{1994, 12, 31}), (RecordDate{1995, 1, 1}));
  EXPECT_LT((RecordDate{2026, 1, 31}), (RecordDate{2026, 2, 1}));
  EXPECT_EQ((RecordDate{2026, 3, 10}), (RecordDate{2026, 3, 10}));
}

}  // namespace
}  // namespace tk
