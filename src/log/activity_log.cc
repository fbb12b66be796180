#include "log/activity_log.h"

#include <algorithm>
#include <array>

#include "log/log_lines.h"
#include "log/number_text.h"
#include "platform/checked_io.h"
#include "platform/diagnostics.h"
#include "platform/dos_text.h"
#include "platform/process_exit.h"

namespace tk {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr uint8_t kCtrlZ = 0x1A;
// DOS text files may end in a Ctrl-Z; appending looks for one this far back.
constexpr uint64_t kCtrlZWindow = 128;

constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view MonthName(uint16_t month) {
  // The snapshot's month is 0 until the clock is first read, so the check keeps month - 1 from
  // indexing outside the table; month 3 reads index 2, "Mar".
  if (month < 1 || month > 12) return "???";
  return kMonthNames[month - 1];
}

// Why the configured log could not be opened, for the fallback's reader.
std::string_view ExplanationOf(platform::DosError open_error) {
  // Other codes give an empty text, which makes WriteHeader leave out the explanation line.
  switch (open_error) {
    case platform::DosError::kFileNotFound:
      return log_lines::kFileCouldNotBeCreated;
    case platform::DosError::kPathNotFound:
      return log_lines::kPathCouldNotBeAccessed;
    default:
      return {};
  }
}

}  // namespace

std::string LogStampText(const ClockSnapshot& snapshot) {
  std::string stamp = TwoDigitText(snapshot.Day);
  stamp += '-';
  stamp += MonthName(snapshot.Month);
  stamp += ' ';
  stamp += snapshot.HourText;
  stamp += ':';
  stamp += snapshot.MinuteText;
  stamp += ':';
  stamp += snapshot.SecondText;
  return stamp;
}

bool ActivityLog::Fail(platform::DosError error, int number, std::string_view operation,
                       std::string_view name) {
  if (error != platform::DosError::kNone) number = platform::DosErrorNumber(error);
  if (!quiet_) platform::RunTimeError(number, platform::ErrorPlace(operation, name));
  if (failure_.empty()) {
    failure_ = error != platform::DosError::kNone
                   ? std::string(operation) + " " + platform::DescribeOnHost(fs_, name, error)
                   : "run-time error " + std::to_string(number) + " at " +
                         platform::ErrorPlace(operation, name).Text();
  }
  if (file_) file_->Close();
  file_.reset();
  pending_.clear();
  return false;
}

// Opens an existing text file for appending: the position is the end of the
// file, or the first Ctrl-Z among its last 128 bytes, where the file is cut.
bool ActivityLog::OpenForAppend(std::string_view name) {
  auto opened = fs_.Open(name, platform::OpenAccess::kReadWrite);
  if (!opened.ok()) return Fail(opened.error, 0, "opening", name);
  file_ = std::move(opened.value);
  auto size = file_->Size();
  if (!size.ok()) return Fail(size.error, 0, "sizing", name);
  uint64_t tail_start = size.value - std::min(size.value, kCtrlZWindow);
  std::array<uint8_t, kCtrlZWindow> tail{};
  std::span<uint8_t> tail_bytes(tail.data(), static_cast<size_t>(size.value - tail_start));
  if (auto error = file_->Seek(tail_start); error != platform::DosError::kNone)
    return Fail(error, 0, "seeking in", name);
  auto read = file_->Read(tail_bytes);
  if (!read.ok() || read.value != tail_bytes.size())
    return Fail(platform::DosError::kNone, platform::kRuntimeReadError, "reading", name);
  auto ctrl_z = std::find(tail_bytes.begin(), tail_bytes.end(), kCtrlZ);
  if (ctrl_z == tail_bytes.end()) return true;
  if (auto error = file_->Seek(tail_start + static_cast<uint64_t>(ctrl_z - tail_bytes.begin()));
      error != platform::DosError::kNone)
    return Fail(error, 0, "seeking in", name);
  if (auto error = file_->Truncate(); error != platform::DosError::kNone)
    return Fail(error, 0, "cutting", name);
  return true;
}

bool ActivityLog::OpenActivityLogQuietly(std::string_view configured_path,
                                         std::string_view path_to_open) {
  quiet_ = true;
  OpenActivityLog(configured_path, path_to_open);
  return is_open();
}

