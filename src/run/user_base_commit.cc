#include "run/user_base_commit.h"

#include <charconv>

#include "config/settings_file.h"
#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/crc32.h"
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
//   check XXXXXXXX         CRC-32 of every byte before this line, 8 hex digits
//   end                    present only in a whole record
constexpr std::string_view kFirstLine = "Tallykeeper commit";
constexpr std::string_view kDate = "date ";
constexpr std::string_view kFrom = "from ";
constexpr std::string_view kTo = "to ";
constexpr std::string_view kCheck = "check ";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kCheckDigits = 8;

// The "! " line of a step on `name` that failed with `error` but does not
// stop the run: the file, what went wrong with it, and the DOS error.
void LogFileFailure(ActivityLog& log, std::string_view name, std::string_view what,
                    platform::DosError error) {
  log.WriteFailure(std::string(log_lines::kPrefix) + std::string(name) + std::string(what) +
                   platform::DosErrorTag(error));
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

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// DOS names match without regard to letter case; `prefix` allows a name
// cut short.
bool SameDosName(std::string_view a, std::string_view b, bool prefix = false) {
  if (prefix ? a.size() > b.size() : a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}


bool AllOf(std::string_view text, std::string_view allowed) {
  return text.find_first_not_of(allowed) == std::string_view::npos;
}

// Reads a record line by line, each line judged by what may stand there:
// the first line, the date, pairs of names, the check sum, the end.
class RecordReader {
 public:
  RecordReader(std::string_view user_base_directory, const RecordDate& today)
      : allowed_(UserBaseReplacements(std::string(user_base_directory))),
        used_(allowed_.size(), false),
        today_(today) {}

  CommitRecordCheck Read(std::string_view bytes) {
    const std::string_view all = bytes;
    size_t number = 0;
    while (!bytes.empty()) {
      ++number;
      size_t end = bytes.find(kLineEnd);
      if (end == std::string_view::npos) {
        // A last line without its end: the record was cut while written,
        // if what there is of it could begin the line due there.
        if (!CouldBegin(bytes)) return Damaged(number, "is no line of a commit record");
        return {};
      }
      if (step_ == Step::kDone) return Damaged(number, "follows the closing line");
      std::string problem = TakeLine(bytes.substr(0, end), all.substr(0, all.size() - bytes.size()));
      if (!problem.empty()) return Damaged(number, problem);
      bytes.remove_prefix(end + kLineEnd.size());
    }
    if (step_ != Step::kDone) return {};  // cut between two lines
    if (!used_.front())
      return {CommitRecordCheck::State::kDamaged, {}, "it does not name the user base"};
    return {CommitRecordCheck::State::kWhole, std::move(plan_), {}};
  }

 private:
  enum class Step { kFirst, kDate, kFromOrClose, kTo, kEnd, kDone };

  static CommitRecordCheck Damaged(size_t number, std::string_view problem) {
    return {CommitRecordCheck::State::kDamaged, {},
            "line " + std::to_string(number) + " " + std::string(problem)};
  }

  // The judgement of one whole line; "" when it may stand there. `before`
  // is every byte before it, for the check sum.
  std::string TakeLine(std::string_view line, std::string_view before) {
    switch (step_) {
      case Step::kFirst:
        if (line != kFirstLine) return "is not the first line of a commit record";
        step_ = Step::kDate;
        return {};
      case Step::kDate:
        return TakeDate(line);
      case Step::kFromOrClose:
        if (line.starts_with(kFrom)) return TakeFrom(line.substr(kFrom.size()));
        if (line.starts_with(kCheck)) {
          if (line.substr(kCheck.size()) != platform::Crc32Text(before))
            return "holds a check sum that does not match the lines before it";
          step_ = Step::kEnd;
          return {};
        }
        [[fallthrough]];
      case Step::kEnd:
        if (line != kEnd) return "is no line of a commit record";
        step_ = Step::kDone;
        return {};
      case Step::kTo: {
        const std::string& target = allowed_[pending_].target;
        if (!line.starts_with(kTo) || !SameDosName(line.substr(kTo.size()), target))
          return "does not give " + plan_.files.back().temporary + " the name " + target;
        plan_.files.back().target = std::string(line.substr(kTo.size()));
        step_ = Step::kFromOrClose;
        return {};
      }
      case Step::kDone:
        break;
    }
    return "follows the closing line";
  }

  std::string TakeDate(std::string_view line) {
    if (!line.starts_with(kDate) || !ParseDate(line.substr(kDate.size()), plan_))
      return "is not the date line of a commit record";
    const RecordDate date{plan_.last_run_year, plan_.last_run_month, plan_.last_run_day};
    if (date.Year < 1980 || !IsCalendarDate(date) || date > today_)
      return "holds the date " + std::string(line.substr(kDate.size())) +
             ", which is no day up to today";
    step_ = Step::kFromOrClose;
    return {};
  }

  std::string TakeFrom(std::string_view name) {
    for (size_t i = 0; i < allowed_.size(); ++i) {
      if (!SameDosName(name, allowed_[i].temporary)) continue;
      if (used_[i]) return "names " + std::string(name) + " a second time";
      used_[i] = true;
      pending_ = i;
      plan_.files.push_back({std::string(name), {}});
      step_ = Step::kTo;
      return {};
    }
    return "names " + std::string(name) + ", which no commit of the user base renames";
  }

  // Whether `part`, the beginning of a line cut short, can begin the line
  // due next.
  bool CouldBegin(std::string_view part) const {
    if (part.ends_with(kLineEnd.front())) part.remove_suffix(1);
    auto begins = [&](std::string_view line) { return line.starts_with(part); };
    auto then = [&](std::string_view head, auto&& rest) {
      if (part.size() <= head.size()) return head.starts_with(part);
      return part.starts_with(head) && rest(part.substr(head.size()));
    };
    switch (step_) {
      case Step::kFirst:
        return begins(kFirstLine);
      case Step::kDate:
        return then(kDate, [](std::string_view rest) { return AllOf(rest, "0123456789 "); });
      case Step::kFromOrClose:
        return begins(kEnd) ||
               then(kCheck, [](std::string_view rest) {
                 return rest.size() <= kCheckDigits && AllOf(rest, "0123456789ABCDEF");
               }) ||
               then(kFrom, [&](std::string_view rest) {
                 for (size_t i = 0; i < allowed_.size(); ++i)
                   if (!used_[i] && SameDosName(rest, allowed_[i].temporary, true)) return true;
                 return false;
               });
      case Step::kTo:
        return then(kTo, [&](std::string_view rest) {
          return SameDosName(rest, allowed_[pending_].target, true);
        });
      case Step::kEnd:
        return begins(kEnd);
      case Step::kDone:
        break;
    }
    return false;
  }

  std::vector<UserBaseReplacement> allowed_;
  std::vector<bool> used_;
  RecordDate today_;
  Step step_ = Step::kFirst;
  size_t pending_ = 0;
  CommitPlan plan_;
};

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

// False when the disk is full: the record is gone again, nothing changed.
bool WriteCommitRecord(platform::FileSystem& fs, const std::string& name, const CommitPlan& plan) {
  auto created = fs.Create(name);
  if (!created.ok())
    AbandonRecord(fs, nullptr, name, platform::DosErrorNumber(created.error), "creating");
  platform::File& file = *created.value;
  const std::string text = EncodeCommitRecord(plan);
  auto written = file.Write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (!written.ok()) AbandonRecord(fs, &file, name, platform::kRuntimeWriteError, "writing");
  if (written.value != text.size()) {
    // A short write is a full disk; errors while clearing up are not
    // reported over it.
    (void)file.Close();
    (void)fs.Delete(name);
    return false;
  }
  if (platform::DosError synced = file.Sync(); synced != platform::DosError::kNone)
    AbandonRecord(fs, &file, name, platform::DosErrorNumber(synced), "writing");
  if (platform::DosError closed = file.Close(); closed != platform::DosError::kNone)
    AbandonRecord(fs, nullptr, name, platform::DosErrorNumber(closed), "closing");
  // Until its name is durable the record may vanish in a power loss while
  // the renames after it survive, so here a failed sync still undoes all.
  if (platform::DosError synced = fs.SyncDirectory(name); synced != platform::DosError::kNone)
    AbandonRecord(fs, nullptr, name, platform::DosErrorNumber(synced), "syncing the directory of");
  return true;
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
  line(kCheck, platform::Crc32Text(text));
  line(kEnd);
  return text;
}

CommitRecordCheck CheckCommitRecord(std::string_view bytes, std::string_view user_base_directory,
                                    const RecordDate& today) {
  return RecordReader(user_base_directory, today).Read(bytes);
}

CommitEnd CommitUserBase(const CommitParts& parts, const CommitPlan& plan,
                         const std::function<void()>& record_durable) {
  // A quiet night replaces no file: the date alone changes, and
  // config.tlk's own replace keeps it whole.
  if (plan.files.empty()) {
    CompleteCommit(parts, plan);
    return CommitEnd::kCommitted;
  }
  if (!WriteCommitRecord(parts.fs, parts.user_base_directory + std::string(kCommitRecordName),
                         plan))
    return CommitEnd::kDiskFull;
  record_durable();
  CompleteCommit(parts, plan);
  return CommitEnd::kCommitted;
}

EarlierRun RecoverEarlierRun(const CommitParts& parts, EarlyEnd* damaged) {
  const std::string record_name = parts.user_base_directory + std::string(kCommitRecordName);
  EarlierRun found = EarlierRun::kNothingLeft;
  auto opened = parts.fs.Open(record_name, platform::OpenAccess::kRead);
  if (opened.ok()) {
    platform::File& file = *opened.value;
    std::string bytes(platform::SizeOrStop(file), '\0');
    platform::ReadOrStop(file, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    platform::CloseOrStop(file);
    CommitRecordCheck record = CheckCommitRecord(bytes, parts.user_base_directory, parts.today);
    switch (record.state) {
      case CommitRecordCheck::State::kWhole:
        parts.log.WriteFailure(log_lines::kRolledForward);
        CompleteCommit(parts, record.plan);
        found = EarlierRun::kRolledForward;
        break;
      case CommitRecordCheck::State::kCut:
        // Cut short while it was written: nothing was renamed after it.
        DeleteLeftover(parts, record_name);
        break;
      case CommitRecordCheck::State::kDamaged: {
        // The new files may be all that is left of the night's users, and
        // which of them took their places cannot be told: they stay.
        *damaged = DamagedLeftoverEnd(parts.fs, kCommitRecordWhat, record_name, record.problem);
        return EarlierRun::kRecordDamaged;
      }
    }
  } else if (opened.error != platform::DosError::kFileNotFound) {
    // Whether a commit is unfinished cannot be told, so nothing may be done.
    platform::RunTimeError(platform::DosErrorNumber(opened.error),
                           platform::ErrorPlace("opening", record_name));
  }
  // The pass's own temporaries are the run's registry's to remove, after
  // this (run_sequence): a commit finished here has renamed them already.
  DeleteLeftover(parts, std::string(kSettingsTempName));
  return found;
}

}  // namespace tk
