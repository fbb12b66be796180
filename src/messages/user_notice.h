#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "messages/template_cache.h"
#include "msgbase/message_base.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "users/level_rules.h"
#include "users/pass_context.h"
#include "users/user_record.h"

namespace tk {

/// The subject a notice has unless its template names another.
inline constexpr std::string_view kDefaultNoticeSubject = "Just an ordinary system message";
/// The last line of every notice, CR included.
inline constexpr std::string_view kNoticeTearLine = "--- Quorvane Tallykeeper v1.05+ \r";

/// The template base name of the notice flag set in `context` ("Uploads.",
/// "messages.", "Calls.", "Hello.", "expired.", "birthday."); the flag lower
/// in that list wins when more than one is set. Empty when none is set.
std::string_view NoticeTemplateBaseName(const PassContext& context);

/// A notice the run may post: the switch of config.tlk that turns it on,
/// the flag of the pass that asks for it, and what the sysop calls that
/// check.
struct NoticeSwitch {
  bool SettingsRecord::*check;
  bool PassContext::*flag;
  std::string_view check_name;
};
inline constexpr NoticeSwitch kNoticeSwitches[] = {
    {&SettingsRecord::check_new_users, &PassContext::HelloNotice, "new users"},
    {&SettingsRecord::check_expiry, &PassContext::ExpiredNotice, "subscription expiry"},
    {&SettingsRecord::check_birthdays, &PassContext::BirthdayNotice, "birthdays"},
    {&SettingsRecord::check_uploads, &PassContext::UploadNotice, "upload rules"},
    {&SettingsRecord::check_messages, &PassContext::MessageNotice, "message rules"},
    {&SettingsRecord::check_calls, &PassContext::CallNotice, "call rules"},
};

/// The template file of the notice: the template directory exactly as
/// stored, the base name and the decimal `TemplateLanguage`
/// ("C:\RA\TXT\Hello.2"). Empty when no notice flag is set.
std::string NoticeTemplateName(const SettingsRecord& settings, const PassContext& context);

/// The subject a template line sets when it holds "%SUBJECT" in any letter
/// case: the line as written from the second character after the macro on,
/// cut to 72 characters (empty when the line ends sooner). nullopt for a
/// body line.
std::optional<std::string> SubjectOfTemplateLine(std::string_view line);

/// Leaves users private messages in the message base, built from the
/// per-language templates, each template read once for the whole run.
class UserNotices {
 public:
  UserNotices(platform::FileSystem& fs, platform::Console& console, RunClock& clock,
              ActivityLog& log, const SettingsRecord& settings, const BbsSetup& setup,
              MessageBase& base)
      : fs_(fs), console_(console), clock_(clock), log_(log), settings_(settings),
        setup_(setup), base_(base), templates_(fs) {}

  /// Posts the notice chosen by the flag set in `context` to `user`, from
  /// the board of the settings and the sysop's name; kPosted once it is in
  /// the base. Not posted, each with a "! " log line naming the user: a
  /// template that is not there ("No template HELLO.1 in C:\RA\TXT\ for
  /// ..."), one that is refused (access denied), and a message the base
  /// cannot store soundly (board outside 1-200, message numbers or text
  /// blocks used up, files that do not hold together); the message base
  /// is not touched for a template problem. When the base stays locked,
  /// writes "Unable to lock message base!" on the console and ends the
  /// run early: a "! " log line naming MsgInfo.Bbs and its host path, the
  /// closing line, a standard-error line, exit code 75 (try again later).
  /// Any other failure to open or read a template, or a failing message
  /// base file, stops the program with the run-time error.
  /// The base is opened at the first notice and left open, unlocked, for
  /// the next; its owner closes it when the notices are done.
  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context);

 private:
  MsgHdrRecord NoticeHeader(const UserRecord& user) const;
  void ReportNotPosted(PostOutcome outcome, const MsgHdrRecord& header, const UserRecord& user);

  platform::FileSystem& fs_;
  platform::Console& console_;
  RunClock& clock_;
  ActivityLog& log_;
  const SettingsRecord& settings_;
  const BbsSetup& setup_;
  MessageBase& base_;
  TemplateCache templates_;
};

}  // namespace tk
