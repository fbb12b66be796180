#include "messages/user_notice.h"

#include "config/night_files.h"
#include "log/early_end.h"
#include "log/log_lines.h"
#include "log/number_text.h"
#include "messages/notice_report.h"
#include "messages/template_macros.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"

namespace tk {

namespace {

constexpr std::string_view kSubjectMacro = "%SUBJECT";
constexpr size_t kSubjectChars = 72;
constexpr uint8_t kPrivateAttribute = 0x08;
constexpr std::string_view kLineEnd = "\r";
constexpr std::string_view kLockFailure = "Unable to lock message base!";

}  // namespace

std::string_view NoticeTemplateBaseName(const PassContext& context) {
  std::string_view base;
  if (context.UploadNotice) base = "Uploads.";
  if (context.MessageNotice) base = "messages.";
  if (context.CallNotice) base = "Calls.";
  if (context.HelloNotice) base = "Hello.";
  if (context.ExpiredNotice) base = "expired.";
  if (context.BirthdayNotice) base = "birthday.";
  return base;
}

std::string NoticeTemplateName(const SettingsRecord& settings, const PassContext& context) {
  std::string_view base = NoticeTemplateBaseName(context);
  if (base.empty()) return {};
  return night_files::Template(settings, base, context.TemplateLanguage);
}

std::optional<std::string> SubjectOfTemplateLine(std::string_view line) {
  size_t at = platform::UpperCaseAscii(line).find(kSubjectMacro);
  if (at == std::string::npos) return std::nullopt;
  // The character right after the macro is a separator, whatever it is.
  size_t start = at + kSubjectMacro.size() + 1;
  // The start can lie one past the end, where substr would throw: a bare "%SUBJECT" has 8
  // characters and gives start 9. The empty result still counts as a subject, unlike nullopt.
  if (start >= line.size()) return std::string();
  return platform::CutText(line.substr(start), kSubjectChars);
}

NoticeOutcome UserNotices::SendUserNotice(const UserRecord& user, const PassContext& context) {
  std::string template_name = NoticeTemplateName(settings_, context);
  if (template_name.empty()) return NoticeOutcome::kNotWanted;
  const LoadedTemplate& loaded = templates_.Template(template_name);
  if (!loaded.found()) {
    log_.WriteFailure(TemplateProblemText(fs_, loaded, template_name, user.Name(),
                                          log_lines::kNoMessagePosted),
                      platform::DescribeOnHost(fs_, template_name, loaded.error));
    return NoticeOutcome::kNotPosted;
  }

  base_.OpenMessageBase(night_files::UserBaseDirectory(setup_));
  MsgHdrRecord header = NoticeHeader(user);
  TextChain body = TextChain::NewTextChain();
  MacroContext macros{user, context, setup_.config, clock_.snapshot()};
  for (std::string line : loaded.lines) {
    if (std::optional<std::string> subject = SubjectOfTemplateLine(line)) {
      header.SetSubject(*subject);
      continue;
    }
    ExpandMacros(line, macros);
    // Two appends, so a line of the full 255 characters keeps its CR.
    body.AppendText(line);
    body.AppendText(kLineEnd);
  }
  for (int i = 0; i < 3; ++i) body.AppendText(kLineEnd);
  body.AppendText(kNoticeTearLine);

  if (!base_.LockMessageBase()) {
    console_.WriteLine(kLockFailure);
    std::string info_name = base_.directory() + std::string(kHudsonFileNames[0]);
    const std::string where = platform::NameOnHost(fs_, info_name);
    EarlyEnd end;
    end.exit_code = platform::kExitTryAgainLater;
    end.log_text = std::string(log_lines::kPrefix) + std::string(kLockFailure) + " (" + where +
                   ": locked by another program for the whole wait; no notice for " +
                   user.Name() + ")";
    // The same words in a dry run, whose clock lets the wait pass at once:
    // they tell the rule, not how long this run sat (the dry run's report
    // says it did not wait).
    end.diagnostic = "message base locked: " + where +
                     " is locked by another program (a BBS node or mail tosser), and a run "
                     "gives up on a lock it cannot have within 15 seconds; try again later";
    EndRunEarly(log_, end);
  }
  PostOutcome outcome = base_.PostMessage(header, body);
  // The files stay open for the next notice; the lock does not.
  base_.UnlockMessageBase();
  if (outcome != PostOutcome::kPosted) {
    ReportNotPosted(outcome, header, user);
    return NoticeOutcome::kNotPosted;
  }
  return NoticeOutcome::kPosted;
}

MsgHdrRecord UserNotices::NoticeHeader(const UserRecord& user) const {
  MsgHdrRecord header;
  // Zeroing comes first because it would wipe the fields set below. PostMessage later fills in the
  // number, text blocks, date and time.
  MessageBase::ClearMessageHeader(header);
  header.SetAttribute(kPrivateAttribute);
  header.SetBoard(settings_.message_board);
  header.SetRecipient(user.Name());
  header.SetSender(setup_.config.SysopName);
  header.SetSubject(kDefaultNoticeSubject);
  return header;
}

void UserNotices::ReportNotPosted(PostOutcome outcome, const MsgHdrRecord& header,
                                  const UserRecord& user) {
  log_.WriteFailure(std::string(log_lines::kNoticeNotPostedFor) + user.Name() + ": " +
                    (outcome == PostOutcome::kBaseDamaged
                         ? base_.damage()
                         : PostOutcomeReason(outcome, header.Board())));
}

}  // namespace tk
