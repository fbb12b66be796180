#include "users/level_rules.h"

#include "log/log_lines.h"
#include "log/number_text.h"

namespace tk {

// With the slots (100, 10 to 20) and (400, 20 to 30), a value of 500 takes a level 10 user to 30
// in one call; OldLevel stays 10 and the caller sends one notice.
bool ApplyLevelTable(const LevelTable& table, std::optional<int32_t> value, UserRecord& user,
                     PassContext& context) {
  context.OldLevel = static_cast<int16_t>(user.SecurityLevel());
  bool fired = false;
  for (const LevelSlot& slot : table) {
    if (value && *value < static_cast<int32_t>(slot.threshold)) continue;
    // Widened on both sides, so a from-level above 32767 (negative here)
    // can never equal an unsigned level.
    if (static_cast<int32_t>(slot.from_level) != static_cast<int32_t>(user.SecurityLevel()))
      continue;
    user.SetSecurityLevel(slot.to_level);
    fired = true;
  }
  return fired;
}

void LevelRules::RunChecks(UserRecord& user, PassContext& context) {
  // A greeting or birthday notice must show this user's values, never ones
  // left behind by the record before.
  context.OldLevel = static_cast<int16_t>(user.SecurityLevel());
  context.BirthYear = 0;

  if (settings_.check_new_users) CheckNewUser(user, context);
  if (settings_.check_expiry) CheckExpiry(user, context);
  if (settings_.check_birthdays) CheckBirthday(user, context);
  if (settings_.check_uploads) {
    CheckTable({settings_.upload_table, &PassContext::UploadNotice,
                &RunTally::uploadRaisedCount, log_lines::kKbUploaded},
               user.KilobytesUploaded(), user, context);
  }
  if (settings_.check_messages) {
    CheckTable({settings_.message_table, &PassContext::MessageNotice,
                &RunTally::messageRaisedCount, log_lines::kMsgsWritten},
               user.MessagesPosted(), user, context);
  }
  if (settings_.check_calls) {
    CheckTable({settings_.call_table, &PassContext::CallNotice, &RunTally::callRaisedCount,
                log_lines::kCalls},
               user.Calls(), user, context);
  }
}

// Joined between the last run and yesterday: last run <= first call < today.
void LevelRules::CheckNewUser(const UserRecord& user, PassContext& context) {
  RecordDate today = Today();
  RecordDate first_call =
      ParseRecordDate(user.FirstCallDate(), CenturyWindow::kNotAfterToday, today.Year);
  if (!IsCalendarDate(first_call)) return;
  if (!(LastRun() <= first_call && first_call < today)) return;

  context.HelloNotice = true;
  NoticeOutcome hello = notices_.SendUserNotice(user, context);
  bool greeted = Posted(hello);
  Posted(notices_.SendNewUserNetmail(user, context));
  // A greeting is nothing but its notice: one an earlier run sent is that
  // run's, already in the log.
  if (hello != NoticeOutcome::kSentEarlier) {
    Count(tally_.greetedCount);
    if (greeted) LogEvent(std::string(log_lines::kSaidHelloTo) + user.Name());
  }
  context.HelloNotice = false;
}

void LevelRules::CheckExpiry(UserRecord& user, PassContext& context) {
  RecordDate today = Today();
  RecordDate end =
      ParseRecordDate(user.SubscriptionEndDate(), CenturyWindow::kAroundToday, today.Year);
  if (!IsCalendarDate(end) || end > today) return;

  context.ExpiredNotice = ApplyLevelTable(settings_.expiry_table, std::nullopt, user, context);
  if (context.ExpiredNotice) {
    Posted(notices_.SendUserNotice(user, context));
    Count(tally_.downgradedCount);
    LogEvent(std::string(log_lines::kDowngradedAfterExpiry) + user.Name());
  }
  context.ExpiredNotice = false;
}

void LevelRules::CheckBirthday(const UserRecord& user, PassContext& context) {
  RecordDate today = Today();
  RecordDate birth = ParseRecordDate(user.BirthDate(), CenturyWindow::kNotAfterToday, today.Year);
  context.BirthYear = birth.Year;
  // Once a run has stored today as its last run, a second run the same day
  // congratulates nobody again.
  if (!(today > LastRun())) return;
  if (!IsCalendarDate(birth)) return;

  bool same_day = birth.Month == today.Month && birth.Day == today.Day;
  // Without a 29 February this year, those born on it celebrate on the 28th.
  RecordDate leap_day_this_year{today.Year, 2, 29};
  bool leap_day_moved = birth.Month == 2 && birth.Day == 29 && today.Month == 2 &&
                        today.Day == 28 && !IsCalendarDate(leap_day_this_year);
  if (!same_day && !leap_day_moved) return;

  context.BirthdayNotice = true;
  NoticeOutcome wish = notices_.SendUserNotice(user, context);
  bool congratulated = Posted(wish);
  if (wish != NoticeOutcome::kSentEarlier) {
    Count(tally_.birthdayCount);
    if (congratulated) LogEvent(std::string(log_lines::kSaidHappyBirthdayTo) + user.Name());
  }
  context.BirthdayNotice = false;
}

void LevelRules::CheckTable(const TableRule& rule, int32_t value, UserRecord& user,
                            PassContext& context) {
  context.*rule.flag = ApplyLevelTable(rule.table, value, user, context);
  if (context.*rule.flag) {
    Posted(notices_.SendUserNotice(user, context));
    Count(tally_.*rule.counter);
    LogEvent(std::string(log_lines::kUpgraded) + user.Name() + std::string(log_lines::kToLevel) +
             DecimalText(user.SecurityLevel()) + std::string(log_lines::kOpenParen) +
             DecimalText(value) + std::string(rule.ending));
  }
  context.*rule.flag = false;
}

bool LevelRules::Posted(NoticeOutcome outcome) {
  if (outcome == NoticeOutcome::kNotPosted) Count(tally_.notPostedCount);
  return outcome != NoticeOutcome::kNotPosted;
}

void LevelRules::LogEvent(const std::string& text) {
  log_.WriteEvent(kEventMarker, text, /*fresh_snapshot=*/true);
}

RecordDate LevelRules::Today() const {
  const ClockSnapshot& now = clock_.snapshot();
  return {static_cast<int16_t>(now.Year), static_cast<int16_t>(now.Month),
          static_cast<int16_t>(now.Day)};
}

RecordDate LevelRules::LastRun() const {
  // Unsigned as stored: read as signed, a year above 32767 would come
  // before every date and greet every user again each night.
  return {settings_.last_run_year, settings_.last_run_month, settings_.last_run_day};
}

}  // namespace tk
