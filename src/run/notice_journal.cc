#include "run/notice_journal.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>

#include "log/early_end.h"
#include "log/log_lines.h"
#include "messages/user_notice.h"
#include "platform/checked_io.h"
#include "platform/crc32.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "run/user_base_commit.h"

namespace tk {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNetmailKind = "netmail";
// A line of the version before this one begins with the record's number,
// never with the mark of a checked line.
// Room is made a disk block at a time, some hundred entries.
constexpr size_t kRoomBlock = 4096;
// A journal is read this much at a time.
constexpr size_t kReadBlock = 64 * 1024;


std::span<const uint8_t> Span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}


std::string EntryText(const JournalEntry& entry) {
  return std::to_string(entry.record) + " " + entry.kind + " " + entry.name;
}

std::string CheckedLine(const std::string& text) {
  return platform::CheckedLine(text) + std::string(kLineEnd);
}

std::string EncodeEntry(const JournalEntry& entry) { return CheckedLine(EntryText(entry)); }

// A mark's text after its check sum; never an entry, whose text begins with
// a number.
constexpr std::string_view kMarkWord = "base ";
// The longest a mark's line can be, kept as room behind each entry's.
constexpr size_t kMarkRoom = platform::kCheckedLineOverhead + kMarkWord.size() + 20 + 1 + 10 + kLineEnd.size();

std::string EncodeMark(const SentMark& mark) {
  return CheckedLine(std::string(kMarkWord) + std::to_string(mark.position) + " " +
                     std::to_string(mark.check));
}

std::optional<SentMark> DecodeMark(std::string_view text) {
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  SentMark mark;
  auto [end, error] = std::from_chars(text.data(), text.data() + blank, mark.position);
  if (error != std::errc() || end != text.data() + blank) return std::nullopt;
  auto [end2, error2] = std::from_chars(text.data() + blank + 1, text.data() + text.size(), mark.check);
  if (error2 != std::errc() || end2 != text.data() + text.size()) return std::nullopt;
  return mark;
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
  // Read a block at a time, so that a long journal of an earlier run costs
  // no more memory than the keys it leaves.
  Contents contents;
  std::string pending;
  std::vector<uint8_t> block(kReadBlock);
  for (;;) {
    auto read = file.Read(block);
    if (!read.ok())
      platform::RunTimeError(platform::DosErrorNumber(read.error),
                             platform::ErrorPlace("reading", name_));
    if (read.value == 0) break;
    pending.append(reinterpret_cast<const char*>(block.data()), read.value);
    bool room = false;
    size_t taken = 0;
    damage_ = Read(pending, &contents, &taken, &room);
    if (!damage_.empty() || room) break;
    pending.erase(0, taken);
  }
  platform::CloseOrStop(file);
  std::sort(contents.keys.begin(), contents.keys.end());
  earlier_ = std::move(contents.keys);
  whole_size_ = contents.whole_size;
  last_mark_ = contents.last_mark;
  noted_after_mark_ = std::move(contents.noted_after_mark);
}

std::string NoticeJournal::Read(std::string_view bytes, Contents* contents, size_t* taken,
                                bool* room) {
  // The room made for entries begins at the first zero byte.
  const size_t zero = bytes.find('\0');
  *room = zero != std::string_view::npos;
  std::string_view rest = bytes.substr(0, zero);
  *taken = 0;
  for (size_t end = rest.find(kLineEnd); end != std::string_view::npos; end = rest.find(kLineEnd)) {
    std::string_view line = rest.substr(0, end);
    const size_t number = ++contents->lines;
    rest.remove_prefix(end + kLineEnd.size());
    *taken += end + kLineEnd.size();
    contents->whole_size += end + kLineEnd.size();
    if (!line.starts_with(platform::kCheckedLineMark)) {
      if (auto entry = DecodeEntry(line)) contents->keys.push_back(KeyOf(*entry));
      continue;
    }
    std::optional<std::string_view> checked = platform::CheckedLineText(line);
    std::optional<JournalEntry> entry;
    std::optional<SentMark> mark;
    if (checked) {
      std::string_view text = *checked;
      if (text.starts_with(kMarkWord))
        mark = DecodeMark(text.substr(kMarkWord.size()));
      else
        entry = DecodeEntry(text);
    }
    if (!entry && !mark) {
      *contents = Contents{};
      return "line " + std::to_string(number) + " does not match its check sum";
    }
    if (mark) {
      contents->last_mark = mark;
      contents->noted_after_mark.clear();
      continue;
    }
    contents->keys.push_back(KeyOf(*entry));
    if (contents->last_mark) contents->noted_after_mark.push_back(entry->name);
  }
  return {};
}

