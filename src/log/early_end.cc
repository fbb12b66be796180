#include "log/early_end.h"

#include "log/log_lines.h"
#include "platform/diagnostics.h"
#include "platform/process_exit.h"

namespace tk {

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
}

void EndRunEarly(ActivityLog& log, const EarlyEnd& end) {
  ReportEarlyEnd(log, end);
  platform::EndProgram(end.exit_code);
}

}  // namespace tk
