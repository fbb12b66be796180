#include "run/twin_names.h"

#include <set>

#include "config/night_files.h"
#include "backup/user_base_backup.h"
#include "config/settings_file.h"
#include "log/log_lines.h"
#include "messages/new_user_netmail.h"
#include "messages/user_notice.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_netmail.h"
#include "platform/diagnostics.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"
#include "run/run_lock.h"
#include "run/user_base_commit.h"
#include "run/user_base_pass.h"

namespace tk {

namespace {

constexpr std::string_view kTwinScreen = "Two files answer to the name ";
constexpr std::string_view kTwinLog = "Two host files answer to the name ";
constexpr std::string_view kNothingDone = ", nothing done";

class TwinSearch {
 public:
  explicit TwinSearch(platform::FileSystem& fs) : fs_(fs) {}

  void Look(const std::string& dos_name) {
    if (dos_name.empty()) return;
    if (fs_.GetAttributes(dos_name).error != platform::DosError::kAmbiguousName) return;
    // Two names of the night may lead to the same twins (a directory).
    const platform::DosError error = platform::DosError::kAmbiguousName;
    if (!reported_.insert(fs_.ExplainOnHost(dos_name, error).reason).second) return;
    found_.push_back({dos_name, platform::DescribeOnHost(fs_, dos_name, error)});
  }

  // Every language of a notice: the names in the template directory that
  // begin with its base name.
  void LookAtTemplates(const std::string& directory, const std::string& first_language) {
    Look(first_language);
    std::string pattern = first_language.substr(0, first_language.rfind('.')) + ".*";
    auto found = fs_.FindFiles(pattern, 0);
    if (!found.ok()) return;
    for (const platform::FoundFile& file : found.value) Look(directory + file.name);
  }

  std::vector<TwinName> found() { return std::move(found_); }

 private:
  platform::FileSystem& fs_;
  std::set<std::string> reported_;
  std::vector<TwinName> found_;
};

}  // namespace

std::vector<TwinName> FindTwinNames(platform::FileSystem& fs, const BbsSetup& setup,
                                    const SettingsRecord& settings) {
  TwinSearch search(fs);
  const std::string directory = UserBaseDirectory(setup);
  search.Look(directory + std::string(kUserBaseName));
  for (const ParallelFileKind& kind : kParallelFiles) search.Look(directory + std::string(kind.name));
  for (const std::string& temporary : UserBaseTemporaries(directory)) search.Look(temporary);
  search.Look(directory + std::string(kRunLockName));
  search.Look(directory + std::string(kNoticeJournalName));
  search.Look(directory + std::string(kCommitRecordName));

  std::string log_path = settings.log_path;
  RemoveLogPathWildcard(log_path);
  if (!log_path.empty()) search.Look(night_files::OnRaDrive(setup, log_path));

  bool notices = false;
  for (const NoticeSwitch& kind : kNoticeSwitches) {
    if (!(settings.*kind.check)) continue;
    notices = true;
    PassContext context;
    context.TemplateLanguage = 1;
    context.*kind.flag = true;
    search.LookAtTemplates(settings.template_directory, NoticeTemplateName(settings, context));
  }
  if (notices) {
    const std::string files = MessageBaseFileDirectory(directory);
    for (std::string_view name : kHudsonFileNames) search.Look(files + std::string(name));
    search.Look(files + std::string(kUnlockRequestName));
  }
  if (settings.check_new_users && settings.send_new_user_netmail) {
    search.Look(NetmailTemplateName(settings));
    const std::string netmail = StoredMessageDirectory(NetmailDirectory(settings, setup));
    search.Look(netmail + std::string(kStoredMessageTemporaryName));
  }
  if (settings.back_up_user_base) {
    // The backup takes the directory as CONFIG.RA stores it.
    search.Look(setup.config.MessageBaseDir + std::string(kUserBaseName));
    search.Look(setup.config.MessageBaseDir + "\\usersxi.bbs");
    search.Look(ArchiverCommandFor(settings, "users.bbs", fs).archive);
  }
  return search.found();
}

EarlyEnd RefuseTwinNames(const std::vector<TwinName>& twins, ActivityLog& log,
                         platform::Console& console) {
  EarlyEnd end;
  end.exit_code = platform::kExitConfiguration;
  for (size_t i = 0; i < twins.size(); ++i) {
    const TwinName& twin = twins[i];
    console.WriteLine(std::string(kTwinScreen) + twin.dos_name);
    std::string log_text = std::string(log_lines::kPrefix) + std::string(kTwinLog) +
                           twin.dos_name + std::string(kNothingDone) + " (" + twin.on_host + ")";
    std::string diagnostic = "one DOS name, two files: " + twin.on_host +
                             "; the run changed nothing";
    if (i + 1 < twins.size()) {
      log.WriteEvent(kFailureMarker, log_text, true);
      platform::Diagnose(diagnostic);
    } else {
      end.log_text = std::move(log_text);
      end.diagnostic = std::move(diagnostic);
    }
  }
  return end;
}

}  // namespace tk
