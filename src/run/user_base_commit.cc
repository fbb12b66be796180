#include "run/user_base_commit.h"

#include <charconv>

#include "config/settings_file.h"
#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/process_exit.h"
#include "run/user_base_pass.h"

namespace tk {

namespace {

// The record, one item a line, each line ending in CR LF:
//
//   Tallykeeper commit
//   date YYYY M D          the last-run date config.tlk gets
//   from NAME              a new file (full DOS name) ...
//   to NAME                ... and the name it takes; one pair per file
//   end                    present only in a whole record
constexpr std::string_view kFirstLine = "Tallykeeper commit";
constexpr std::string_view kDate = "date ";
constexpr std::string_view kFrom = "from ";
constexpr std::string_view kTo = "to ";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kLineEnd = "\r\n";

// The "! " line of a step on `name` that failed with `error` but does not
// stop the run: the file, what went wrong with it, and the DOS error.
void LogFileFailure(ActivityLog& log, std::string_view name, std::string_view what,
                    platform::DosError error) {
  log.WriteEvent(kFailureMarker,
                 std::string(log_lines::kPrefix) + std::string(name) + std::string(what) +
                     platform::DosErrorTag(error),
                 true);
}

// The rename took place; only its durability is in doubt, which the sysop
// should know but which does not undo the replace.
void WarnUnsynced(ActivityLog& log, std::string_view name, platform::DosError error) {
  if (error == platform::DosError::kNone) return;
  LogFileFailure(log, name, log_lines::kReplacedButNotSynced, error);
}

bool ParseNumber(std::string_view text, uint16_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseDate(std::string_view text, CommitPlan& plan) {
  size_t first = text.find(' ');
  if (first == std::string_view::npos) return false;
  size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  return ParseNumber(text.substr(0, first), plan.last_run_year) &&
         ParseNumber(text.substr(first + 1, second - first - 1), plan.last_run_month) &&
         ParseNumber(text.substr(second + 1), plan.last_run_day);
}

std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    size_t end = bytes.find(kLineEnd);
    if (end == std::string_view::npos) {
      lines.push_back(bytes);  // a last line without its end: a cut record
      break;
    }
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + kLineEnd.size());
  }
  return lines;
}

// Each step is one that may already have been done by the run that was cut
// off, so running it again changes nothing.
void CompleteCommit(const CommitParts& parts, const CommitPlan& plan) {
  for (const UnitFile& file : plan.files) {
    platform::DosError replaced = parts.fs.Replace(file.temporary, file.target);
    // Gone: renamed by the run that wrote the record.
    if (replaced == platform::DosError::kFileNotFound) continue;
    if (replaced != platform::DosError::kNone)
      platform::RunTimeError(platform::DosErrorNumber(replaced),
                             platform::ErrorPlace("replacing", file.target));
  }
  if (!plan.files.empty())
    WarnUnsynced(parts.log, plan.files.front().target,
                 parts.fs.SyncDirectory(plan.files.front().target));

  parts.settings.last_run_year = plan.last_run_year;
  parts.settings.last_run_month = plan.last_run_month;
  parts.settings.last_run_day = plan.last_run_day;
  WarnUnsynced(parts.log, kSettingsFileName, WriteSettingsFile(parts.fs, parts.settings));

  // A journal left over would keep notices of the new user base from going
  // out, so it must go before the record does.
  const std::string journal = parts.user_base_directory + std::string(kNoticeJournalName);
  platform::DosError deleted = parts.fs.Delete(journal);
  if (deleted != platform::DosError::kNone && deleted != platform::DosError::kFileNotFound)
    platform::RunTimeError(platform::DosErrorNumber(deleted),
                           platform::ErrorPlace("deleting", journal));

  // A record that stays is finished again by the next run, which changes
  // nothing, so failing to delete it is only worth a line.
  const std::string record = parts.user_base_directory + std::string(kCommitRecordName);
  deleted = parts.fs.Delete(record);
  if (deleted != platform::DosError::kNone && deleted != platform::DosError::kFileNotFound)
    LogFileFailure(parts.log, record, log_lines::kCouldNotBeDeleted, deleted);
}

[[noreturn]] void AbandonRecord(platform::FileSystem& fs, platform::File* file,
                                const std::string& name, int number, std::string_view operation) {
  if (file != nullptr) file->Close();
  fs.Delete(name);
  platform::RunTimeError(number, platform::ErrorPlace(operation, name));
}

