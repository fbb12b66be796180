#pragma once

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "messages/new_user_netmail.h"
#include "messages/user_notice.h"
#include "msgbase/message_base.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "users/level_rules.h"

namespace tk {

/// The message layer as the level rules see it: user notices go into the
/// BBS's message base, the new-user report to the sysop goes out as netmail.
class BbsNotices : public NoticeSender {
 public:
  BbsNotices(platform::FileSystem& fs, platform::Console& console, RunClock& clock,
             ActivityLog& log, const SettingsRecord& settings, const BbsSetup& setup,
             MessageBase& base, NewUserNetmail& netmail)
      : user_notices_(fs, console, clock, log, settings, setup, base), netmail_(netmail) {}

  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context) override {
    return user_notices_.SendUserNotice(user, context);
  }
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext& context) override {
    return netmail_.SendNewUserNetmail(user, context);
  }

 private:
  UserNotices user_notices_;
  NewUserNetmail& netmail_;
};

}  // namespace tk
