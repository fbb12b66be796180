#pragma once

#include "log/activity_log.h"
#include "log/run_tally.h"

namespace tk {

/// Writes the end-of-run summary: one "* " line, each with a fresh snapshot,
/// for every counter above zero in the order uploads, messages, callers,
/// expiry, birthdays, greetings, deletions; then, when notices could not be
/// posted, the "! " line " TLKP Could not post n notice(s)"; then always the
/// "> " line " TLKP Checked n user(s)".
void WriteLogSummary(ActivityLog& log, const RunTally& counts);

}  // namespace tk
