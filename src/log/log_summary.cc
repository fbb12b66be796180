#include "log/log_summary.h"

#include <string>
#include <string_view>

#include "log/log_lines.h"
#include "log/number_text.h"

namespace tk {

namespace {

// Joins the parts before the call because WriteEvent ends the line itself: a count of 3 for
// uploads gives " TLKP Upgraded the level of 3 user(s) (Uploads)" behind the marker and stamp.
void WriteCountLine(ActivityLog& log, std::string_view marker, std::string_view text,
                    int32_t count, std::string_view ending) {
  std::string line(text);
  line += DecimalText(count);
  line += ending;
  log.WriteEvent(marker, line, true);
}

}  // namespace

void WriteLogSummary(ActivityLog& log, const RunTally& counts) {
  struct SummaryLine {
    int32_t count;
    std::string_view text;
    std::string_view ending;
  };
  // The log's order, which puts birthdays before greetings unlike the screen.
  const SummaryLine lines[] = {
      {counts.uploadRaisedCount, log_lines::kUpgradedTheLevelOf, log_lines::kUsersUploads},
      {counts.messageRaisedCount, log_lines::kUpgradedTheLevelOf, log_lines::kUsersMessages},
      {counts.callRaisedCount, log_lines::kUpgradedTheLevelOf, log_lines::kUsersCallers},
      {counts.downgradedCount, log_lines::kDowngradedTheLevelOf, log_lines::kUsersSubDateExpiry},
      {counts.birthdayCount, log_lines::kSaidHappyBirthdayTo, log_lines::kUsers},
      {counts.greetedCount, log_lines::kSaidHelloTo, log_lines::kUsers},
      {counts.deletedCount, log_lines::kDeleted, log_lines::kUsers},
  };
  for (const SummaryLine& line : lines)
    if (line.count > 0) WriteCountLine(log, kSummaryMarker, line.text, line.count, line.ending);
  // A failure line of its own, so the counts above stay what the rules did;
  // like every "! " line, standard error has it too.
  if (counts.notPostedCount > 0)
    log.WriteFailure(std::string(log_lines::kCouldNotPost) + DecimalText(counts.notPostedCount) +
                     std::string(log_lines::kNotices));
  WriteCountLine(log, kEventMarker, log_lines::kChecked, counts.checkedCount, log_lines::kUsers);
}

}  // namespace tk
