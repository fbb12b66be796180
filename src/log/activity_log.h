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
/// Each line goes to the file whole when it is ended, at the file's end, so
/// lines that other programs append meanwhile are kept.
/// A failed write stops the program with the run-time error report.
class ActivityLog {
 public:
  ActivityLog(platform::FileSystem& fs, RunClock& clock) : fs_(fs), clock_(clock) {}

  /// Opens the log at `path_to_open` (the configured path with the drive
  /// prefix) and writes its header lines and the start line with a fresh
  /// snapshot. An existing log is appended to, cut first at a Ctrl-Z among
  /// its last 128 bytes; a missing one is created. When it can be neither
  /// opened nor created, "Tlkp_Error.log" in the current directory is
  /// appended to or created instead, and names `configured_path` and the
  /// DOS error of the first open attempt (explained for 2 and 3). A log or
  /// fallback that exists but cannot be appended to, or a fallback that
  /// cannot be created, stops the program with the run-time error report.
  void OpenActivityLog(std::string_view configured_path, std::string_view path_to_open);
  /// The same as OpenActivityLog, for a run that is ending anyway: nothing
  /// that fails here or in later writes stops the program (the log is then
  /// simply closed). True when the log is open.
  bool OpenActivityLogQuietly(std::string_view configured_path, std::string_view path_to_open);
  /// From now on a failed write closes the log instead of stopping the
  /// program: for the last lines of a run that is already ending.
  void MakeQuiet() { quiet_ = true; }

  /// Writes the marker and the stamp of the current snapshot; no line end.
  void WriteLogStamp(std::string_view marker);
  /// Adds `text` to the current line.
  void Write(std::string_view text);
  /// Ends the current line with CR LF and writes it to the file in one
  /// write; a line that goes out only in part is cut back to its start
  /// before the program stops with run-time error 101.
  void EndLine();
  /// One event line: a fresh snapshot when asked, the stamp, `text`, CR LF.
  void WriteEvent(std::string_view marker, std::string_view text, bool fresh_snapshot);
  /// A "! " line with a fresh snapshot, and the same words on standard
  /// error (without " TLKP "), followed by `on_host` in brackets when given
  /// (where the file is on the host and why it failed): under cron or
  /// systemd standard error is what the sysop reads, so no failure the log
  /// records may be missing there.
  void WriteFailure(std::string_view text, std::string_view on_host = {});
  /// Writes an unended line as it stands and closes the log; later writes
  /// are ignored. A failure to close stops the program.
  void Close();
  bool is_open() const { return file_ != nullptr; }
  /// The DOS name of the file the log went to: the configured log or the
  /// fallback "Tlkp_Error.log". Empty before OpenActivityLog.
  const std::string& file_name() const { return file_name_; }
  /// Why the log was closed by a failure in the quiet mode, or could not be
  /// opened at all ("creating Tlkp_Error.log -> /srv/...: ..."); empty when
  /// nothing failed.
  const std::string& failure() const { return failure_; }

 private:
  bool WriteHeader(std::string_view configured_path, platform::DosError open_error);
  bool OpenForAppend(std::string_view name);
  void WritePending();
  /// The run-time error stop (DOS error `error`, else `number`), or in the
  /// quiet mode: the log closed. Always false.
  bool Fail(platform::DosError error, int number, std::string_view operation,
            std::string_view name);

  platform::FileSystem& fs_;
  RunClock& clock_;
  std::unique_ptr<platform::File> file_;
  std::string file_name_;
  std::string pending_;
  std::string failure_;
  bool quiet_ = false;
};

/// "DD-Mon HH:MM:SS" of `snapshot`, e.g. "07-Mar 09:05:03".
std::string LogStampText(const ClockSnapshot& snapshot);

}  // namespace tk
