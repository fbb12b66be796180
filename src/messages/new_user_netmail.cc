#include "config/night_files.h"
#include "messages/new_user_netmail.h"

#include <string>

#include "log/log_lines.h"
#include "messages/notice_report.h"
#include "messages/template_macros.h"
#include "msgbase/stored_netmail.h"
#include "platform/dos_text.h"
#include "platform/process_exit.h"

namespace tk {

namespace {
constexpr std::string_view kSenderName = "TallyKp";
constexpr std::string_view kSubjectEnding = " logged on to your BBS!";
constexpr std::string_view kTearLine = "--- Quorvane Software Tallykeeper v1.05+ \r";
constexpr char kLineEnd = 0x0D;
}  // namespace

std::string NetmailTemplateName(const SettingsRecord& settings) {
  return night_files::NetmailTemplate(settings);
}

std::string NetmailDirectory(const SettingsRecord& settings, const BbsSetup& setup) {
  return night_files::NetmailDirectory(setup, settings);
}

NewUserNetmail::NewUserNetmail(platform::FileSystem& fs, platform::Clock& clock,
                               RunClock& run_clock, ActivityLog& log,
                               const SettingsRecord& settings, const BbsSetup& setup,
                               std::string msgid_state_name,
                               platform::TemporaryFiles* temporaries)
    : fs_(fs), clock_(clock), run_clock_(run_clock), log_(log), settings_(settings),
      setup_(setup), temporaries_(temporaries),
      msgid_(msgid_state_name.empty()
                 ? MsgIdCounter(clock)
                 : MsgIdCounter(clock, fs, std::move(msgid_state_name), log)),
      templates_(fs) {}

NoticeOutcome NewUserNetmail::SendNewUserNetmail(const UserRecord& user,
                                                 const PassContext& context) {
  if (!settings_.send_new_user_netmail) return NoticeOutcome::kNotWanted;
  std::string directory = NetmailDirectory(settings_, setup_);
  platform::DosResult<int16_t> highest = HighestMessageNumber(fs_, directory);
  if (!highest.ok()) {
    if (highest.error != platform::DosError::kAccessDenied)
      platform::RunTimeError(platform::DosErrorNumber(highest.error),
                             platform::ErrorPlace("searching", StoredMessageDirectory(directory)));
    ReportNotSent(log_lines::kCannotReadNetmailDirectory, directory, highest.error, user);
    return NoticeOutcome::kNotPosted;
  }

  StoredMessageHeader header;
  header.from_name = kSenderName;
  header.to_name = platform::CutText(settings_.netmail_to_name, StoredMessageHeader::kNameChars);
  header.subject = platform::CutText(platform::BlankControlCharacters(user.Name()) +
                                         std::string(kSubjectEnding),
                                     StoredMessageHeader::kSubjectChars);
  header.dest_zone = header.orig_zone = settings_.netmail_zone;
  header.dest_net = header.orig_net = settings_.netmail_net;
  header.dest_node = header.orig_node = settings_.netmail_node;
  header.dest_point = settings_.netmail_point;
  header.orig_point = 0;
  header.attributes = kMsgPrivate | kMsgKillSent | kMsgLocal;

  const std::string template_name = NetmailTemplateName(settings_);
  const LoadedTemplate& loaded = templates_.Template(template_name);
  if (!loaded.found()) {
    log_.WriteFailure(TemplateProblemText(fs_, loaded, template_name, user.Name(),
                                          log_lines::kNoNetmailSent),
                      platform::DescribeOnHost(fs_, template_name, loaded.error));
    return NoticeOutcome::kNotPosted;
  }

  // The MSGID serial is taken (and kept in its state file) only for a
  // netmail that has its template.
  run_clock_.TakeClockSnapshot();
  TextChain body = AddControlLines(header, msgid_, clock_);
  MacroContext macros{user, context, setup_.config, run_clock_.snapshot()};
  for (std::string line : loaded.lines) {
    ExpandMacros(line, macros);
    // Two appends, so a line of the full 255 characters keeps its CR, as in
    // the users' notices.
    body.AppendText(line);
    body.AppendText(std::string(1, kLineEnd));
  }
  body.AppendText(std::string(1, kLineEnd));
  body.AppendText(kTearLine);

  StoredMessageOutcome outcome = WriteStoredMessage(
      fs_, directory, NextStoredMessageNumber(highest.value), header, body, temporaries_);
  switch (outcome.status) {
    case StoredMessageOutcome::Status::kWritten:
      return NoticeOutcome::kPosted;
    case StoredMessageOutcome::Status::kDirectoryFull:
      log_.WriteFailure(std::string(log_lines::kNetmailDirectory) +
                        StoredMessageDirectory(directory) +
                        std::string(log_lines::kNetmailDirectoryFull) + user.Name());
      return NoticeOutcome::kNotPosted;
    case StoredMessageOutcome::Status::kNotCreated:
      break;
  }
  switch (outcome.error) {
    case platform::DosError::kFileNotFound:
    case platform::DosError::kPathNotFound:
    case platform::DosError::kInvalidDrive:
      ReportNotSent(log_lines::kNoNetmailDirectory, directory, platform::DosError::kNone, user);
      break;
    case platform::DosError::kAccessDenied:
    case platform::DosError::kFileExists:
      ReportNotSent(log_lines::kCannotWriteNetmail, directory, outcome.error, user);
      break;
    default:
      platform::RunTimeError(
          platform::DosErrorNumber(outcome.error),
          platform::ErrorPlace("creating", StoredMessageFileName(directory, outcome.number)));
  }
  return NoticeOutcome::kNotPosted;
}

void NewUserNetmail::ReportNotSent(std::string_view text, std::string_view directory,
                                   platform::DosError error, const UserRecord& user) {
  std::string line(text);
  line += StoredMessageDirectory(directory);
  if (error != platform::DosError::kNone) line += " (" + platform::DosErrorReport(error) + ")";
  line += log_lines::kFor;
  line += user.Name();
  line += log_lines::kNoNetmailSent;
  log_.WriteFailure(line, platform::DescribeOnHost(fs_, StoredMessageDirectory(directory),
                                                   error == platform::DosError::kNone
                                                       ? platform::DosError::kPathNotFound
                                                       : error));
}

}  // namespace tk
