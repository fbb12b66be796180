#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/clock_snapshot.h"
#include "platform/file_system.h"

namespace tk {

/// Markers of the log's event lines.
inline constexpr std::string_view kEventMarker = "> ";
inline constexpr std::string_view kFailureMarker = "! ";
inline constexpr std::string_view kSummaryMarker = "* ";

/// The activity log in the BBS's log-line format: a marker, the stamp
/// DD-Mon HH:MM:SS and a text beginning " TLKP "; lines end in CR LF.
/// A failed write stops the program with the run-time error report.
class ActivityLog {
 public:
  ActivityLog(platform::FileSystem& fs, RunClock& clock) : fs_(fs), clock_(clock) {}

  /// Opens (appends to) or creates the log at `path_to_open` and writes its
  /// header lines and the start line; falls back to "Tlkp_Error.log" in the
  /// current directory, naming `configured_path` there, when the log can be
  /// neither opened nor created.
  void OpenActivityLog(std::string_view configured_path, std::string_view path_to_open);

  /// Writes the marker and the stamp of the current snapshot; no line end.
  void WriteLogStamp(std::string_view marker);
  void Write(std::string_view text);
  void EndLine();
  /// One event line: a fresh snapshot when asked, the stamp, `text`, CR LF.
  void WriteEvent(std::string_view marker, std::string_view text, bool fresh_snapshot);
  /// Closes the log; later writes are ignored.
  void Close();
  bool is_open() const { return file_ != nullptr; }

 private:
  platform::FileSystem& fs_;
  RunClock& clock_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace tk