void ActivityLog::OpenActivityLog(std::string_view configured_path,
                                  std::string_view path_to_open) {
  // Opened for reading first only to learn why it fails: that code is what the
  // fallback reports, whatever creating the file says afterwards.
  auto probe = fs_.Open(path_to_open, platform::OpenAccess::kRead);
  platform::DosError open_error = probe.error;
  if (probe.ok()) probe.value->Close();

  if (open_error == platform::DosError::kNone) {
    if (!OpenForAppend(path_to_open)) return;
    file_name_ = std::string(path_to_open);
    EndLine();
    Write(log_lines::kAppendedHeader);
    EndLine();
    EndLine();
  } else if (auto created = fs_.Create(path_to_open); created.ok()) {
    file_ = std::move(created.value);
    file_name_ = std::string(path_to_open);
    Write(log_lines::kCreatedHeader);
    EndLine();
    EndLine();
  } else if (!WriteHeader(configured_path, open_error)) {
    return;
  }

  WriteEvent(kEventMarker, log_lines::kStarted, true);
}

bool ActivityLog::WriteHeader(std::string_view configured_path, platform::DosError open_error) {
  std::string_view fallback = log_lines::kFallbackLogName;
  auto existing = fs_.Open(fallback, platform::OpenAccess::kRead);
  if (existing.ok()) {
    existing.value->Close();
    if (!OpenForAppend(fallback)) return false;
  } else {
    auto created = fs_.Create(fallback);
    if (!created.ok()) return Fail(created.error, 0, "creating", fallback);
    file_ = std::move(created.value);
  }
  file_name_ = std::string(fallback);

  EndLine();
  Write(log_lines::kCouldNotCreateLogfile);
  Write(configured_path);
  Write(") (");
  Write(DecimalText(platform::DosErrorNumber(open_error)));
  Write(")");
  EndLine();
  if (std::string_view explanation = ExplanationOf(open_error); !explanation.empty()) {
    Write(explanation);
    EndLine();
  }
  EndLine();
  Write(log_lines::kCreatedHeader);
  EndLine();
  EndLine();
  return is_open();
}

void ActivityLog::WriteLogStamp(std::string_view marker) {
  Write(marker);
  Write(LogStampText(clock_.snapshot()));
}

void ActivityLog::Write(std::string_view text) {
  // Names from the user base and paths from the settings go into the lines
  // as data: a line end, a Ctrl-Z or an ESC among them would forge a line,
  // end the file for DOS readers or command the terminal of whoever looks.
  if (file_) pending_ += platform::BlankControlCharacters(text);
}

void ActivityLog::EndLine() {
  if (!file_) return;
  pending_ += kLineEnd;
  WritePending();
}

// One write per line at the file's end. A line that goes out only in part
// (a full disk) is cut back to where it began, so the log never holds half a
// line without its CR LF for the next writer to run on from.
void ActivityLog::WritePending() {
  std::string line = std::move(pending_);
  pending_.clear();
  auto size = file_->Size();
  if (!size.ok()) {
    Fail(size.error, 0, "sizing", file_name_);
    return;
  }
  if (auto error = file_->Seek(size.value); error != platform::DosError::kNone) {
    Fail(error, 0, "seeking in", file_name_);
    return;
  }
  auto written = file_->Write(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  if (written.ok() && written.value == line.size()) return;
  if (written.ok() && written.value > 0 && file_->Seek(size.value) == platform::DosError::kNone)
    file_->Truncate();
  Fail(platform::DosError::kNone, platform::kRuntimeWriteError, "writing", file_name_);
}

void ActivityLog::WriteEvent(std::string_view marker, std::string_view text,
                             bool fresh_snapshot) {
  // Has to come before the stamp is built. Without it the line shows the time of the last
  // snapshot, whichever module took it.
  if (fresh_snapshot) clock_.TakeClockSnapshot();
  WriteLogStamp(marker);
  Write(text);
  EndLine();
}

void ActivityLog::WriteFailure(std::string_view text, std::string_view on_host) {
  WriteEvent(kFailureMarker, text, true);
  std::string_view words = text;
  if (words.starts_with(log_lines::kPrefix)) words.remove_prefix(log_lines::kPrefix.size());
  std::string line(words);
  if (!on_host.empty()) line += " (" + std::string(on_host) + ")";
  platform::Diagnose(line);
}

void ActivityLog::Close() {
  if (!file_) return;
  if (!pending_.empty()) WritePending();
  if (!file_) return;
  platform::DosError error = file_->Close();
  std::unique_ptr<platform::File> closed = std::move(file_);
  if (error != platform::DosError::kNone) Fail(error, 0, "closing", file_name_);
}

}  // namespace tk
