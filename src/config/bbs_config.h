#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tk {

/// The three fields of CONFIG.RA that this program uses.
struct BbsConfig {
  std::string MessageBaseDir;  ///< message base and user files, no trailing "\"
  std::string SystemName;
  std::string SysopName;       ///< at most 35 characters
};

/// Month lengths, January first; February is 29 in a leap year.
using DaysInMonthTable = std::array<uint16_t, 12>;

/// What the start of the run learns from the BBS: CONFIG.RA, the drive of
/// `RA` and the month lengths of the current year.
struct BbsSetup {
  BbsConfig config;
  std::string drive_prefix;  ///< `RA` up to its first "\", e.g. "C:"
  DaysInMonthTable days_in_month{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

/// `path` unchanged when it holds a ":" anywhere, else `drive_prefix`
/// followed by `path`.
std::string WithDrivePrefix(std::string_view drive_prefix, std::string_view path);

/// True for a leap year of the Gregorian calendar.
bool IsLeapYear(int year);

}  // namespace tk
