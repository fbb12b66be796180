#pragma once

#include <string>
#include <string_view>

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "users/pass_context.h"
#include "log/run_tally.h"
#include "users/user_record.h"

namespace tk {

/// The checks a surviving record of level other than 0 goes through (the
/// level rules in the program; a fake in tests).
class UserChecks {
 public:
  virtual ~UserChecks() = default;
  /// May change the record's security level; sends, counts and logs what
  /// fires. `context.FirstName` and `context.TemplateLanguage` are set.
  virtual void RunChecks(UserRecord& user, PassContext& context) = 0;
};

/// How the pass ended. Only `kReplaced` lets the run go on; after the other
/// two the caller finishes the run at once (exit code 0), USERS.BBS as it was.
enum class PassEnd {
  kReplaced,         ///< USERS.BBS (and its parallel files) replaced
  kUserBaseMissing,  ///< USERS.BBS could not be opened; the sysop pressed a key
  kDiskFull,         ///< users.tlk could not be written; the temporary files are gone
};

/// What the pass works with, all owned by the run.
struct UserBasePassParts {
  platform::FileSystem& fs;
  platform::Console& console;
  ActivityLog& log;
  const BbsSetup& setup;
  const SettingsRecord& settings;
  RunTally& tally;
  PassContext& context;
  UserChecks& checks;
};

/// The user-base directory: `WithDrivePrefix` of the message base directory.
std::string UserBaseDirectory(const BbsSetup& setup);

/// The characters of `name` before its first blank; empty without one.
std::string FirstNameOf(std::string_view name);

/// The language number of `user` for template names: 0 is taken as 1.
uint8_t TemplateLanguageOf(const UserRecord& user);

/// The single pass over USERS.BBS: purges deleted records (when switched
/// on), copies level-0 records untouched, runs the checks on the others and
/// writes the survivors to users.tlk, which then takes USERS.BBS's place in
/// one atomic step. USERSIDX.BBS and LASTREAD.BBS, one record per user, are
/// rewritten without the purged users' records when their sizes match;
/// otherwise they are left alone with a "! " log line.
/// Before the first record, too little free space for the new files takes
/// the disk-full path, so no notice is sent for changes that cannot be kept.
/// A short last record (size not a whole number of records), a failed read,
/// create, close or replace stops the program with the run-time error.
/// Acts on Ctrl-C/SIGTERM between records.
PassEnd RunUserBasePass(const UserBasePassParts& parts);

}  // namespace tk