std::string NoticeJournal::DamageIn(std::string_view bytes) {
  Contents contents;
  size_t taken = 0;
  bool room = false;
  return Read(bytes, &contents, &taken, &room);
}

NoticeJournal::~NoticeJournal() {
  if (file_) file_->Close();
}

uint64_t NoticeJournal::KeyOf(const JournalEntry& entry) {
  return uint64_t{entry.record} << 32 | platform::Crc32(entry.kind + " " + entry.name);
}

bool NoticeJournal::Contains(const JournalEntry& entry) const {
  return std::binary_search(earlier_.begin(), earlier_.end(), KeyOf(entry));
}

void NoticeJournal::OpenForAppending() {
  if (file_) return;
  if (!exists_) {
    file_ = platform::CreateOrStop(fs_, name_);
    exists_ = true;
    // A journal whose name a power loss could take back would let the next
    // run send every message of the night again.
    if (platform::DosError synced = fs_.SyncDirectory(name_); synced != platform::DosError::kNone)
      platform::RunTimeError(platform::DosErrorNumber(synced),
                             platform::ErrorPlace("syncing the directory of", name_));
    return;
  }
  file_ = platform::OpenOrStop(fs_, name_, platform::OpenAccess::kReadWrite);
  platform::SeekOrStop(*file_, whole_size_);
  platform::TruncateOrStop(*file_);
  room_end_ = whole_size_;
}

platform::DosError NoticeJournal::MakeRoomFor(const JournalEntry& entry) {
  OpenForAppending();
  // Room for the entry and for two marks: one before the first message, one
  // at a sync.
  const uint64_t needed = whole_size_ + unwritten_.size() + EncodeEntry(entry).size() + 2 * kMarkRoom;
  if (needed <= room_end_) return platform::DosError::kNone;
  static const std::string kRoom(kRoomBlock, '\0');
  platform::DosError failed = file_->Seek(room_end_);
  if (failed != platform::DosError::kNone) return failed;
  auto written = file_->Write(Span(kRoom));
  if (!written.ok()) return written.error;
  room_end_ += written.value;
  return written.value == kRoom.size() && needed <= room_end_ ? platform::DosError::kNone
                                                              : platform::DosError::kGeneralFailure;
}

platform::DosError NoticeJournal::Add(const JournalEntry& entry) { return Append(EncodeEntry(entry)); }

platform::DosError NoticeJournal::AddMark(const SentMark& mark) { return Append(EncodeMark(mark)); }

platform::DosError NoticeJournal::Append(const std::string& line) {
  OpenForAppending();
  unwritten_ += line;
  // Written at the end of the whole lines, over whatever part of a line an
  // earlier failed write may have left: the next line then ends it.
  platform::DosError failed = file_->Seek(whole_size_);
  if (failed != platform::DosError::kNone) return failed;
  auto written = file_->Write(Span(unwritten_));
  if (written.ok() && written.value == unwritten_.size()) {
    whole_size_ += unwritten_.size();
    room_end_ = std::max(room_end_, whole_size_);
    unwritten_.clear();
    return platform::DosError::kNone;
  }
  // What part of the line the write left ends at room or at the end of the
  // file, without its CR LF: the next run drops it, this run writes over it.
  if (written.ok()) room_end_ = std::max(room_end_, whole_size_ + written.value);
  return written.ok() ? platform::DosError::kGeneralFailure : written.error;
}

std::string NoticeJournal::Where() const {
  return platform::NameOnHost(fs_, name_);
}

platform::DosError NoticeJournal::Sync() {
  return file_ ? file_->Sync() : platform::DosError::kNone;
}

// A mark every this many entries keeps what a next run must hold of the
// entries behind the last mark small.
constexpr size_t kEntriesPerMark = 256;

