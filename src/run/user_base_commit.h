#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/night_files.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/early_end.h"
#include "platform/file_system.h"
#include "users/record_date.h"

namespace tk {

/// The commit record beside USERS.BBS: while it exists, the new files it
/// names must take their places, config.tlk must get its last-run date and
/// the notice journal must go, before anything else is done.
inline constexpr std::string_view kCommitRecordName = night_files::kCommitRecordLeaf;
/// The journal of the notices posted since the user base was last replaced
/// (notice_journal.h); it belongs to the old USERS.BBS, so it goes with it.
inline constexpr std::string_view kNoticeJournalName = night_files::kNoticeJournalLeaf;

/// What the commit record is called in the lines that tell the sysop of it.
inline constexpr std::string_view kCommitRecordWhat = "Commit record";

/// Room the commit needs on the disk besides the new files: its record and
/// the new config.tlk, a block each.
inline constexpr uint64_t kCommitSpace = 2 * 4096;

/// One file of the unit: a new file, closed and durable, and the name it
/// takes.
struct UnitFile {
  std::string temporary;
  std::string target;
  bool operator==(const UnitFile&) const = default;
};

/// Everything one commit changes: the files, renamed in this order, and the
/// last-run date that config.tlk then gets.
struct CommitPlan {
  std::vector<UnitFile> files;
  uint16_t last_run_year = 0;
  uint16_t last_run_month = 0;
  uint16_t last_run_day = 0;
  bool operator==(const CommitPlan&) const = default;
};

/// What a commit works with.
struct CommitParts {
  platform::FileSystem& fs;
  ActivityLog& log;
  /// config.tlk as loaded; it gets the plan's last-run date.
  SettingsRecord& settings;
  /// The user-base directory, without a trailing "\".
  std::string user_base_directory;
  /// The run's date: a record dated later was not written by a run before
  /// this one.
  RecordDate today{};
};

/// The commit record as stored: DOS text lines, the plan's date, each
/// file's two names, the CRC-32 of the lines before it, and a closing line
/// that tells a whole record from one cut short by a kill.
std::string EncodeCommitRecord(const CommitPlan& plan);

/// What a commit record found at the start of a run is.
struct CommitRecordCheck {
  enum class State {
    kWhole,    ///< `plan` is to be finished
    kCut,      ///< the beginning of a record, cut short while it was written:
               ///< nothing was renamed after it
    kDamaged,  ///< not a record this program writes; nothing in it may be done
  };
  State state = State::kCut;
  CommitPlan plan;
  /// For kDamaged: what is wrong, for the sysop ("line 3 names
  /// C:\RA\MSGBASE\MSGHDR.BBS, which no commit of the user base renames").
  std::string problem;
};

/// Judges a record's bytes. A whole record names only the user base and
/// its side files in `user_base_directory`, each with its own temporary
/// name and at most once, the user base among them; its date is a day of
/// the calendar not later than `today`; its check sum matches. A record
/// without the check sum line, as the version before this one wrote it, is
/// whole when all else holds.
CommitRecordCheck CheckCommitRecord(std::string_view bytes, std::string_view user_base_directory,
                                    const RecordDate& today);

/// How `CommitUserBase` returned.
enum class CommitEnd {
  kCommitted,  ///< the new files took their places, config.tlk has the date
  kDiskFull,   ///< the record's write came up short: nothing was changed, the
               ///< record is gone, the new files are the caller's to remove
};

/// Replaces USERS.BBS, its side files and config.tlk as one unit. The new
/// files of `plan` must be written, durable and closed. Writes the commit
/// record and makes it durable, then completes the commit (below). Before
/// the record is durable a failure leaves every file as it was: the record
/// is removed, and a full disk (a short write of the record) returns
/// `kDiskFull`; any other failure stops the program with the run-time error
/// report (the pass's own exit procedure removes the new files).
/// `record_durable` is called once the record is on the disk: from then on
/// the new files belong to the commit, and a failure stops the program with
/// them kept, for the next run to finish the commit. A plan without files (a
/// quiet night: no record changed, nobody purged, no journal) writes no
/// record and only stores the date.
CommitEnd CommitUserBase(const CommitParts& parts, const CommitPlan& plan,
                         const std::function<void()>& record_durable);

/// What the start of a run found of an earlier one.
enum class EarlierRun {
  kNothingLeft,    ///< no record, or one cut short (removed)
  kRolledForward,  ///< an unfinished commit was finished
  kRecordDamaged,  ///< a damaged record: nothing was done, the run must end
};

/// Run start, under the run lock and before the user base is read: an
/// unfinished commit of an earlier run is finished (a "! " log line says
/// so); `parts.settings` then holds that commit's date. A record cut short
/// was never acted on and is only removed. Then the temporary files an
/// earlier run was killed before removing (users.tlk, the side .tlk files,
/// config.tl$) are deleted. A damaged record leaves everything as it is,
/// its record and temporary files too, for the sysop; `damaged` gets the
/// run's end.
EarlierRun RecoverEarlierRun(const CommitParts& parts, EarlyEnd* damaged);

}  // namespace tk
