#pragma once

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "messages/template_cache.h"
#include "msgbase/msgid_counter.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "users/level_rules.h"
#include "users/pass_context.h"
#include "users/user_record.h"

namespace tk {

/// The template of the new-user netmail: the template directory exactly as
/// stored followed by "Netmail.msg".
std::string NetmailTemplateName(const SettingsRecord& settings);

/// The netmail directory of the settings, on the BBS's drive when it names
/// none.
std::string NetmailDirectory(const SettingsRecord& settings, const BbsSetup& setup);

/// Tells the sysop about each new user by a stored netmail message (*.MSG)
/// in the netmail directory of the settings, built from the template
/// "Netmail.msg". Holds the run's MSGID counter, so one instance serves the
/// whole run and consecutive netmails get consecutive MSGIDs.
class NewUserNetmail {
 public:
  /// `clock` stamps the message and seeds the MSGID counter; `run_clock`
  /// is the run's snapshot that the macros read; `log` receives the line
  /// for a netmail directory that is full. A non-empty `msgid_state_name`
  /// is the MSGID counter's state file (MsgIdCounter), so that serials
  /// never repeat across runs.
  NewUserNetmail(platform::FileSystem& fs, platform::Clock& clock, RunClock& run_clock,
                 ActivityLog& log, const SettingsRecord& settings, const BbsSetup& setup,
                 std::string msgid_state_name = {},
                 platform::TemporaryFiles* temporaries = nullptr);

  /// Writes one netmail about `user` when the settings switch it on
  /// (kNotWanted when off); kPosted once the whole file is in the netmail
  /// directory. Its number is one above the highest there, but never below
  /// kFirstStoredMessageNumber. The template is read once for the run.
  ///
  /// Not posted, each with a "! " log line naming the user: a template that
  /// is not there or is refused, a netmail directory that is not there,
  /// cannot be read or refuses the new file (access denied), and a
  /// directory with no message number left (32,767 taken). Any other
  /// failure to open, read or list them (no file descriptor left, an I/O
  /// error), and a failure while writing the file, stop the program with
  /// the run-time error report.
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext& context);

 private:
  void ReportNotSent(std::string_view text, std::string_view directory, platform::DosError error,
                     const UserRecord& user);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  RunClock& run_clock_;
  ActivityLog& log_;
  const SettingsRecord& settings_;
  const BbsSetup& setup_;
  /// The run's registry, which notes the netmail's temporary file.
  platform::TemporaryFiles* temporaries_;
  MsgIdCounter msgid_;
  TemplateCache templates_;
};

}  // namespace tk
