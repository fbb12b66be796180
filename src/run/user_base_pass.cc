#include "run/user_base_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "log/early_end.h"
#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/diagnostics.h"
#include "platform/full_dos_name.h"
#include "platform/process_exit.h"
#include "run/record_stream.h"
#include "run/run_screen.h"
#include "run/user_base_commit.h"

namespace tk {

namespace {

constexpr std::string_view kTemporaryName = night_files::kUserBaseTemporaryLeaf;

constexpr std::string_view kUserBaseMissingScreen =
    "Could not access usersbase!!!, (Doesn't exist)";
constexpr std::string_view kPressAnyKey = "Press any key to continue";
constexpr std::string_view kDiskFullScreen = "Error, the disk is full, aborting operation!";
constexpr int kDiskFullBeeps = 15;
constexpr int kBeepHertz = 220;
constexpr int kBeepMilliseconds = 200;
constexpr int kBeepPauseMilliseconds = 100;

constexpr std::string_view kCannotReplaceText = "The user base cannot be replaced: ";

std::string ParallelUnreadable(platform::DosError error) {
  return std::string(log_lines::kCannotBeRead) + platform::DosErrorTag(error);
}

// The parallel files: when records are purged they must lose the same
// records, or every later user gets another user's index entry and
// last-read pointers.

// A parallel file carried along with the pass: read record by record beside
// USERS.BBS, the survivors' records written to its own temporary file.
struct ParallelCopy {
  std::string name;
  std::string temporary_name;
  std::unique_ptr<platform::File> source;
  std::unique_ptr<platform::File> temporary;
  std::unique_ptr<RecordReader> reader;
  std::unique_ptr<RecordWriter> writer;
  std::vector<uint8_t> record;
};

// Why a file the end of the pass must replace stands in the way: the file,
// what is wrong with it (" is read-only"), and the DOS error the host is
// asked to explain.
struct ReplaceProblem {
  std::string dos_name;
  std::string what;
  platform::DosError error;
};

// The temporary files of a pass, each noted in the run's one registry of
// temporaries before it is made: every way out before the commit removes
// them (the registry's exit procedure on a stop request or a run-time
// error, `DeleteAll` on the pass's own early ends), and those of a killed
// run are removed by the next run, as the backup copies are. Once the
// commit record is durable they belong to the commit: the registry forgets
// them, and the next run finishes the commit with them.
class PassTemporaries {
 public:
  PassTemporaries(platform::FileSystem& fs, platform::TemporaryFiles* registry)
      : fs_(fs), own_(fs, nullptr), registry_(registry != nullptr ? *registry : own_) {}

  /// False when the list met a full disk: the file must not be made, and
  /// the pass ends as on any full disk. Any other failure to note it stops
  /// the run with the run-time error.
  bool Note(const std::string& name) {
    std::string full = platform::FullDosName(fs_, name);
    platform::NoteResult noted = registry_.Note(full);
    if (noted.disk_full) return false;
    if (!noted)
      platform::RunTimeError(platform::kRuntimeWriteError,
                             platform::ErrorPlace("writing", registry_.ListName()));
    names_.push_back(std::move(full));
    return true;
  }
  std::string ListName() const { return registry_.ListName(); }
  /// The caller deleted `name`.
  void Deleted(const std::string& name) { registry_.Forget(platform::FullDosName(fs_, name)); }
  void DeleteAll() {
    for (const std::string& name : names_) {
      fs_.Delete(name);
      registry_.Forget(name);
    }
    names_.clear();
  }
  void HandToTheCommit() {
    for (const std::string& name : names_) registry_.Forget(name);
    names_.clear();
  }

 private:
  platform::FileSystem& fs_;
  platform::TemporaryFiles own_;  ///< for a pass run without the run's registry
  platform::TemporaryFiles& registry_;
  std::vector<std::string> names_;
};

class UserBasePass {
 public:
  explicit UserBasePass(const UserBasePassParts& parts)
      : parts_(parts),
        directory_(UserBaseDirectory(parts.setup)),
        user_base_name_(directory_ + std::string(kUserBaseName)),
        temporary_name_(directory_ + std::string(kTemporaryName)),
        temporaries_(parts.fs, parts.temporaries) {}

  PassEnd Run();