void WriteCommitRecord(platform::FileSystem& fs, const std::string& name, const CommitPlan& plan) {
  auto created = fs.Create(name);
  if (!created.ok())
    AbandonRecord(fs, nullptr, name, platform::DosErrorNumber(created.error), "creating");
  platform::File& file = *created.value;
  const std::string text = EncodeCommitRecord(plan);
  auto written = file.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (!written.ok() || written.value != text.size())
    AbandonRecord(fs, &file, name, platform::kRuntimeWriteError, "writing");
  if (platform::DosError synced = file.Sync(); synced != platform::DosError::kNone)
    AbandonRecord(fs, &file, name, platform::DosErrorNumber(synced), "writing");
  if (platform::DosError closed = file.Close(); closed != platform::DosError::kNone)
    AbandonRecord(fs, nullptr, name, platform::DosErrorNumber(closed), "closing");
  // Until its name is durable the record may vanish in a power loss while
  // the renames after it survive, so here a failed sync still undoes all.
  if (platform::DosError synced = fs.SyncDirectory(name); synced != platform::DosError::kNone)
    AbandonRecord(fs, nullptr, name, platform::DosErrorNumber(synced), "syncing the directory of");
}

void DeleteLeftover(const CommitParts& parts, const std::string& name) {
  platform::DosError deleted = parts.fs.Delete(name);
  if (deleted == platform::DosError::kNone || deleted == platform::DosError::kFileNotFound ||
      deleted == platform::DosError::kPathNotFound)
    return;
  LogFileFailure(parts.log, name, log_lines::kCouldNotBeDeleted, deleted);
}

}  // namespace

std::string EncodeCommitRecord(const CommitPlan& plan) {
  std::string text;
  auto line = [&text](std::string_view a, std::string_view b = {}) {
    text += a;
    text += b;
    text += kLineEnd;
  };
  line(kFirstLine);
  line(kDate, std::to_string(plan.last_run_year) + " " + std::to_string(plan.last_run_month) +
                  " " + std::to_string(plan.last_run_day));
  for (const UnitFile& file : plan.files) {
    line(kFrom, file.temporary);
    line(kTo, file.target);
  }
  line(kEnd);
  return text;
}

std::optional<CommitPlan> DecodeCommitRecord(std::string_view bytes) {
  if (!bytes.ends_with(std::string(kEnd) + std::string(kLineEnd))) return std::nullopt;
  std::vector<std::string_view> lines = SplitLines(bytes);
  if (lines.size() < 3 || lines.front() != kFirstLine || lines.back() != kEnd) return std::nullopt;
  CommitPlan plan;
  if (!lines[1].starts_with(kDate) || !ParseDate(lines[1].substr(kDate.size()), plan))
    return std::nullopt;
  const size_t pairs_end = lines.size() - 1;
  if ((pairs_end - 2) % 2 != 0) return std::nullopt;
  for (size_t i = 2; i < pairs_end; i += 2) {
    if (!lines[i].starts_with(kFrom) || !lines[i + 1].starts_with(kTo)) return std::nullopt;
    UnitFile file{std::string(lines[i].substr(kFrom.size())),
                  std::string(lines[i + 1].substr(kTo.size()))};
    if (file.temporary.empty() || file.target.empty()) return std::nullopt;
    plan.files.push_back(std::move(file));
  }
  return plan;
}

void CommitUserBase(const CommitParts& parts, const CommitPlan& plan,
                    const std::function<void()>& record_durable) {
  WriteCommitRecord(parts.fs, parts.user_base_directory + std::string(kCommitRecordName), plan);
  record_durable();
  CompleteCommit(parts, plan);
}

bool RecoverEarlierRun(const CommitParts& parts) {
  const std::string record_name = parts.user_base_directory + std::string(kCommitRecordName);
  bool rolled_forward = false;
  auto opened = parts.fs.Open(record_name, platform::OpenAccess::kRead);
  if (opened.ok()) {
    platform::File& file = *opened.value;
    std::string bytes(platform::SizeOrStop(file), '\0');
    platform::ReadOrStop(file, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    platform::CloseOrStop(file);
    if (std::optional<CommitPlan> plan = DecodeCommitRecord(bytes)) {
      parts.log.WriteEvent(kFailureMarker, log_lines::kRolledForward, true);
      CompleteCommit(parts, *plan);
      rolled_forward = true;
    } else {
      // Cut short while it was written: nothing was renamed after it.
      DeleteLeftover(parts, record_name);
    }
  } else if (opened.error != platform::DosError::kFileNotFound) {
    // Whether a commit is unfinished cannot be told, so nothing may be done.
    platform::RunTimeError(platform::DosErrorNumber(opened.error),
                           platform::ErrorPlace("opening", record_name));
  }
  for (const std::string& name : UserBaseTemporaries(parts.user_base_directory))
    DeleteLeftover(parts, name);
  DeleteLeftover(parts, std::string(kSettingsTempName));
  return rolled_forward;
}

}  // namespace tk