void JournaledNotices::Note(const JournalEntry& entry) {
  platform::DosError failed = journal_.Add(entry);
  if (failed == platform::DosError::kNone) {
    if (++since_mark_ >= kEntriesPerMark) Mark();
    return;
  }
  log_.WriteFailure(std::string(log_lines::kJournalNotWritten) + journal_.name() + " " +
                    platform::DosErrorTag(failed) + std::string(log_lines::kForThe) + entry.kind +
                    std::string(log_lines::kOf) + entry.name +
                    std::string(log_lines::kJournalNotedLater));
}

// A mark that cannot be written is no loss: the next run looks behind an
// earlier one.
void JournaledNotices::Mark() {
  since_mark_ = 0;
  if (std::optional<SentMark> mark = sender_.MarkSent()) journal_.AddMark(*mark);
}

void JournaledNotices::RepairEarlierFaults() {
  sender_.RepairEarlierFaults();
  if (journal_.last_mark()) sender_.FindSentSince(*journal_.last_mark(), journal_.noted_after_mark());
}

NoticeOutcome JournaledNotices::SendUserNotice(const UserRecord& user,
                                               const PassContext& context) {
  std::string_view base = NoticeTemplateBaseName(context);
  if (base.ends_with('.')) base.remove_suffix(1);
  JournalEntry entry{context.RecordNumber, std::string(base), OneLine(user.Name())};
  if (!NotSentYet(entry, &user)) return NoticeOutcome::kSentEarlier;
  NoticeOutcome outcome = sender_.SendUserNotice(user, context);
  if (outcome == NoticeOutcome::kPosted) Note(entry);
  return outcome;
}

NoticeOutcome JournaledNotices::SendNewUserNetmail(const UserRecord& user,
                                                   const PassContext& context) {
  JournalEntry entry{context.RecordNumber, std::string(kNetmailKind), OneLine(user.Name())};
  if (!NotSentYet(entry, nullptr)) return NoticeOutcome::kSentEarlier;
  NoticeOutcome outcome = sender_.SendNewUserNetmail(user, context);
  if (outcome == NoticeOutcome::kPosted) {
    Note(entry);
    // A netmail is durable as soon as it has its number; its entry must
    // follow at once, or a power loss would leave every netmail since the
    // last sync to be sent again. The base goes first, as always.
    MakeNoticesDurable();
  }
  return outcome;
}

void JournaledNotices::MakeNoticesDurable() {
  sender_.MakeNoticesDurable();
  // The messages are durable up to here; so is the mark, with the journal.
  if (marked_) Mark();
  if (platform::DosError synced = journal_.Sync(); synced != platform::DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(synced),
                           platform::ErrorPlace("writing", journal_.name()));
}

bool JournaledNotices::NotSentYet(const JournalEntry& entry, const UserRecord* user) {
  auto sent_earlier = [&] {
    log_.WriteEvent(kEventMarker,
                    std::string(log_lines::kSentByEarlierRun) + entry.kind +
                        std::string(log_lines::kFor) + entry.name,
                    true);
    return false;
  };
  if (journal_.Contains(entry)) return sent_earlier();
  platform::DosError room = journal_.MakeRoomFor(entry);
  if (room == platform::DosError::kNone) {
    if (!marked_) {
      // Durable before the first message, as a power loss must not leave
      // messages of this night behind no mark at all.
      marked_ = true;
      Mark();
      if (platform::DosError synced = journal_.Sync(); synced != platform::DosError::kNone)
        platform::RunTimeError(platform::DosErrorNumber(synced),
                               platform::ErrorPlace("writing", journal_.name()));
    }
    // In the base behind the last mark without an entry: noted now, so a
    // run after this one knows it from the journal.
    if (user != nullptr && sender_.TakeSentNotice(*user)) {
      Note(entry);
      return sent_earlier();
    }
    return true;
  }
  const std::string where = journal_.Where();
  EarlyEnd end;
  end.exit_code = platform::kExitDiskFull;
  end.log_text = std::string(log_lines::kJournalFull) + where + " " + platform::DosErrorTag(room) +
                 std::string(log_lines::kForThe) + entry.kind + std::string(log_lines::kOf) +
                 entry.name + std::string(log_lines::kNotSentRunStopped);
  end.diagnostic = "disk full: no room in the notice journal " + where + " " +
                   platform::DosErrorTag(room) + " for the " + entry.kind + " of " + entry.name +
                   ", which was not sent; USERS.BBS and config.tlk left as they were";
  EndRunEarly(log_, end);
}

}  // namespace tk
