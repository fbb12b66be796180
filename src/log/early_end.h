#pragma once

#include <string>
#include <string_view>

#include "log/activity_log.h"
#include "platform/file_system.h"

namespace tk {

/// A run that ends before its work is done, as the log and standard error
/// are told it. The DOS screen text is the caller's, shown before.
struct EarlyEnd {
  /// The exit code (platform/exit_codes.h).
  int exit_code = 0;
  /// The "! " line's text after the stamp: " TLKP " + the DOS message, the
  /// DOS name and the host path looked at.
  std::string log_text;
  /// The standard-error line (without the program's name): what failed,
  /// where on the host, and why.
  std::string diagnostic;
};

/// The end of a run that found a file an earlier run left for it damaged
/// (`what`: "commit record", "notice journal", ...): `kExitLeftoverDamaged`,
/// the "! " line and the standard-error line naming the file and `problem`
/// and the host path it stands for.
EarlyEnd DamagedLeftoverEnd(platform::FileSystem& fs, std::string_view what,
                            std::string_view dos_name, std::string_view problem);

/// When the log was closed by a failed write (or never opened), says so on
/// standard error: the log is where the sysop would look next.
void DiagnoseLogFailure(const ActivityLog& log);

/// Ends the run: the "! " line with a fresh snapshot and the closing line
/// " TLKP Quorvane Tallykeeper finished" when the log is open (neither may
/// stop the program any more), the diagnostic on standard error, then the
/// exit procedures and the exit code.
[[noreturn]] void EndRunEarly(ActivityLog& log, const EarlyEnd& end);

/// The same lines without ending the program; the log is closed after.
/// For the ends that return their exit code to the caller.
void ReportEarlyEnd(ActivityLog& log, const EarlyEnd& end);

}  // namespace tk
