#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "log/clock_snapshot.h"
#include "log/early_end.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file_system.h"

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

/// The month lengths of `year`, February 29 in a leap year.
DaysInMonthTable DaysInMonthOfYear(int year);

/// The length of `month` (1-12) in `year`; 31 for a month outside 1-12.
int DaysInMonth(int year, int month);

/// One record of CONFIG.RA.
inline constexpr size_t kBbsConfigRecordSize = 6331;

/// The start of the run: hides the cursor, takes the first clock snapshot and
/// reads CONFIG.RA from the directory named by the environment entry `RA`
/// (exact name; the file is the value followed by "\config.ra", with no
/// separator added or removed), opened for reading only. The last full record
/// counts; an empty file gives empty fields. A file whose length is not a whole
/// number of records, or that cannot be read, is a configuration end.
/// When CONFIG.RA cannot be opened, writes
/// "-!- Couldn't find config.ra file!, please check your autoexec.bat!" and a
/// line end on the console. Either end returns nullopt and, in `failure`,
/// the configuration exit code, the log line and the standard-error line
/// (not found or cannot be opened, with RA, the host path and the host's
/// reason); the caller ends the run with them.
std::optional<BbsSetup> ReadBbsConfig(const platform::Environment& environment,
                                      platform::FileSystem& fs, platform::Console& console,
                                      RunClock& clock, EarlyEnd* failure = nullptr);

/// The name CONFIG.RA is opened under: `ra_value` followed by "\config.ra",
/// no separator added or removed ("C:\RA\config.ra"; "\config.ra" for an
/// empty value).
std::string ConfigRaFileName(std::string_view ra_value);

/// The three fields of one CONFIG.RA record.
BbsConfig DecodeBbsConfig(std::span<const uint8_t, kBbsConfigRecordSize> record);

/// The value of `RA` up to, not including, its first "\": "C:" for "C:\RA";
/// empty when the value is empty, holds no "\" or begins with one.
std::string DrivePrefixOf(std::string_view ra_value);

/// The value of the first environment entry that begins with "RA=", cut to
/// 255 characters; empty when there is none. Names are compared as stored,
/// so "ra=" does not match.
std::string RaValue(const platform::Environment& environment);

}  // namespace tk
