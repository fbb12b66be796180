#include "msgbase/msgid_counter.h"

#include <algorithm>
#include <array>
#include <span>

#include "config/bbs_config.h"
#include "log/log_lines.h"
#include "platform/crc32.h"
#include "platform/process_exit.h"

namespace tk {

namespace {
constexpr uint16_t kFirstYear = 1970;
constexpr uint16_t kLastYear = 2038;
constexpr uint32_t kSecondsPerDay = 86400;

// tallykpr.mid, DOS text: two lines of 25 bytes, written in turn, so that a
// write cut short (a power cut) leaves the other line whole.
//   offset size  field
//        0    6  "MSGID "
//        6    8  the serial, 8 upper-case hex digits
//       14    1  " "
//       15    8  the CRC-32 of bytes 0-14, 8 upper-case hex digits
//       23    2  CR LF
// A line whose text or CRC-32 does not match is not believed; the higher
// serial of the lines that are is the last one given.
namespace state_line {
constexpr std::string_view kLabel = "MSGID ";
constexpr size_t kSerial = 6;
constexpr size_t kSerialDigits = 8;
constexpr size_t kBlank = 14;
constexpr size_t kCrc = 15;
constexpr size_t kCrcDigits = 8;
constexpr size_t kLineEnd = 23;
constexpr size_t kSize = 25;
constexpr size_t kLines = 2;
}  // namespace state_line

std::string StateLine(uint32_t serial) {
  std::string line = std::string(state_line::kLabel) + platform::CrcValueText(serial) + " ";
  line += platform::Crc32Text(line);
  line += "\r\n";
  return line;
}

std::optional<uint32_t> HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

// The serial of one line, when the line is whole and its CRC-32 matches.
std::optional<uint32_t> StoredSerial(std::string_view line) {
  if (line.size() != state_line::kSize || !line.starts_with(state_line::kLabel) ||
      line[state_line::kBlank] != ' ' || line.substr(state_line::kLineEnd) != "\r\n")
    return std::nullopt;
  if (line.substr(state_line::kCrc, state_line::kCrcDigits) !=
      platform::Crc32Text(line.substr(0, state_line::kCrc)))
    return std::nullopt;
  return HexValue(line.substr(state_line::kSerial, state_line::kSerialDigits));
}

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
  uint32_t candidate = value_ != 0 ? value_ + 1 : SecondsSince1970(clock_.Now()).value_or(0);
  if (state_) candidate = KeepInState(candidate);
  value_ = candidate;
  return value_;
}

uint32_t MsgIdCounter::KeepInState(uint32_t candidate) {
  platform::FileSystem& fs = *state_->fs;
  const std::string& name = state_->name;
  auto opened = fs.Open(name, platform::OpenAccess::kReadWrite);
  bool created = false;
  if (!opened.ok() && opened.error == platform::DosError::kFileNotFound) {
    opened = fs.CreateNew(name);
    created = true;
  }
  if (!opened.ok())
    platform::RunTimeError(platform::DosErrorNumber(opened.error),
                           platform::ErrorPlace(created ? "creating" : "opening", name));
  platform::File& file = *opened.value;

  std::array<uint8_t, state_line::kSize * state_line::kLines + 1> bytes{};
  size_t got = 0;
  for (;;) {
    auto read = file.Read(std::span(bytes).subspan(got));
    if (!read.ok())
      platform::RunTimeError(platform::kRuntimeReadError, platform::ErrorPlace("reading", name));
    if (read.value == 0 || (got += read.value) == bytes.size()) break;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), got);
  std::optional<uint32_t> stored;
  size_t newest_line = state_line::kLines - 1;  // none: the first line is written
  for (size_t line = 0; line < state_line::kLines; ++line) {
    const size_t start = line * state_line::kSize;
    if (start >= text.size()) break;
    std::optional<uint32_t> serial = StoredSerial(text.substr(start, state_line::kSize));
    if (serial && (!stored || *serial > *stored)) {
      stored = serial;
      newest_line = line;
    }
  }
  const size_t older_line = (newest_line + 1) % state_line::kLines;
  if (!stored && !text.empty() && !damage_reported_) {
    damage_reported_ = true;
    auto host = fs.HostPath(name);
    state_->log->WriteFailure(std::string(log_lines::kMsgIdStateDamaged) + name +
                                  std::string(log_lines::kMsgIdFromClock),
                              host.ok() ? host.value : std::string());
  }
  // At the last serial there is no higher one to give; the clock's serial
  // is then the best there is.
  if (stored && *stored != UINT32_MAX) candidate = std::max(candidate, *stored + 1);

  if (candidate != 0) {
    // The new serial goes over the older line. Past the last serial, where
    // counting starts again lower, it goes over both, so the file's highest
    // serial is always the last one given.
    std::string bytes_to_write = StateLine(candidate);
    size_t at = older_line * state_line::kSize;
    if (stored && candidate <= *stored) {
      bytes_to_write += bytes_to_write;
      at = 0;
    }
    const auto line_bytes = std::span(reinterpret_cast<const uint8_t*>(bytes_to_write.data()),
                                      bytes_to_write.size());
    if (file.Seek(at) != platform::DosError::kNone)
      platform::RunTimeError(platform::kRuntimeWriteError, platform::ErrorPlace("writing", name));
    auto written = file.Write(line_bytes);
    if (!written.ok() || written.value != bytes_to_write.size() ||
        file.Sync() != platform::DosError::kNone)
      platform::RunTimeError(platform::kRuntimeWriteError, platform::ErrorPlace("writing", name));
    // A damaged file longer than its two lines is cut to them.
    if (text.size() > state_line::kSize * state_line::kLines) {
      (void)file.Seek(state_line::kSize * state_line::kLines);
      if (file.Truncate() != platform::DosError::kNone)
        platform::RunTimeError(platform::kRuntimeWriteError, platform::ErrorPlace("writing", name));
    }
  }
  if (platform::DosError closed = file.Close(); closed != platform::DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(closed), platform::ErrorPlace("closing", name));
  if (created && fs.SyncDirectory(name) != platform::DosError::kNone)
    platform::RunTimeError(platform::kRuntimeWriteError, platform::ErrorPlace("writing", name));
  return candidate;
}

}  // namespace tk
