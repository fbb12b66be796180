#include "run/program_wiring.h"

#include "backup/user_base_backup.h"
#include "messages/bbs_notices.h"
#include "messages/new_user_netmail.h"
#include "msgbase/message_base.h"
#include "runner/command_runner.h"

namespace tk {

namespace {

// The notice sender of the run together with what it posts through: the
// message base stays open across users only between lock and unlock, and
// the netmail keeps one MSGID counter for the whole run.
class RunNotices : public NoticeSender {
 public:
  explicit RunNotices(RunParts& parts)
      : base_(parts.fs, parts.platform.clock),
        netmail_(parts.fs, parts.platform.clock, parts.clock, parts.log, parts.settings,
                 parts.setup),
        notices_(parts.fs, parts.console, parts.clock, parts.log, parts.settings, parts.setup,
                 base_, netmail_) {}

  void SendUserNotice(const UserRecord& user, const PassContext& context) override {
    notices_.SendUserNotice(user, context);
  }
  void SendNewUserNetmail(const UserRecord& user, const PassContext& context) override {
    notices_.SendNewUserNetmail(user, context);
  }

 private:
  MessageBase base_;
  NewUserNetmail netmail_;
  BbsNotices notices_;
};

}  // namespace

RunWiring ProgramWiring() {
  RunWiring wiring;
  wiring.make_notice_sender = [](RunParts& parts) -> std::unique_ptr<NoticeSender> {
    return std::make_unique<RunNotices>(parts);
  };
  wiring.back_up_user_base = [](RunParts& parts) {
    CommandRunner runner(parts.fs, parts.platform.environment, parts.platform.launcher);
    UserBaseBackup backup(parts.fs, parts.console, parts.clock, parts.log, runner);
    backup.BackUpUserBase(parts.settings, parts.setup.config, parts.setup.days_in_month);
  };
  return wiring;
}

}  // namespace tk
