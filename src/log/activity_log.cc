/*
 * Collects log text in memory and appends it to the file one finished line at a time.
 * OpenActivityLog has to come first: it settles on the configured file or the fallback, writes the
 * header and ends with the start event. Until it has set file_, and again after Close, Write and
 * EndLine drop what they are given. Write only adds to pending_; EndLine adds CR LF and has
 * WritePending put the buffer at the end of the file. WriteEvent builds stamped lines from these
 * steps, with the time taken from the shared RunClock.
 */
#include "log/activity_log.h"

#include <algorithm>
#include <array>

#include "log/log_lines.h"
#include "log/number_text.h"
#include "platform/checked_io.h"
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

// Opens an existing text file for appending: the position is the end of the
// file, or the first Ctrl-Z among its last 128 bytes, where the file is cut.
std::unique_ptr<platform::File> OpenForAppend(platform::FileSystem& fs, std::string_view name) {
  std::unique_ptr<platform::File> file = platform::OpenOrStop(fs, name, platform::OpenAccess::kReadWrite);
  uint64_t size = platform::SizeOrStop(*file);
  // The min keeps the unsigned subtraction from wrapping on a short file: 1000 bytes start the
  // tail at 872, 50 bytes start it at 0, and an empty file gives an empty tail.
  uint64_t tail_start = size - std::min(size, kCtrlZWindow);
  std::array<uint8_t, kCtrlZWindow> tail{};
  std::span<uint8_t> tail_bytes(tail.data(), static_cast<size_t>(size - tail_start));
  platform::SeekOrStop(*file, tail_start);
  platform::ReadOrStop(*file, tail_bytes);
  auto ctrl_z = std::find(tail_bytes.begin(), tail_bytes.end(), kCtrlZ);
  if (ctrl_z == tail_bytes.end()) return file;
  // The index within the tail becomes a file offset: a Ctrl-Z at index 27 of a 1000-byte file cuts
  // it at 899, which drops the Ctrl-Z and all that follows it.
  platform::SeekOrStop(*file, tail_start + static_cast<uint64_t>(ctrl_z - tail_bytes.begin()));
  platform::DosError cut = file->Truncate();
  if (cut != platform::DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(cut), platform::ErrorPlace("cutting", name));
  return file;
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

void ActivityLog::OpenActivityLog(std::string_view configured_path,
                                  std::string_view path_to_open) {
  // Opened for reading first only to learn why it fails: that code is what the
  // fallback reports, whatever creating the file says afterwards.
  auto probe = fs_.Open(path_to_open, platform::OpenAccess::kRead);
  platform::DosError open_error = probe.error;
  if (probe.ok()) platform::CloseOrStop(*probe.value);

  if (open_error == platform::DosError::kNone) {
    file_ = OpenForAppend(fs_, path_to_open);
    file_name_ = std::string(path_to_open);
    // Ends a last line that was left without its line end; after a complete line it leaves a blank
    // one before the header.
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
  } else {
    WriteHeader(configured_path, open_error);
  }

  WriteEvent(kEventMarker, log_lines::kStarted, true);
}

void ActivityLog::WriteHeader(std::string_view configured_path, platform::DosError open_error) {
  std::string_view fallback = log_lines::kFallbackLogName;
  auto existing = fs_.Open(fallback, platform::OpenAccess::kRead);
  if (existing.ok()) {
    platform::CloseOrStop(*existing.value);
    file_ = OpenForAppend(fs_, fallback);
  } else {
    // Reached on any failed open of the fallback, not just a missing file; there is no further
    // file to turn to, so a failure here ends the run.
    file_ = platform::CreateOrStop(fs_, fallback);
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
}

void ActivityLog::WriteLogStamp(std::string_view marker) {
  Write(marker);
  Write(LogStampText(clock_.snapshot()));
}

void ActivityLog::Write(std::string_view text) {
  if (file_) pending_ += text;
}

void ActivityLog::EndLine() {
  if (!file_) return;
  pending_ += kLineEnd;
  WritePending();
}

void ActivityLog::WritePending() {
  // The size is asked again for every write, because a remembered position would overwrite lines
  // added by other programs since the last one.
  platform::SeekOrStop(*file_, platform::SizeOrStop(*file_));
  platform::WriteOrStop(*file_, pending_);
  pending_.clear();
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

void ActivityLog::Close() {
  if (!file_) return;
  if (!pending_.empty()) WritePending();
  platform::CloseOrStop(*file_);
  // With file_ null, a second Close returns at once, while file_name_ still tells where the log
  // went.
  file_.reset();
}

}  // namespace tk
