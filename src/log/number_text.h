#pragma once

#include <cstdint>
#include <string>

namespace tk {

/// Decimal text of `n` with a "0" in front when it has one digit:
/// 7 -> "07", 12 -> "12", 100 -> "100".
std::string TwoDigitText(uint16_t n);

/// Decimal text without leading blanks or zeros, "-" in front of a negative
/// value.
std::string DecimalText(int32_t n);

/// Decimal text of the last two digits of a year with a "0" in front when
/// needed: 1996 -> "96", 2005 -> "05".
std::string TwoDigitYearText(uint16_t year);

}  // namespace tk
