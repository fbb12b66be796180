#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/night_files.h"
#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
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
  /// fires. `context.TemplateLanguage` is set.
  virtual void RunChecks(UserRecord& user, PassContext& context) = 0;
  /// Called once, before the commit record is written: what the checks
  /// sent must be durable before the stored user base says it was sent.
  virtual void MakeSentDurable() {}
};

/// How the pass ended. Only `kReplaced` lets the run go on; after the others
/// the caller finishes the run at once, USERS.BBS, its side files and
/// config.tlk as they were and no temporary file left.
enum class PassEnd {
  kReplaced,         ///< USERS.BBS, its side files and config.tlk replaced as one unit
  kUserBaseMissing,  ///< USERS.BBS could not be opened; the sysop pressed a key
  kDiskFull,         ///< the disk came up full: a new file, the note of one in the
                     ///< run's list of temporaries or the commit record could not
                     ///< be written; the temporary files are gone
  kCannotReplace,    ///< a file the end must replace is read-only, or its directory
                     ///< refuses new files; found before any record was read
};

/// What the pass works with, all owned by the run.
struct UserBasePassParts {
  platform::FileSystem& fs;
  platform::Console& console;
  ActivityLog& log;
  RunClock& clock;
  const BbsSetup& setup;
  /// Gets the run's last-run date when the pass completes.
  SettingsRecord& settings;
  RunTally& tally;
  PassContext& context;
  UserChecks& checks;
  /// The run's registry of temporaries, which notes the pass's files before
  /// they are made; without one they are removed on the ways out only.
  platform::TemporaryFiles* temporaries = nullptr;
};

/// The user-base directory: `WithDrivePrefix` of the message base directory.
std::string UserBaseDirectory(const BbsSetup& setup);

/// The temporary files the pass writes in the user-base directory, full DOS
/// names: users.tlk and the side files' .tlk files.
std::vector<std::string> UserBaseTemporaries(const std::string& user_base_directory);

/// Each file the pass may replace and the temporary file it writes for it,
/// full DOS names, the user base first: everything a commit may rename.
struct UserBaseReplacement {
  std::string temporary;
  std::string target;
};
std::vector<UserBaseReplacement> UserBaseReplacements(const std::string& user_base_directory);

/// The user base's name behind the user-base directory.
inline constexpr std::string_view kUserBaseName = night_files::kUserBaseLeaf;

/// A file the BBS keeps one record per user of, in the order of USERS.BBS,
/// which the pass rewrites along with it when records are purged.
using ParallelFileKind = night_files::SideFile;
inline constexpr const auto& kParallelFiles = night_files::kSideFiles;

/// The language number of `user` for template names: 0 is taken as 1.
uint8_t TemplateLanguageOf(const UserRecord& user);

/// The single pass over USERS.BBS: purges deleted records (when switched
/// on), copies level-0 records untouched, runs the checks on the others and
/// writes the survivors to users.tlk. USERSIDX.BBS and LASTREAD.BBS, one
/// record per user, are rewritten without the purged users' records when
/// their sizes match; otherwise they are left alone with a "! " log line. A
/// side file that exists but cannot be opened keeps every record this night
/// (deleted ones unchecked), and the log says why. At the end the new files
/// and config.tlk's last-run date are committed as one unit
/// (user_base_commit.h).
/// Before the first record (so before the first notice), everything the end
/// must replace is checked: a read-only USERS.BBS or side file, or a
/// directory that refuses users.tlk, ends the pass as `kCannotReplace`
/// with its message on the screen, standard error and in the log; too
/// little free space for the new files takes the disk-full path, as does a
/// short write of a new file, of its note in the run's list of temporaries
/// or of the commit record.
/// A short last record (size not a whole number of records), a failed read,
/// create, close or replace stops the program with the run-time error; on
/// that and every other early way out, before the commit, the temporary
/// files are deleted. Acts on Ctrl-C/SIGTERM between records.
PassEnd RunUserBasePass(const UserBasePassParts& parts);

}  // namespace tk
