#include "run/notice_journal.h"

#include <charconv>

#include "log/log_lines.h"
#include "messages/user_notice.h"
#include "platform/checked_io.h"
#include "platform/process_exit.h"
#include "run/user_base_commit.h"

namespace tk {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNetmailKind = "netmail";

std::string EncodeEntry(const JournalEntry& entry) {
  return std::to_string(entry.record) + " " + entry.kind + " " + entry.name + std::string(kLineEnd);
}

// nullopt for a line that is not an entry (a name that held a line end in
// an earlier version of the file, bytes of another program).
std::optional<JournalEntry> DecodeEntry(std::string_view line) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  JournalEntry entry;
  auto [end, error] = std::from_chars(line.data(), line.data() + first, entry.record);
  if (error != std::errc() || end != line.data() + first) return std::nullopt;
  entry.kind = std::string(line.substr(first + 1, second - first - 1));
  if (entry.kind.empty()) return std::nullopt;
  entry.name = std::string(line.substr(second + 1));
  return entry;
}

// A name is written on one line, so a line end in it would split the entry.
std::string OneLine(std::string name) {
  for (char& c : name)
    if (c == '\r' || c == '\n') c = ' ';
  return name;
}

}  // namespace

NoticeJournal::NoticeJournal(platform::FileSystem& fs, const std::string& user_base_directory)
    : fs_(fs), name_(user_base_directory + std::string(kNoticeJournalName)) {
  auto opened = fs_.Open(name_, platform::OpenAccess::kRead);
  if (opened.error == platform::DosError::kFileNotFound) return;
  if (!opened.ok())
    platform::RunTimeError(platform::DosErrorNumber(opened.error),
                           platform::ErrorPlace("opening", name_));
  exists_ = true;
  platform::File& file = *opened.value;
  std::string bytes(platform::SizeOrStop(file), '\0');
  platform::ReadOrStop(file, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  platform::CloseOrStop(file);
  std::string_view rest = bytes;
  for (size_t end = rest.find(kLineEnd); end != std::string_view::npos; end = rest.find(kLineEnd)) {
    if (auto entry = DecodeEntry(rest.substr(0, end))) entries_.insert(std::move(*entry));
    rest.remove_prefix(end + kLineEnd.size());
    whole_size_ += end + kLineEnd.size();
  }
}

NoticeJournal::~NoticeJournal() {
  if (file_) file_->Close();
}

bool NoticeJournal::Contains(const JournalEntry& entry) const { return entries_.contains(entry); }

void NoticeJournal::OpenForAppending() {
  if (file_) return;
  if (!exists_) {
    file_ = platform::CreateOrStop(fs_, name_);
    exists_ = true;
    return;
  }
  file_ = platform::OpenOrStop(fs_, name_, platform::OpenAccess::kReadWrite);
  platform::SeekOrStop(*file_, whole_size_);
  platform::TruncateOrStop(*file_);
}

platform::DosError NoticeJournal::Add(const JournalEntry& entry) {
  OpenForAppending();
  unwritten_ += EncodeEntry(entry);
  entries_.insert(entry);
  // Written at the end of the whole lines, over whatever part of a line an
  // earlier failed write may have left.
  platform::DosError failed = file_->Seek(whole_size_);
  if (failed == platform::DosError::kNone) {
    auto written =
        file_->Write({reinterpret_cast<const uint8_t*>(unwritten_.data()), unwritten_.size()});
    if (written.ok() && written.value == unwritten_.size()) {
      whole_size_ += unwritten_.size();
      unwritten_.clear();
      return platform::DosError::kNone;
    }
    failed = written.ok() ? platform::DosError::kGeneralFailure : written.error;
    // The part written would glue itself to the next run's first entry.
    if (file_->Seek(whole_size_) == platform::DosError::kNone) file_->Truncate();
  }
  return failed;
}

void JournaledNotices::Note(const JournalEntry& entry) {
  platform::DosError failed = journal_.Add(entry);
  if (failed == platform::DosError::kNone) return;
  log_.WriteEvent(kFailureMarker,
                  std::string(log_lines::kJournalNotWritten) + journal_.name() + " " +
                      platform::DosErrorTag(failed) + std::string(log_lines::kForThe) +
                      entry.kind + std::string(log_lines::kOf) + entry.name +
                      std::string(log_lines::kJournalNotedLater),
                  true);
}

NoticeOutcome JournaledNotices::SendUserNotice(const UserRecord& user,
                                               const PassContext& context) {
  std::string_view base = NoticeTemplateBaseName(context);
  if (base.ends_with('.')) base.remove_suffix(1);
  JournalEntry entry{context.RecordNumber, std::string(base), OneLine(user.Name())};
  if (!NotSentYet(entry)) return NoticeOutcome::kPosted;
  journal_.OpenForAppending();
  NoticeOutcome outcome = sender_.SendUserNotice(user, context);
  if (outcome == NoticeOutcome::kPosted) Note(entry);
  return outcome;
}

NoticeOutcome JournaledNotices::SendNewUserNetmail(const UserRecord& user,
                                                   const PassContext& context) {
  JournalEntry entry{context.RecordNumber, std::string(kNetmailKind), OneLine(user.Name())};
  if (!NotSentYet(entry)) return NoticeOutcome::kPosted;
  journal_.OpenForAppending();
  NoticeOutcome outcome = sender_.SendNewUserNetmail(user, context);
  if (outcome == NoticeOutcome::kPosted) Note(entry);
  return outcome;
}

bool JournaledNotices::NotSentYet(const JournalEntry& entry) {
  if (!journal_.Contains(entry)) return true;
  log_.WriteEvent(kEventMarker,
                  std::string(log_lines::kSentByEarlierRun) + entry.kind +
                      std::string(log_lines::kFor) + entry.name,
                  true);
  return false;
}

}  // namespace tk
