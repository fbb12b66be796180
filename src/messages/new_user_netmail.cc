#include "messages/new_user_netmail.h"

#include <string>

#include "log/log_lines.h"
#include "messages/template_file.h"
#include "messages/template_macros.h"
#include "msgbase/stored_netmail.h"
#include "platform/dos_text.h"

namespace tk {

namespace {
constexpr std::string_view kSenderName = "TallyKp";
constexpr std::string_view kSubjectEnding = " logged on to your BBS!";
constexpr std::string_view kTemplateName = "Netmail.msg";
constexpr std::string_view kTearLine = "--- Quorvane Software Tallykeeper v1.05+ \r";
constexpr char kLineEnd = 0x0D;
}  // namespace

std::string NetmailTemplateName(const SettingsRecord& settings) {
  return settings.template_directory + std::string(kTemplateName);
}

NewUserNetmail::NewUserNetmail(platform::FileSystem& fs, platform::Clock& clock,
                               RunClock& run_clock, ActivityLog& log,
                               const SettingsRecord& settings, const BbsSetup& setup)
    : fs_(fs), clock_(clock), run_clock_(run_clock), log_(log), settings_(settings),
      setup_(setup), msgid_(clock) {}

void NewUserNetmail::SendNewUserNetmail(const UserRecord& user, const PassContext& context) {
  if (!settings_.send_new_user_netmail) return;
  std::string directory = WithDrivePrefix(setup_.drive_prefix, settings_.netmail_directory);
  int16_t highest = HighestMessageNumber(fs_, directory);

  StoredMessageHeader header;
  header.from_name = kSenderName;
  header.to_name = platform::CutText(settings_.netmail_to_name, StoredMessageHeader::kNameChars);
  header.subject = platform::CutText(user.Name() + std::string(kSubjectEnding),
                                     StoredMessageHeader::kSubjectChars);
  header.dest_zone = header.orig_zone = settings_.netmail_zone;
  header.dest_net = header.orig_net = settings_.netmail_net;
  header.dest_node = header.orig_node = settings_.netmail_node;
  header.dest_point = settings_.netmail_point;
  header.orig_point = 0;
  header.attributes = kMsgPrivate | kMsgKillSent | kMsgLocal;

  run_clock_.TakeClockSnapshot();
  TextChain body = AddControlLines(header, msgid_, clock_);

  auto template_file =
      TemplateFile::Open(fs_, NetmailTemplateName(settings_));
  if (!template_file) return;
  MacroContext macros{user, context, setup_.config, run_clock_.snapshot()};
  std::string line;
  while (template_file->ReadLine(line)) {
    ExpandMacros(line, macros);
    // Two appends, so a line of the full 255 characters keeps its CR, as in
    // the users' notices.
    body.AppendText(line);
    body.AppendText(std::string(1, kLineEnd));
  }
  template_file->Close();
  body.AppendText(std::string(1, kLineEnd));
  body.AppendText(kTearLine);

  StoredMessageOutcome outcome = WriteStoredMessage(fs_, directory, highest + 1, header, body);
  if (outcome.status == StoredMessageOutcome::Status::kDirectoryFull) {
    log_.WriteEvent(kFailureMarker,
                    std::string(log_lines::kNetmailDirectory) + StoredMessageDirectory(directory) +
                        std::string(log_lines::kNetmailDirectoryFull) + user.Name(),
                    true);
  }
}

}  // namespace tk
