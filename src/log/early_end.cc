#include "log/early_end.h"

#include "log/log_lines.h"
#include "platform/diagnostics.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"

namespace tk {

EarlyEnd DamagedLeftoverEnd(platform::FileSystem& fs, std::string_view what,
                            std::string_view dos_name, std::string_view problem) {
  const std::string file = std::string(what) + " " + platform::NameOnHost(fs, dos_name);
  const std::string text =
      file + std::string(log_lines::kIsDamaged) + std::string(problem) +
      std::string(log_lines::kLeftForTheSysop);
  return {platform::kExitLeftoverDamaged, std::string(log_lines::kPrefix) + text, text};
}

void ReportEarlyEnd(ActivityLog& log, const EarlyEnd& end) {
  // The run is ending for its own reason; a log that fails now must not
  // put a run-time error in its place.
  log.MakeQuiet();
  if (log.is_open()) {
    log.WriteEvent(kFailureMarker, end.log_text, /*fresh_snapshot=*/true);
    log.WriteEvent(kEventMarker, log_lines::kFinished, /*fresh_snapshot=*/true);
    log.Close();
  }
  if (!end.diagnostic.empty()) platform::Diagnose(end.diagnostic);
  DiagnoseLogFailure(log);
}

void DiagnoseLogFailure(const ActivityLog& log) {
  // The log is where the sysop would look next; say why it says nothing.
  if (!log.failure().empty()) platform::Diagnose("the activity log got no line: " + log.failure());
}

void EndRunEarly(ActivityLog& log, const EarlyEnd& end) {
  ReportEarlyEnd(log, end);
  platform::EndProgram(end.exit_code);
}

}  // namespace tk
