#include "config/bbs_config.h"

#include <algorithm>
#include <array>
#include <span>

#include "log/log_lines.h"
#include "platform/byte_cursor.h"
#include "platform/checked_io.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"

namespace tk {

namespace {

constexpr std::string_view kRaEntryPrefix = "RA=";
constexpr std::string_view kConfigFileName = "\\config.ra";
constexpr std::string_view kConfigMissing =
    "-!- Couldn't find config.ra file!, please check your autoexec.bat!";

// CONFIG.RA, 6331-byte records; only three text fields are read, every other
// byte belongs to the BBS and is ignored.
//
//   offset  size  field
//      995  1+n   MessageBaseDir, length byte + text
//     1258  1+n   SystemName, length byte + text
//     1374  1+35  SysopName, length byte + at most 35 characters
//
// The first two are taken by their length byte alone: their declared
// capacity is the BBS's business, and 255 characters fit inside the record.
namespace layout {
constexpr size_t kMessageBaseDir = 995;
constexpr size_t kSystemName = 1258;
constexpr size_t kSysopName = 1374;
constexpr size_t kSysopNameMax = 35;
}  // namespace layout

std::string LengthPrefixedAt(std::span<const uint8_t> record, size_t offset, size_t max_chars) {
  platform::ByteReader reader(record);
  reader.Seek(offset);
  size_t length = std::min<size_t>(reader.U8(), max_chars);
  return reader.Bytes(length);
}

}  // namespace

BbsConfig DecodeBbsConfig(std::span<const uint8_t, kBbsConfigRecordSize> record) {
  BbsConfig config;
  config.MessageBaseDir = LengthPrefixedAt(record, layout::kMessageBaseDir, platform::kMaxText);
  config.SystemName = LengthPrefixedAt(record, layout::kSystemName, platform::kMaxText);
  config.SysopName = LengthPrefixedAt(record, layout::kSysopName, layout::kSysopNameMax);
  return config;
}

namespace {

// Reads record after record into one buffer; the last one counts. Empty
// when the file cannot be read to its end in whole records; `why` says
// what went wrong.
std::optional<BbsConfig> ReadLastRecord(platform::File& file, std::string* why) {
  BbsConfig config;
  std::array<uint8_t, kBbsConfigRecordSize> record{};
  auto size = file.Size();
  if (!size.ok()) {
    *why = platform::DosErrorReport(size.error);
    return std::nullopt;
  }
  if (size.value % record.size() != 0) {
    *why = std::to_string(size.value) + " bytes, not a whole number of " +
           std::to_string(record.size()) + "-byte records";
    return std::nullopt;
  }
  for (uint64_t position = 0; position < size.value; position += record.size()) {
    auto read = file.Read(record);
    if (!read.ok() || read.value != record.size()) {
      *why = read.ok() ? "it ended before its last record" : platform::DosErrorReport(read.error);
      return std::nullopt;
    }
    config = DecodeBbsConfig(record);
  }
  return config;
}

bool IsMissing(platform::DosError error) {
  return platform::IsNotFound(error) || error == platform::DosError::kInvalidDrive;
}

std::string RaDescription(const platform::Environment& environment, std::string_view ra) {
  for (const std::string& entry : environment.Entries())
    if (entry.starts_with(kRaEntryPrefix)) return "RA is '" + std::string(ra) + "'";
  return "RA is not set, so the root of the current drive was looked in";
}

}  // namespace

std::string WithDrivePrefix(std::string_view drive_prefix, std::string_view path) {
  if (path.find(':') != std::string_view::npos) return std::string(path);
  return std::string(drive_prefix) + std::string(path);
}

bool IsLeapYear(int year) {
  if (year % 100 != 0) return year % 4 == 0;
  return year % 400 == 0;
}

DaysInMonthTable DaysInMonthOfYear(int year) {
  DaysInMonthTable days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (IsLeapYear(year)) days[1] = 29;
  return days;
}

int DaysInMonth(int year, int month) {
  if (month < 1 || month > 12) return 31;
  return DaysInMonthOfYear(year)[static_cast<size_t>(month - 1)];
}

std::string ConfigRaFileName(std::string_view ra_value) {
  return std::string(ra_value) + std::string(kConfigFileName);
}

std::string RaValue(const platform::Environment& environment) {
  for (const std::string& entry : environment.Entries()) {
    if (entry.starts_with(kRaEntryPrefix))
      return platform::CutText(std::string_view(entry).substr(kRaEntryPrefix.size()));
  }
  return {};
}

std::string DrivePrefixOf(std::string_view ra_value) {
  size_t backslash = ra_value.find('\\');
  if (backslash == std::string_view::npos) return {};
  return std::string(ra_value.substr(0, backslash));
}

std::optional<BbsSetup> ReadBbsConfig(const platform::Environment& environment,
                                      platform::FileSystem& fs, platform::Console& console,
                                      RunClock& clock, EarlyEnd* failure) {
  console.HideCursor();
  clock.TakeClockSnapshot();
  BbsSetup setup;
  setup.days_in_month = DaysInMonthOfYear(clock.snapshot().Year);

  std::string ra = RaValue(environment);
  std::string file_name = ConfigRaFileName(ra);
  // Read-only: CONFIG.RA belongs to the BBS, which may deny this program write access.
  auto opened = fs.Open(file_name, platform::OpenAccess::kRead);
  EarlyEnd end;
  end.exit_code = platform::kExitConfiguration;
  if (!opened.ok()) {
    console.WriteLine(kConfigMissing);
    std::string where = platform::DescribeOnHost(fs, file_name, opened.error);
    end.log_text =
        std::string(log_lines::kPrefix) + std::string(kConfigMissing) + " (" + where + ")";
    end.diagnostic = std::string(IsMissing(opened.error) ? "CONFIG.RA not found: "
                                                         : "CONFIG.RA cannot be opened: ") +
                     RaDescription(environment, ra) + "; " + where;
    if (failure != nullptr) *failure = std::move(end);
    return std::nullopt;
  }
  std::string why;
  std::optional<BbsConfig> config = ReadLastRecord(*opened.value, &why);
  if (!config) {
    opened.value->Close();
    const std::string where = platform::NameOnHost(fs, file_name);
    end.log_text = std::string(log_lines::kPrefix) + "CONFIG.RA cannot be read (" + where + ": " +
                   why + ")";
    end.diagnostic = "CONFIG.RA cannot be read: " + where + ": " + why;
    if (failure != nullptr) *failure = std::move(end);
    return std::nullopt;
  }
  setup.config = std::move(*config);
  platform::CloseOrStop(*opened.value);
  setup.drive_prefix = DrivePrefixOf(ra);
  return setup;
}

}  // namespace tk