 private:
  PassEnd UserBaseMissing(platform::DosError error);
  PassEnd DiskFull(const std::string& unwritten, std::string_view what);
  PassEnd NewFilesDiskFull() { return DiskFull(temporary_name_, "the new user base"); }
  PassEnd ListDiskFull() {
    return DiskFull(temporaries_.ListName(), "the list of temporary files");
  }
  PassEnd WriteFailed();
  PassEnd CannotReplace(const ReplaceProblem& problem);
  std::optional<ReplaceProblem> ReadOnlyProblem(const std::string& name);
  std::optional<ReplaceProblem> PrepareParallelFiles(uint64_t user_count);
  bool EnoughFreeSpace(uint64_t user_base_size);
  void ProcessRecord(UserRecord& record, uint32_t record_number);
  bool WriteSurvivor(const UserRecord& record);
  bool StartWriting(uint64_t records_before);
  bool CopyRecords(const std::string& name, uint64_t bytes, RecordWriter& writer);
  bool QuietNight();
  void CloseAndSync(platform::File& file);
  CommitEnd CommitFiles();
  void LogMismatches();

  const UserBasePassParts& parts_;
  const std::string directory_;
  const std::string user_base_name_;
  const std::string temporary_name_;
  PassTemporaries temporaries_;
  std::unique_ptr<platform::File> user_base_;
  std::unique_ptr<platform::File> temporary_;
  std::unique_ptr<RecordWriter> writer_;
  std::vector<ParallelCopy> parallel_;
  std::vector<std::string> mismatched_;  ///< file name and why it is left alone
  bool purge_ = false;  ///< the switch, unless a side file keeps this night's records
  int purged_ = 0;
  bool list_full_ = false;  ///< a new file could not be noted: the disk is full
  // Until a record changes or a user is purged the new files would be the
  // old ones again: nothing is written, and a night that stays so leaves
  // them alone (StartWriting copies the records passed when one does).
  bool writing_ = false;
};

PassEnd UserBasePass::Run() {
  auto opened = parts_.fs.Open(user_base_name_, platform::OpenAccess::kRead);
  if (!opened.ok()) return UserBaseMissing(opened.error);
  user_base_ = std::move(opened.value);
  if (auto problem = ReadOnlyProblem(user_base_name_)) return CannotReplace(*problem);

  // From the first temporary file on, every way out but the commit removes
  // them all.
  if (!temporaries_.Note(temporary_name_)) return ListDiskFull();
  auto created = parts_.fs.Create(temporary_name_);
  if (created.error == platform::DosError::kAccessDenied)
    return CannotReplace(
        {temporary_name_, " cannot be created " + platform::DosErrorTag(created.error),
         created.error});
  if (!created.ok())
    platform::RunTimeError(platform::DosErrorNumber(created.error),
                           platform::ErrorPlace("creating", temporary_name_));
  temporary_ = std::move(created.value);
  writer_ = std::make_unique<RecordWriter>(*temporary_);

  const uint64_t size = platform::SizeOrStop(*user_base_);
  purge_ = parts_.settings.purge_deleted_users;
  if (purge_) {
    if (auto problem = PrepareParallelFiles(size / UserRecord::kSize))
      return CannotReplace(*problem);
    if (list_full_) return ListDiskFull();
  }
  if (!EnoughFreeSpace(size)) return NewFilesDiskFull();

  RecordReader reader(*user_base_);
  UserRecord record;
  for (uint64_t position = 0; position < size; position += UserRecord::kSize) {
    platform::ActOnStopRequest();
    if (reader.Read(record.bytes()) != UserRecord::kSize)
      platform::RunTimeError(platform::kRuntimeReadError,
                             platform::ErrorPlace("reading", user_base_name_));
    Count(parts_.tally.checkedCount);
    for (ParallelCopy& copy : parallel_) {
      if (copy.reader->Read(copy.record) != copy.record.size())
        platform::RunTimeError(platform::kRuntimeReadError,
                               platform::ErrorPlace("reading", copy.name));
    }
    const uint64_t index = position / UserRecord::kSize;
    if (purge_ && record.IsDeleted()) {
      if (!StartWriting(index)) return WriteFailed();
      parts_.log.WriteEvent(kEventMarker, std::string(log_lines::kDeleted) + record.Name(), false);
      Count(parts_.tally.deletedCount);
      ++purged_;
      continue;
    }
    // A night without the purge because of a side file keeps deleted users
    // as they are, without notices, rather than treating them as active.
    if (!(parts_.settings.purge_deleted_users && record.IsDeleted())) {
      const UserRecord read = record;
      ProcessRecord(record, static_cast<uint32_t>(index));
      if (!writing_ && std::ranges::equal(read.bytes(), record.bytes())) continue;
    } else if (!writing_) {
      continue;
    }
    if (!StartWriting(index)) return WriteFailed();
    if (!WriteSurvivor(record)) return WriteFailed();
  }

  // A night that sent messages without changing a record still replaces
  // the user base, so that the journal goes in the commit as always.
  if (!QuietNight() && !StartWriting(size / UserRecord::kSize)) return WriteFailed();
  if (!writer_->Flush()) return WriteFailed();
  for (ParallelCopy& copy : parallel_)
    if (!copy.writer->Flush()) return WriteFailed();
  if (CommitFiles() == CommitEnd::kDiskFull)
    return DiskFull(directory_ + std::string(kCommitRecordName), "the commit record");
  LogMismatches();
  return PassEnd::kReplaced;
}

void UserBasePass::ProcessRecord(UserRecord& record, uint32_t record_number) {
  // Level 0 is the BBS's locked-out state: such a record is carried over
  // without any rule or notice.
  if (record.SecurityLevel() == 0) return;
  parts_.context.RecordNumber = record_number;
  parts_.context.TemplateLanguage = TemplateLanguageOf(record);
  parts_.checks.RunChecks(record, parts_.context);
}

bool UserBasePass::WriteSurvivor(const UserRecord& record) {
  bool written = writer_->Write(record.bytes());
  for (ParallelCopy& copy : parallel_) written = copy.writer->Write(copy.record) && written;
  return written;
}

bool UserBasePass::StartWriting(uint64_t records_before) {
  if (writing_) return true;
  writing_ = true;
  if (!CopyRecords(user_base_name_, records_before * UserRecord::kSize, *writer_)) return false;
  for (ParallelCopy& copy : parallel_) {
    if (!CopyRecords(copy.name, records_before * copy.record.size(), *copy.writer)) return false;
  }
  return true;
}

// The first `bytes` of `name`, read through a handle of its own: the pass's
// reader is past them.
bool UserBasePass::CopyRecords(const std::string& name, uint64_t bytes, RecordWriter& writer) {
  if (bytes == 0) return true;
  std::unique_ptr<platform::File> source = platform::OpenOrStop(parts_.fs, name,
                                                               platform::OpenAccess::kRead);
  RecordReader reader(*source);
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t left = bytes; left > 0;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (reader.Read(std::span<uint8_t>(chunk).first(part)) != part)
      platform::RunTimeError(platform::kRuntimeReadError, platform::ErrorPlace("reading", name));
    if (!writer.Write(std::span<const uint8_t>(chunk).first(part))) return false;
    left -= part;
  }
  platform::CloseOrStop(*source);
  return true;
}

// Nothing changed and nothing was purged, and no journal says that messages
// went out: the date alone is to be stored.
bool UserBasePass::QuietNight() {
  if (writing_) return false;
  auto journal = parts_.fs.GetAttributes(directory_ + std::string(kNoticeJournalName));
  return journal.error == platform::DosError::kFileNotFound;
}

// A file that the end replaces must not be read-only, or the replace fails
// after the night's notices are out.
std::optional<ReplaceProblem> UserBasePass::ReadOnlyProblem(const std::string& name) {
  auto attributes = parts_.fs.GetAttributes(name);
  if (!attributes.ok())
    platform::RunTimeError(platform::DosErrorNumber(attributes.error),
                           platform::ErrorPlace("examining", name));
  if (attributes.value & platform::kAttrReadOnly)
    return ReplaceProblem{name, " is read-only", platform::DosError::kAccessDenied};
  return std::nullopt;
}

std::optional<ReplaceProblem> UserBasePass::PrepareParallelFiles(uint64_t user_count) {
  for (const ParallelFileKind& kind : kParallelFiles) {
    std::string name = directory_ + std::string(kind.name);
    auto opened = parts_.fs.Open(name, platform::OpenAccess::kRead);
    if (opened.error == platform::DosError::kFileNotFound) continue;
    if (!opened.ok()) {
      // Purging without it would give every later user another user's
      // records in it, so nobody is purged until it can be read again.
      purge_ = false;
      parts_.log.WriteFailure(std::string(log_lines::kPrefix) + name +
                                  ParallelUnreadable(opened.error) +
                                  std::string(log_lines::kNoPurgeTonight),
                              platform::DescribeOnHost(parts_.fs, name, opened.error));
      continue;
    }
    if (platform::SizeOrStop(*opened.value) != user_count * kind.record_size) {
      platform::CloseOrStop(*opened.value);
      mismatched_.push_back(name + std::string(log_lines::kParallelMismatch));
      continue;
    }
    if (auto problem = ReadOnlyProblem(name)) {
      platform::CloseOrStop(*opened.value);
      return problem;
    }
    ParallelCopy copy;
    copy.name = std::move(name);
    copy.temporary_name = directory_ + std::string(kind.temporary_name);
    copy.source = std::move(opened.value);
    if (!temporaries_.Note(copy.temporary_name)) {
      list_full_ = true;
      return std::nullopt;
    }
    copy.temporary = platform::CreateOrStop(parts_.fs, copy.temporary_name);
    copy.reader = std::make_unique<RecordReader>(*copy.source);
    copy.writer = std::make_unique<RecordWriter>(*copy.temporary);
    copy.record.resize(kind.record_size);
    parallel_.push_back(std::move(copy));
  }
  if (purge_) return std::nullopt;
  // The night goes on without the purge: the side files stay as they are.
  for (ParallelCopy& copy : parallel_) {
    platform::CloseOrStop(*copy.source);
    platform::CloseOrStop(*copy.temporary);
    parts_.fs.Delete(copy.temporary_name);
  }
  parallel_.clear();
  mismatched_.clear();
  return std::nullopt;
}

// The new files are written beside the old ones, so the disk must hold them
// all before the first notice goes out; a file system that cannot tell is
// given the benefit of the doubt.
bool UserBasePass::EnoughFreeSpace(uint64_t user_base_size) {
  uint64_t needed = user_base_size + kCommitSpace;
  for (const ParallelCopy& copy : parallel_) needed += platform::SizeOrStop(*copy.source);
  auto free = parts_.fs.FreeSpace(directory_);
  return !free.ok() || free.value >= needed;
}

// A new file must be on the disk before the commit record names it.
void UserBasePass::CloseAndSync(platform::File& file) {
  if (platform::DosError synced = file.Sync(); synced != platform::DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(synced),
                           platform::ErrorPlace("writing", file.DosName()));
  platform::CloseOrStop(file);
}

CommitEnd UserBasePass::CommitFiles() {
  platform::CloseOrStop(*user_base_);
  CommitPlan plan;
  if (writing_) {
    CloseAndSync(*temporary_);
    plan.files.push_back({temporary_name_, user_base_name_});
  } else {
    platform::CloseOrStop(*temporary_);
    if (auto error = parts_.fs.Delete(temporary_name_); error != platform::DosError::kNone)
      platform::RunTimeError(platform::DosErrorNumber(error),
                             platform::ErrorPlace("deleting", temporary_name_));
    temporaries_.Deleted(temporary_name_);
  }
  for (ParallelCopy& copy : parallel_) {
    platform::CloseOrStop(*copy.source);
    if (purged_ == 0) {
      platform::CloseOrStop(*copy.temporary);
      if (auto error = parts_.fs.Delete(copy.temporary_name); error != platform::DosError::kNone)
        platform::RunTimeError(platform::DosErrorNumber(error),
                               platform::ErrorPlace("deleting", copy.temporary_name));
      temporaries_.Deleted(copy.temporary_name);
      continue;
    }
    CloseAndSync(*copy.temporary);
    plan.files.push_back({copy.temporary_name, copy.name});
  }
  parts_.clock.TakeClockSnapshot();
  const ClockSnapshot& today = parts_.clock.snapshot();
  plan.last_run_year = today.Year;
  plan.last_run_month = today.Month;
  plan.last_run_day = today.Day;
  parts_.checks.MakeSentDurable();
  CommitParts commit{parts_.fs, parts_.log, parts_.settings, directory_};
  // Once the commit record is durable an early end keeps the new files:
  // the next run finishes the commit with them. Until then they go.
  return CommitUserBase(commit, plan, [this] { temporaries_.HandToTheCommit(); });
}

void UserBasePass::LogMismatches() {
  if (purged_ == 0) return;
  for (const std::string& problem : mismatched_)
    parts_.log.WriteFailure(std::string(log_lines::kPrefix) + problem);
}

// Found before the first record: nothing was posted, nothing is replaced.
PassEnd UserBasePass::CannotReplace(const ReplaceProblem& problem) {
  if (temporary_) temporary_->Close();
  for (ParallelCopy& copy : parallel_) copy.temporary->Close();
  temporaries_.DeleteAll();
  const std::string text = std::string(kCannotReplaceText) + problem.dos_name + problem.what;
  // The screen keeps to DOS names; the log and standard error say where on
  // the host the file is and what the host holds against it.
  const std::string on_host =
      text + " (" + platform::DescribeOnHost(parts_.fs, problem.dos_name, problem.error) + ")";
  parts_.log.WriteEvent(kFailureMarker, std::string(log_lines::kPrefix) + on_host, true);
  parts_.console.WriteLine();
  parts_.console.WriteLine(text);
  platform::Diagnose(on_host);
  return PassEnd::kCannotReplace;
}

PassEnd UserBasePass::UserBaseMissing(platform::DosError error) {
  std::string where = platform::DescribeOnHost(parts_.fs, user_base_name_, error);
  parts_.log.WriteEvent(kFailureMarker,
                        std::string(log_lines::kUsersBaseMissing) + " (" + where + ")", false);
  const bool missing = platform::IsNotFound(error);
  platform::Diagnose(std::string(missing ? "USERS.BBS not found" : "USERS.BBS cannot be opened") +
                     ": the message base directory of CONFIG.RA is '" +
                     parts_.setup.config.MessageBaseDir + "'; " + where);
  platform::Console& console = parts_.console;
  ShowBanner(console);
  console.WriteLine();
  console.WriteLine(kUserBaseMissingScreen);
  console.WriteLine();
  console.WriteLine(kPressAnyKey);
  console.ReadKey();
  console.WriteLine();
  return PassEnd::kUserBaseMissing;
}

// A write that came up short is a full disk; one the host refused (an I/O
// error) is no full disk and stops the run with its error, the new files
// removed by the pass's exit procedure.
PassEnd UserBasePass::WriteFailed() {
  auto refused = [](const RecordWriter& writer) {
    return writer.error() != platform::DosError::kNone;
  };
  if (refused(*writer_))
    platform::RunTimeError(platform::DosErrorNumber(writer_->error()),
                           platform::ErrorPlace("writing", temporary_name_));
  for (const ParallelCopy& copy : parallel_)
    if (refused(*copy.writer))
      platform::RunTimeError(platform::DosErrorNumber(copy.writer->error()),
                             platform::ErrorPlace("writing", copy.temporary_name));
  return NewFilesDiskFull();
}

// The disk is full: the new files go, the old ones were never touched.
// `unwritten` is the file whose write came up short (`what` says what it
// is): a new file, the list its name was to be noted in, or the commit
// record. Errors while clearing up are not reported over the one that
// matters.
PassEnd UserBasePass::DiskFull(const std::string& unwritten, std::string_view what) {
  const std::string where = platform::NameOnHost(parts_.fs, unwritten);
  auto free = parts_.fs.FreeSpace(directory_);
  std::string free_text =
      free.ok() ? std::to_string(free.value) + " bytes free there" : "free space unknown";
  if (temporary_) temporary_->Close();
  for (ParallelCopy& copy : parallel_) copy.temporary->Close();
  temporaries_.DeleteAll();
  // A failure that stops the work on the user base: "! ", as the log's
  // readers look for. The disk that is full may refuse the line too, which
  // must not put a run-time error in the place of the full disk.
  parts_.log.MakeQuiet();
  parts_.log.WriteEvent(kFailureMarker,
                        std::string(log_lines::kDiskFull) + " (" + where + ", " + free_text + ")",
                        false);
  platform::Diagnose("disk full: " + std::string(what) + " " + where + " could not be written (" +
                     free_text + "); USERS.BBS and config.tlk left as they were");
  DiagnoseLogFailure(parts_.log);
  platform::Console& console = parts_.console;
  console.WriteLine();
  console.WriteLine(kDiskFullScreen);
  for (int beep = 0; beep < kDiskFullBeeps; ++beep) {
    console.Tone(kBeepHertz, kBeepMilliseconds);
    console.Pause(kBeepPauseMilliseconds);
  }
  console.WriteLine();
  return PassEnd::kDiskFull;
}

}  // namespace

std::vector<UserBaseReplacement> UserBaseReplacements(const std::string& user_base_directory) {
  std::vector<UserBaseReplacement> files{{user_base_directory + std::string(kTemporaryName),
                                          user_base_directory + std::string(kUserBaseName)}};
  for (const ParallelFileKind& kind : kParallelFiles)
    files.push_back({user_base_directory + std::string(kind.temporary_name),
                     user_base_directory + std::string(kind.name)});
  return files;
}

std::vector<std::string> UserBaseTemporaries(const std::string& user_base_directory) {
  std::vector<std::string> names;
  for (UserBaseReplacement& file : UserBaseReplacements(user_base_directory))
    names.push_back(std::move(file.temporary));
  return names;
}

std::string UserBaseDirectory(const BbsSetup& setup) { return night_files::UserBaseDirectory(setup); }

uint8_t TemplateLanguageOf(const UserRecord& user) {
  return user.Language() == 0 ? 1 : user.Language();
}

PassEnd RunUserBasePass(const UserBasePassParts& parts) { return UserBasePass(parts).Run(); }

}  // namespace tk
