#pragma once

#include <cstdint>

#include "log/activity_log.h"

namespace tk {

/// The eight counters of a run as the log summary reads them; the fields
/// have the names and the order of the run's tally, so a caller copies them
/// one for one.
struct LogSummaryCounts {
  int32_t checkedCount = 0;
  int32_t uploadRaisedCount = 0;
  int32_t messageRaisedCount = 0;
  int32_t callRaisedCount = 0;
  int32_t greetedCount = 0;
  int32_t downgradedCount = 0;
  int32_t birthdayCount = 0;
  int32_t deletedCount = 0;
};

/// Writes the end-of-run summary: one "* " line, each with a fresh snapshot,
/// for every counter above zero in the order uploads, messages, callers,
/// expiry, birthdays, greetings, deletions; then always the "> " line
/// " TLKP Checked n user(s)".
void WriteLogSummary(ActivityLog& log, const LogSummaryCounts& counts);

}  // namespace tk
