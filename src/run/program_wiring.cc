#include "run/program_wiring.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/night_files.h"
#include "backup/user_base_backup.h"
#include "messages/bbs_notices.h"
#include "messages/new_user_netmail.h"
#include "msgbase/message_base.h"
#include "run/user_base_pass.h"
#include "runner/command_runner.h"

namespace tk {

namespace {

// What the run's notices are posted through: one message base, opened at
// the first notice and kept open (its lock is taken around each post) until
// the pass is done, and one netmail writer, whose MSGID counter runs on
// from message to message for the whole run and from run to run through
// its state file beside USERS.BBS.
struct NoticeTargets {
  explicit NoticeTargets(RunParts& parts)
      : base(parts.platform.fs, parts.platform.clock, &parts.log),
        netmail(parts.platform.fs, parts.platform.clock, parts.clock, parts.log, parts.settings,
                parts.setup, night_files::MsgIdState(parts.setup),
                &parts.temporaries) {}
  MessageBase base;
  NewUserNetmail netmail;
};

// The targets come first among the bases, so they exist before the sender
// that refers to them.
class RunNotices : private NoticeTargets, public BbsNotices {
 public:
  explicit RunNotices(RunParts& parts)
      : NoticeTargets(parts),
        BbsNotices(parts.platform.fs, parts.platform.console, parts.clock, parts.log,
                   parts.settings, parts.setup, base, netmail),
        base_directory_(night_files::UserBaseDirectory(parts.setup)),
        sysop_name_(parts.setup.config.SysopName) {}
  void NoticesDone() override { base.CloseMessageBase(); }
  void RepairEarlierFaults() override { base.RepairMessageBase(base_directory_); }
  // Each netmail is durable once it has its number (stored_netmail.h).
  void MakeNoticesDurable() override { base.SyncMessageBase(); }

  // The mark is where the message base ends: its index records and the
  // number of the last, by which a later run knows the base is still as
  // this one left it there.
  std::optional<SentMark> MarkSent() override {
    std::optional<MessageBase::EndMark> end = base.End();
    if (!end) return SentMark{};
    return SentMark{end->records, end->last_number};
  }
  void FindSentSince(const SentMark& mark, const std::vector<std::string>& noted) override {
    std::optional<std::vector<std::string>> recipients = base.RecipientsSince(
        {mark.position, static_cast<uint16_t>(mark.check)}, sysop_name_);
    if (!recipients) return;
    for (const std::string& recipient : *recipients) ++sent_since_mark_[recipient];
    for (const std::string& name : noted) {
      auto it = sent_since_mark_.find(StoredRecipient(name));
      if (it != sent_since_mark_.end() && it->second > 0) --it->second;
    }
  }
  bool TakeSentNotice(const UserRecord& user) override {
    auto it = sent_since_mark_.find(StoredRecipient(user.Name()));
    if (it == sent_since_mark_.end() || it->second == 0) return false;
    --it->second;
    return true;
  }

 private:
  // A name as a header holds it: cut to its field.
  static std::string StoredRecipient(std::string_view name) {
    MsgHdrRecord header;
    header.SetRecipient(name);
    return header.Recipient();
  }

  const std::string base_directory_;
  const std::string sysop_name_;
  std::map<std::string, uint32_t> sent_since_mark_;
};

}  // namespace

RunWiring ProgramWiring(ArchiveCheck archive_check) {
  RunWiring wiring;
  wiring.make_notice_sender = [](RunParts& parts) -> std::unique_ptr<NoticeSender> {
    return std::make_unique<RunNotices>(parts);
  };
  wiring.back_up_user_base = [archive_check](RunParts& parts) {
    CommandRunner runner(parts.platform.fs, parts.platform.environment, parts.platform.launcher,
                         &parts.temporaries);
    UserBaseBackup backup(parts.platform.fs, parts.platform.console, parts.clock, parts.log,
                          runner, parts.temporaries, archive_check);
    return backup.BackUpUserBase(parts.settings, parts.setup.config, parts.setup.days_in_month);
  };
  return wiring;
}

}  // namespace tk
