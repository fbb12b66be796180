/*
 * Formats numbers as decimal text for stamps and log lines.
 */
#include "log/number_text.h"

namespace tk {

std::string TwoDigitText(uint16_t n) {
  std::string text = std::to_string(n);
  if (text.size() == 1) text.insert(text.begin(), '0');
  return text;
}

std::string DecimalText(int32_t n) { return std::to_string(n); }

// A remainder of 0 is padded too: 1900 gives "00".
std::string TwoDigitYearText(uint16_t year) { return TwoDigitText(static_cast<uint16_t>(year % 100)); }

}  // namespace tk
