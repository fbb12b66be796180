#pragma once

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "msgbase/msgid_counter.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "users/pass_context.h"
#include "users/user_record.h"

namespace tk {

/// The template of the new-user netmail: the template directory exactly as
/// stored followed by "Netmail.msg".
std::string NetmailTemplateName(const SettingsRecord& settings);

/// Tells the sysop about each new user by a stored netmail message (*.MSG)
/// in the netmail directory of the settings, built from the template
/// "Netmail.msg". Holds the run's MSGID counter, so one instance serves the
/// whole run and consecutive netmails get consecutive MSGIDs.
class NewUserNetmail {
 public:
  /// `clock` stamps the message and seeds the MSGID counter; `run_clock`
  /// is the run's snapshot that the macros read; `log` receives the line
  /// for a netmail directory that is full.
  NewUserNetmail(platform::FileSystem& fs, platform::Clock& clock, RunClock& run_clock,
                 ActivityLog& log, const SettingsRecord& settings, const BbsSetup& setup);

  /// Writes one netmail about `user` when the settings switch it on.
  /// Nothing is written, and nothing reported, when the template is missing
  /// or the file cannot be created; a directory that has no message number
  /// left (32,767 taken) gets a "! " log line naming the user instead.
  /// A failure while reading the template or writing the created file stops
  /// the program with the run-time error report.
  void SendNewUserNetmail(const UserRecord& user, const PassContext& context);

 private:
  platform::FileSystem& fs_;
  platform::Clock& clock_;
  RunClock& run_clock_;
  ActivityLog& log_;
  const SettingsRecord& settings_;
  const BbsSetup& setup_;
  MsgIdCounter msgid_;
};

}  // namespace tk
