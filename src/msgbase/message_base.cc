#include "msgbase/message_base.h"

#include "msgbase/message_base_reader.h"

#include <algorithm>
#include <vector>

#include "log/log_lines.h"
#include "log/number_text.h"
#include "msgbase/message_base_reader.h"
#include "platform/byte_cursor.h"
#include "platform/checked_io.h"
#include "platform/dos_text.h"
#include "platform/process_exit.h"

namespace tk {

using platform::DosError;
using platform::File;

namespace layout = hudson_layout;

// The Hudson message base: five headerless files of fixed-size records,
// integers little-endian, text = length byte + characters.
//
// MsgInfo.Bbs, record 0 only, 406 bytes
//   offset  size  field
//        0     2  lowest message number, u16
//        2     2  highest message number, u16
//        4     2  total number of messages, u16
//        6   400  active messages of boards 1..200, u16 each, board b at 4 + 2b
//   (the shared lock is byte 407, behind the record)
//
// MsgHdr.Bbs, 187 bytes per message
//        0     2  message number, u16
//        2     6  further fields (left as the caller set them: zero)
//        8     2  first text block in MsgTxt.Bbs, u16
//       10     2  number of text blocks, u16
//       12    12  further fields (zero)
//       24     1  message attribute bits
//       25     1  further attribute byte (zero)
//       26     1  board number, 1..200
//       27     6  posting time "HH:MM" (5)
//       33     9  posting date "MM-DD-YY" (8)
//       42    36  recipient (35)
//       78    36  sender (35)
//      114    73  subject (72)
//
// MsgIdx.Bbs, 3 bytes per message: message number u16, board u8.
// MsgToIdx.Bbs, 36 bytes per message: recipient (35), zeros behind it.
// MsgTxt.Bbs, 256-byte blocks: one text piece each (length byte + up to
//   255 characters, zeros behind them); a message's blocks are consecutive.
// Record n of MsgIdx, MsgHdr and MsgToIdx describe the same message.

MsgInfoRecord MsgInfoRecord::Decode(std::span<const uint8_t, layout::kInfoRecordSize> bytes) {
  platform::ByteReader reader(bytes);
  MsgInfoRecord info;
  reader.Seek(layout::kInfoLowest);
  info.lowest = reader.U16();
  reader.Seek(layout::kInfoHighest);
  info.highest = reader.U16();
  reader.Seek(layout::kInfoTotal);
  info.total = reader.U16();
  reader.Seek(layout::kInfoActiveBoard1);
  for (uint16_t& count : info.active) count = reader.U16();
  return info;
}

std::array<uint8_t, layout::kInfoRecordSize> MsgInfoRecord::Encode() const {
  std::array<uint8_t, layout::kInfoRecordSize> bytes{};
  platform::ByteWriter writer(bytes);
  writer.Seek(layout::kInfoLowest);
  writer.U16(lowest);
  writer.Seek(layout::kInfoHighest);
  writer.U16(highest);
  writer.Seek(layout::kInfoTotal);
  writer.U16(total);
  writer.Seek(layout::kInfoActiveBoard1);
  for (uint16_t count : active) writer.U16(count);
  return bytes;
}

MsgHdrRecord::MsgHdrRecord(std::span<const uint8_t, layout::kHeaderRecordSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

namespace {

uint16_t U16At(std::span<const uint8_t> bytes, size_t offset) {
  platform::ByteReader reader(bytes);
  reader.Seek(offset);
  return reader.U16();
}

void SetU16At(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
  platform::ByteWriter writer(bytes);
  writer.Seek(offset);
  writer.U16(value);
}

// A text field with the bytes behind its characters zeroed, so a record
// never carries what a longer earlier value left there.
void PutCleanText(std::span<uint8_t> bytes, size_t offset, size_t max_chars,
                  std::string_view text) {
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), max_chars + 1, uint8_t{0});
  platform::ByteWriter writer(bytes);
  writer.Seek(offset);
  writer.Text(text, max_chars);
}

std::string TextFrom(std::span<const uint8_t> bytes, size_t offset, size_t max_chars) {
  platform::ByteReader reader(bytes);
  reader.Seek(offset);
  return reader.Text(max_chars);
}

}  // namespace

uint16_t MsgHdrRecord::MessageNumber() const { return U16At(bytes_, layout::kHdrNumber); }
void MsgHdrRecord::SetMessageNumber(uint16_t number) {
  SetU16At(bytes_, layout::kHdrNumber, number);
}
uint16_t MsgHdrRecord::FirstTextBlock() const { return U16At(bytes_, layout::kHdrFirstBlock); }
void MsgHdrRecord::SetFirstTextBlock(uint16_t block) {
  SetU16At(bytes_, layout::kHdrFirstBlock, block);
}
uint16_t MsgHdrRecord::TextBlockCount() const { return U16At(bytes_, layout::kHdrBlockCount); }
void MsgHdrRecord::SetTextBlockCount(uint16_t count) {
  SetU16At(bytes_, layout::kHdrBlockCount, count);
}

std::string MsgHdrRecord::TextAt(size_t offset, size_t max_chars) const {
  return TextFrom(bytes_, offset, max_chars);
}

void MsgHdrRecord::SetTextAt(size_t offset, size_t max_chars, std::string_view text) {
  PutCleanText(bytes_, offset, max_chars, text);
}

std::string MsgHdrRecord::PostingTime() const {
  return TextAt(layout::kHdrTime, layout::kTimeChars);
}
void MsgHdrRecord::SetPostingTime(std::string_view hh_mm) {
  SetTextAt(layout::kHdrTime, layout::kTimeChars, hh_mm);
}
std::string MsgHdrRecord::PostingDate() const {
  return TextAt(layout::kHdrDate, layout::kDateChars);
}
void MsgHdrRecord::SetPostingDate(std::string_view mm_dd_yy) {
  SetTextAt(layout::kHdrDate, layout::kDateChars, mm_dd_yy);
}
std::string MsgHdrRecord::Recipient() const {
  return TextAt(layout::kHdrRecipient, layout::kNameChars);
}
void MsgHdrRecord::SetRecipient(std::string_view name) {
  SetTextAt(layout::kHdrRecipient, layout::kNameChars, name);
}
std::string MsgHdrRecord::Sender() const { return TextAt(layout::kHdrSender, layout::kNameChars); }
void MsgHdrRecord::SetSender(std::string_view name) {
  SetTextAt(layout::kHdrSender, layout::kNameChars, name);
}
std::string MsgHdrRecord::Subject() const {
  return TextAt(layout::kHdrSubject, layout::kSubjectChars);
}
void MsgHdrRecord::SetSubject(std::string_view subject) {
  SetTextAt(layout::kHdrSubject, layout::kSubjectChars, subject);
}

MsgIdxRecord MsgIdxRecord::Decode(std::span<const uint8_t, layout::kIndexRecordSize> bytes) {
  platform::ByteReader reader(bytes);
  MsgIdxRecord record;
  reader.Seek(layout::kIdxNumber);
  record.message_number = reader.U16();
  reader.Seek(layout::kIdxBoard);
  record.board = reader.U8();
  return record;
}

std::array<uint8_t, layout::kIndexRecordSize> MsgIdxRecord::Encode() const {
  std::array<uint8_t, layout::kIndexRecordSize> bytes{};
  platform::ByteWriter writer(bytes);
  writer.Seek(layout::kIdxNumber);
  writer.U16(message_number);
  writer.Seek(layout::kIdxBoard);
  writer.U8(board);
  return bytes;
}

std::array<uint8_t, layout::kRecipientRecordSize> EncodeRecipientRecord(
    std::string_view recipient) {
  std::array<uint8_t, layout::kRecipientRecordSize> bytes{};
  PutCleanText(bytes, 0, layout::kNameChars, recipient);
  return bytes;
}

std::string DecodeRecipientRecord(std::span<const uint8_t, layout::kRecipientRecordSize> bytes) {
  return TextFrom(bytes, 0, layout::kNameChars);
}

std::array<uint8_t, layout::kTextBlockSize> EncodeTextBlock(std::string_view piece) {
  std::array<uint8_t, layout::kTextBlockSize> bytes{};
  PutCleanText(bytes, 0, TextChain::kPieceSize, piece);
  return bytes;
}

std::string PostOutcomeReason(PostOutcome outcome, uint8_t board) {
  switch (outcome) {
    case PostOutcome::kPosted:
      return {};
    case PostOutcome::kBoardOutOfRange:
      return "message board " + std::to_string(board) + " is outside 1 to 200";
    case PostOutcome::kMessageNumbersExhausted:
      return "message base has used its last message number 65535";
    case PostOutcome::kTextBlocksExhausted:
      return "MsgTxt.Bbs has no room left below text block 65536";
    case PostOutcome::kBaseDamaged:
      return "the message base does not hold together (tlkutil msgbase shows where)";
  }
  return {};
}

MessageBase::MessageBase(platform::FileSystem& fs, platform::Clock& clock, ActivityLog* log)
    : fs_(fs), clock_(clock), log_(log), alive_(std::make_shared<MessageBase*>(this)) {}

MessageBase::~MessageBase() {
  alive_.reset();
  if (lock_held_ && files_[kInfo])
    files_[kInfo]->UnlockRange(layout::kLockOffset, layout::kLockLength);
}

void MessageBase::InstallCloseOnExit() {
  std::weak_ptr<MessageBase*> base = alive_;
  platform::InstallExitProcedure([base] {
    if (auto alive = base.lock()) (*alive)->CloseMessageBase();
  });
  hook_installed_ = true;
}

File& MessageBase::FileAt(FileSlot slot) {
  if (!files_[slot]) {
    std::string name = directory_ + std::string(kHudsonFileNames[slot]);
    platform::RunTimeError(platform::kRuntimeFileNotOpen, platform::ErrorPlace("using", name));
  }
  return *files_[slot];
}

// Another node may create the same file at the same moment; creating only
// what does not exist yet keeps whatever it has written meanwhile. A name
// that is there for a create but not for an open a few times over is no
// such race but a name that leads nowhere (a link to a missing file): it
// stops the run rather than keeping it asking for ever.
std::unique_ptr<File> MessageBase::OpenOrCreate(const std::string& dos_name) {
  constexpr int kTries = 4;
  DosError last = DosError::kFileExists;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    auto opened = fs_.Open(dos_name, platform::OpenAccess::kReadWrite);
    if (opened.ok()) return std::move(opened.value);
    if (opened.error != DosError::kFileNotFound)
      platform::RunTimeError(DosErrorNumber(opened.error),
                             platform::ErrorPlace("opening", dos_name));
    auto created = fs_.CreateNew(dos_name);
    if (created.ok()) return std::move(created.value);
    last = created.error;
    if (created.error != DosError::kFileExists) break;
  }
  platform::RunTimeError(DosErrorNumber(last), platform::ErrorPlace("creating", dos_name));
}

std::string MessageBaseFileDirectory(std::string_view directory) {
  std::string text = platform::CutText(directory);
  if (text.size() > 3 && text.back() != '\\') text += '\\';
  return text;
}

void MessageBase::OpenMessageBase(std::string_view directory) {
  if (!hook_installed_) InstallCloseOnExit();
  if (open_) return;
  std::string text = MessageBaseFileDirectory(directory);
  // Kept whole rather than cut to 80 characters: the unlock request must
  // land beside the files it is about, however long their directory is.
  directory_ = text;
  for (int slot = kInfo; slot < kFileCount; ++slot)
    files_[slot] = OpenOrCreate(text + std::string(kHudsonFileNames[slot]));
  info_written_on_open_ = RecordCount(kInfo, layout::kInfoRecordSize) == 0;
  if (info_written_on_open_) {
    info_ = MsgInfoRecord{};
    WriteInfo();
  } else {
    ReadInfo();
  }
  open_ = true;
}

void MessageBase::CloseMessageBase() {
  // Files opened by an open that stopped half way are closed as well.
  const bool any_file =
      std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f != nullptr; });
  if (!open_ && !any_file) return;
  UnlockMessageBase();
  // Each file leaves its slot before it is closed, so when a close fails and
  // the exit procedure closes the base again, it closes only the rest.
  for (auto& slot : files_) {
    std::unique_ptr<File> file = std::move(slot);
    if (file) platform::CloseOrStop(*file);
  }
  open_ = false;
  left_as_known_ = false;
}

void MessageBase::RepairMessageBase(std::string_view directory) {
  const std::string text = MessageBaseFileDirectory(directory);
  std::vector<std::string> missing;
  for (std::string_view name : kHudsonFileNames)
    if (!fs_.GetAttributes(text + std::string(name)).ok()) missing.emplace_back(name);
  if (missing.size() == kHudsonFileNames.size()) return;
  const bool was_open = open_;
  OpenMessageBase(directory);
  // A new base that a kill or a fault left half made is whole now: the
  // open made the missing files and gave MsgInfo.Bbs its first record.
  if (!was_open && log_ && (!missing.empty() || info_written_on_open_)) {
    std::string made;
    for (const std::string& name : missing) made += (made.empty() ? "" : ", ") + name;
    std::string repaired = !made.empty() ? "made the missing " + made : std::string();
    if (info_written_on_open_)
      repaired += std::string(repaired.empty() ? "" : "; ") + "gave an empty MsgInfo.Bbs its record";
    log_->WriteFailure(std::string(log_lines::kRepairedMessageBase) + directory_ + ": a new base "
                       "was left half made: " + repaired);
  }
  ReadInfo();
  FileSizes sizes = CurrentSizes();
  TailExamination tail = ExamineTail(sizes);
  if (!tail.damage.empty() || tail.repairs.empty()) return;
  DosError locked = files_[kInfo]->LockRange(layout::kLockOffset, layout::kLockLength);
  if (locked == DosError::kLockViolation) return;
  lock_held_ = locked == DosError::kNone;
  // Looked at again under the lock: another writer may have posted since.
  ReadInfo();
  sizes = CurrentSizes();
  tail = ExamineTail(sizes);
  if (tail.damage.empty() && !tail.repairs.empty()) RepairTail(tail, sizes);
  UnlockMessageBase();
}

std::optional<MessageBase::EndMark> MessageBase::End() {
  if (!open_) return std::nullopt;
  EndMark mark;
  mark.records = RecordCount(kIndex, layout::kIndexRecordSize);
  if (mark.records > 0) mark.last_number = ReadIndex(mark.records - 1).message_number;
  return mark;
}

std::optional<std::vector<std::string>> MessageBase::RecipientsSince(const EndMark& mark,
                                                                     std::string_view sender) {
  std::optional<EndMark> now = End();
  if (!now || now->records < mark.records) return std::nullopt;
  if (mark.records > 0 && ReadIndex(mark.records - 1).message_number != mark.last_number)
    return std::nullopt;
  // Compared as a header holds it: cut to its field.
  MsgHdrRecord stored;
  stored.SetSender(sender);
  const uint64_t headers = RecordCount(kHeader, layout::kHeaderRecordSize);
  std::vector<std::string> recipients;
  for (uint64_t record = mark.records; record < std::min(now->records, headers); ++record) {
    const MsgHdrRecord header = ReadHeader(record);
    if (header.Sender() == stored.Sender()) recipients.push_back(header.Recipient());
  }
  return recipients;
}

void MessageBase::SyncMessageBase() {
  if (!open_) return;
  // MsgInfo.Bbs counts what the others hold, so it is durable after them.
  for (FileSlot slot : {kHeader, kText, kRecipients, kIndex, kInfo}) {
    if (files_[slot] == nullptr) continue;
    if (DosError synced = files_[slot]->Sync(); synced != DosError::kNone)
      platform::RunTimeError(platform::DosErrorNumber(synced),
                             platform::ErrorPlace("writing", FileName(slot)));
  }
  if (DosError synced = fs_.SyncDirectory(FileName(kInfo)); synced != DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(synced),
                           platform::ErrorPlace("syncing the directory of", FileName(kInfo)));
}

void MessageBase::RequestRelease() {
  std::string name = directory_ + std::string(kUnlockRequestName);
  std::unique_ptr<File> request = platform::CreateOrStop(fs_, name);
  platform::CloseOrStop(*request);
}

bool MessageBase::LockMessageBase() {
  if (lock_held_) return true;
  // A base that is not open cannot be locked; like a system without locking
  // support, that is not this call's failure to report.
  if (!files_[kInfo]) return true;
  if (!WaitForLock()) return false;
  if (LookAtFiles()) return true;
  // Files this object keeps open may have been replaced since the last post
  // (a packer renames its new files over the old ones). Posting into the
  // old ones would lose the message, and their lock keeps nobody out: the
  // names are followed once more. Once is enough, as the files just opened
  // are those the names lead to.
  const std::string directory = directory_;
  CloseMessageBase();
  OpenMessageBase(directory);
  if (!WaitForLock()) return false;
  (void)LookAtFiles();
  return true;
}

bool MessageBase::LookAtFiles() {
  FileSizes sizes{};
  for (int slot = kInfo; slot < kFileCount; ++slot) {
    File& file = FileAt(static_cast<FileSlot>(slot));
    auto state = file.LookAtName();
    if (!state.ok())
      platform::RunTimeError(platform::DosErrorNumber(state.error),
                             platform::ErrorPlace("looking up", file.DosName()));
    if (!state.value.still_this_file) return false;
    sizes[slot] = state.value.size;
  }
  locked_sizes_ = sizes;
  return true;
}

bool MessageBase::WaitForLock() {
  const uint64_t start = clock_.BiosTicks();
  bool release_requested = false;
  DosError result;
  for (;;) {
    result = files_[kInfo]->LockRange(layout::kLockOffset, layout::kLockLength);
    if (result == DosError::kLockViolation && !release_requested) {
      RequestRelease();
      release_requested = true;
    }
    if (result != DosError::kLockViolation) break;
    const uint64_t now = clock_.BiosTicks();
    if (now >= start + layout::kLockWaitTicks || now < start) break;
    // One attempt per tick: the holder is usually a BBS node in an emulator
    // on the same machine, which a busy wait would slow down.
    clock_.SleepOneTick();
    // Nothing is written while waiting, so a stop can be obeyed here at once.
    platform::ActOnStopRequest();
  }
  if (result == DosError::kNone) lock_held_ = true;
  return result != DosError::kLockViolation;
}

void MessageBase::UnlockMessageBase() {
  locked_sizes_.reset();
  if (!lock_held_) return;
  if (files_[kInfo]) files_[kInfo]->UnlockRange(layout::kLockOffset, layout::kLockLength);
  lock_held_ = false;
}

void MessageBase::ClearMessageHeader(MsgHdrRecord& header) {
  std::fill(header.bytes().begin(), header.bytes().end(), uint8_t{0});
}

uint64_t MessageBase::RecordCount(FileSlot slot, size_t record_size) {
  return platform::SizeOrStop(FileAt(slot)) / record_size;
}

void MessageBase::WriteRecord(FileSlot slot, uint64_t record, std::span<const uint8_t> bytes) {
  File& file = FileAt(slot);
  platform::SeekOrStop(file, record * bytes.size());
  platform::WriteOrStop(file, bytes);
}

void MessageBase::ReadInfo() {
  File& file = FileAt(kInfo);
  platform::SeekOrStop(file, 0);
  platform::ReadOrStop(file, info_bytes_);
  info_ = MsgInfoRecord::Decode(info_bytes_);
}

void MessageBase::WriteInfo() {
  info_bytes_ = info_.Encode();
  WriteRecord(kInfo, 0, info_bytes_);
}

// How a post writes, and why in this order. The five writes of a message
// are:
//
//   1. its header, as record n of MsgHdr.Bbs, naming number H + 1 (H the
//      highest number MsgInfo.Bbs gives) and its first text block F, the
//      block count of MsgTxt.Bbs at the time;
//   2. its k text blocks at block F of MsgTxt.Bbs;
//   3. its recipient record, as record n of MsgToIdx.Bbs;
//   4. its index record, as record n of MsgIdx.Bbs;
//   5. the counters, record 0 of MsgInfo.Bbs.
//
// A writer that dies between two of them leaves the base as it was plus a
// tail that always begins with a header of number H + 1: one header more
// than index records (and maybe one recipient record more), or, cut after
// the index, a last index record whose number is above what MsgInfo.Bbs
// knows. Readers that go through MsgIdx.Bbs and MsgInfo.Bbs see the
// message only once everything it needs is there. The next post, under the
// lock, takes such a tail back (cutting the files to the message before it)
// or, cut after the index, counts the whole message in MsgInfo.Bbs, so that
// no number is handed out twice. A tail of any other shape is not this
// program's; the base is then left alone and nothing is posted into it.

std::string MessageBase::FileName(FileSlot slot) const {
  return directory_ + std::string(kHudsonFileNames[slot]);
}

MessageBase::FileSizes MessageBase::CurrentSizes() {
  FileSizes sizes{};
  for (FileSlot slot : {kIndex, kHeader, kRecipients, kText})
    sizes[slot] = platform::SizeOrStop(FileAt(slot));
  return sizes;
}

void MessageBase::ReadRecord(FileSlot slot, uint64_t record, std::span<uint8_t> into) {
  File& file = FileAt(slot);
  platform::SeekOrStop(file, record * into.size());
  platform::ReadOrStop(file, into);
}

MsgHdrRecord MessageBase::ReadHeader(uint64_t record) {
  std::array<uint8_t, layout::kHeaderRecordSize> bytes;
  ReadRecord(kHeader, record, bytes);
  return MsgHdrRecord(bytes);
}

MsgIdxRecord MessageBase::ReadIndex(uint64_t record) {
  std::array<uint8_t, layout::kIndexRecordSize> bytes;
  ReadRecord(kIndex, record, bytes);
  return MsgIdxRecord::Decode(bytes);
}

bool MessageBase::RecipientRecordIs(uint64_t record, const MsgHdrRecord& header) {
  std::array<uint8_t, layout::kRecipientRecordSize> bytes;
  ReadRecord(kRecipients, record, bytes);
  return bytes == EncodeRecipientRecord(header.Recipient());
}

namespace {

std::string Count(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A header as this program's post writes it: numbered, on a board MsgInfo
// counts, with at least one text block.
bool IsPostedHeader(const MsgHdrRecord& header, uint32_t number) {
  return header.MessageNumber() == number && header.Board() >= layout::kFirstBoard &&
         header.Board() <= layout::kLastBoard && header.TextBlockCount() > 0;
}

}  // namespace

MessageBase::TailExamination MessageBase::ExamineTail(const FileSizes& sizes) {
  TailExamination tail;
  tail.cut_to = sizes;
  const uint64_t index = sizes[kIndex] / layout::kIndexRecordSize;
  const uint64_t headers = sizes[kHeader] / layout::kHeaderRecordSize;
  const uint64_t recipients = sizes[kRecipients] / layout::kRecipientRecordSize;
  const uint64_t blocks = sizes[kText] / layout::kTextBlockSize;
  const uint64_t messages = std::min({index, headers, recipients});
  const uint32_t next_number = uint32_t{info_.highest} + 1;
  auto damaged = [&](std::string why) {
    tail.damage = "the message base in " + directory_ + " does not hold together: " + why +
                  " (tlkutil msgbase shows the whole base)";
    return tail;
  };

  // Whole records past the message count: only unfinished posts of this
  // program, whose headers (and perhaps recipient records) went out before
  // their index records, leave those: one cut short by a kill, or several
  // when a power loss kept the headers the night synced and not the index.
  if (index != messages || recipients > headers) {
    return damaged("MsgIdx.Bbs holds " + Count(index, "record", "records") + ", MsgHdr.Bbs " +
                   std::to_string(headers) + ", MsgToIdx.Bbs " + std::to_string(recipients));
  }
  if (headers > messages) {
    const MsgHdrRecord first = ReadHeader(messages);
    uint64_t text_end = first.FirstTextBlock();
    for (uint64_t record = messages; record < headers; ++record) {
      const MsgHdrRecord header = record == messages ? first : ReadHeader(record);
      const uint32_t number = next_number + static_cast<uint32_t>(record - messages);
      // Each post's text goes after the one before it, and out before its
      // recipient record.
      const bool in_line = header.FirstTextBlock() == text_end;
      text_end = uint64_t{header.FirstTextBlock()} + header.TextBlockCount();
      const bool text_whole = record >= recipients || sizes[kText] >= text_end * layout::kTextBlockSize;
      if (!IsPostedHeader(header, number) || !in_line || !text_whole ||
          (record < recipients && !RecipientRecordIs(record, header))) {
        return damaged("MsgHdr.Bbs record " + std::to_string(record) +
                       " has no index record and is not an unfinished message " +
                       std::to_string(number));
      }
    }
    if (sizes[kText] < uint64_t{first.FirstTextBlock()} * layout::kTextBlockSize ||
        sizes[kText] > text_end * layout::kTextBlockSize) {
      return damaged("MsgHdr.Bbs record " + std::to_string(messages) +
                     " has no index record and is not an unfinished message " +
                     std::to_string(next_number));
    }
    tail.cut_to[kIndex] = messages * layout::kIndexRecordSize;
    tail.cut_to[kHeader] = messages * layout::kHeaderRecordSize;
    tail.cut_to[kRecipients] = messages * layout::kRecipientRecordSize;
    tail.cut_to[kText] = uint64_t{first.FirstTextBlock()} * layout::kTextBlockSize;
    const uint64_t last = next_number + (headers - messages) - 1;
    tail.repairs.push_back(headers - messages == 1
                               ? "took back message " + std::to_string(next_number) +
                                     ", which was not written whole"
                               : "took back messages " + std::to_string(next_number) + " to " +
                                     std::to_string(last) + ", which were not written whole");
    return tail;
  }

  // The counts agree. What lies behind the last whole record of a file is
  // part of a record nobody finished and nobody can read.
  for (FileSlot slot : {kIndex, kHeader, kRecipients}) {
    const size_t size = kHudsonRecordSizes[slot];
    tail.cut_to[slot] = messages * size;
    if (sizes[slot] != tail.cut_to[slot]) {
      tail.repairs.push_back("cut " + Count(sizes[slot] - tail.cut_to[slot], "byte", "bytes") +
                             " of an unfinished record from " +
                             std::string(kHudsonFileNames[slot]));
    }
  }
  std::optional<MsgHdrRecord> last;
  if (messages > 0) last = ReadHeader(messages - 1);
  // A text file cut short by hand or by a failing disk: the next message's
  // text would go where the last message believes its own is.
  if (last && uint64_t{last->FirstTextBlock()} + last->TextBlockCount() > blocks)
    return damaged("MsgTxt.Bbs ends inside the text of message " +
                   std::to_string(last->MessageNumber()));
  if (sizes[kText] % layout::kTextBlockSize != 0) {
    tail.cut_to[kText] = blocks * layout::kTextBlockSize;
    tail.repairs.push_back("cut " +
                           Count(sizes[kText] - tail.cut_to[kText], "byte", "bytes") +
                           " of an unfinished text block from MsgTxt.Bbs");
  }
  if (!last) return tail;

  // Cut after their index records, the last messages are whole but
  // MsgInfo.Bbs does not count them yet (one after a kill, several after a
  // power loss that kept the index the night synced and not MsgInfo.Bbs);
  // a new message would get their numbers.
  uint64_t uncounted = 0;
  while (uncounted < messages) {
    const MsgIdxRecord index_record = ReadIndex(messages - 1 - uncounted);
    if (index_record.message_number == layout::kIdxDeletedNumber ||
        index_record.message_number <= info_.highest)
      break;
    ++uncounted;
  }
  for (uint64_t record = messages - uncounted; record < messages; ++record) {
    const uint32_t number = next_number + static_cast<uint32_t>(record - (messages - uncounted));
    const MsgIdxRecord index_record = ReadIndex(record);
    const MsgHdrRecord header = record == messages - 1 ? *last : ReadHeader(record);
    const bool whole = number <= layout::kLastMessageNumber &&
                       index_record.message_number == number && IsPostedHeader(header, number) &&
                       index_record.board == header.Board() &&
                       uint64_t{header.FirstTextBlock()} + header.TextBlockCount() <= blocks &&
                       RecipientRecordIs(record, header);
    if (!whole) {
      return damaged("message " + std::to_string(number) +
                     " of the index is not counted in MsgInfo.Bbs and is not whole");
    }
    tail.missed.push_back({header, record});
  }
  if (uncounted == 1) {
    tail.repairs.push_back("counted message " + std::to_string(next_number) +
                           ", which MsgInfo.Bbs missed");
  } else if (uncounted > 1) {
    tail.repairs.push_back("counted messages " + std::to_string(next_number) + " to " +
                           std::to_string(next_number + uncounted - 1) +
                           ", which MsgInfo.Bbs missed");
  }
  // MsgInfo.Bbs counting more than the base holds (a write of it cut short
  // by a failing disk): the counts are taken from the headers again.
  if (uncounted == 0 && info_.total > messages) tail.recount = true;
  if (tail.recount)
    tail.repairs.push_back("counted the messages again, as MsgInfo.Bbs gave " +
                           Count(info_.total, "message", "messages") + " and the base holds " +
                           std::to_string(messages) + " records");
  return tail;
}

void MessageBase::RepairTail(const TailExamination& tail, FileSizes& sizes) {
  // The files are cut in the reverse order of a post's writes, so a repair
  // that is itself cut short leaves a tail the next one still knows: the
  // header that names the unfinished message goes last.
  for (FileSlot slot : {kIndex, kRecipients, kText, kHeader}) {
    if (tail.cut_to[slot] >= sizes[slot]) continue;
    File& file = FileAt(slot);
    platform::SeekOrStop(file, tail.cut_to[slot]);
    platform::TruncateOrStop(file);
    sizes[slot] = tail.cut_to[slot];
  }
  if (!tail.missed.empty() || tail.recount) {
    const auto before = info_bytes_;
    for (const auto& [header, record] : tail.missed)
      CountNewMessage(header.MessageNumber(), header.Board(), record);
    if (tail.recount) CountFromHeaders(sizes[kHeader] / layout::kHeaderRecordSize);
    WriteInfoOrTakeBack(before, nullptr);
  }
  if (log_) {
    std::string text(log_lines::kRepairedMessageBase);
    text += directory_ + ": ";
    for (size_t i = 0; i < tail.repairs.size(); ++i) text += (i ? "; " : "") + tail.repairs[i];
    log_->WriteFailure(text);
  }
}

PostOutcome MessageBase::PostMessage(MsgHdrRecord& header, const TextChain& chain) {
  damage_.clear();
  ReadInfo();
  const platform::LocalDateTime now = clock_.Now();
  const uint8_t board = header.Board();
  if (board < layout::kFirstBoard || board > layout::kLastBoard)
    return PostOutcome::kBoardOutOfRange;

  FileSizes sizes = locked_sizes_ ? *locked_sizes_ : CurrentSizes();
  locked_sizes_.reset();
  // A base exactly as this program's last post left it needs no look at its
  // tail; other writers change MsgInfo.Bbs or a file's size.
  if (!left_as_known_ || sizes != known_sizes_ || info_bytes_ != known_info_) {
    TailExamination tail = ExamineTail(sizes);
    if (!tail.damage.empty()) {
      damage_ = std::move(tail.damage);
      return PostOutcome::kBaseDamaged;
    }
    if (!tail.repairs.empty()) RepairTail(tail, sizes);
  }

  if (info_.highest >= layout::kLastMessageNumber) return PostOutcome::kMessageNumbersExhausted;
  const uint64_t record = sizes[kIndex] / layout::kIndexRecordSize;
  const uint64_t first_block = sizes[kText] / layout::kTextBlockSize;
  const std::vector<std::string>& pieces = chain.pieces();
  if (first_block + pieces.size() > uint64_t{layout::kLastTextBlock} + 1)
    return PostOutcome::kTextBlocksExhausted;

  const auto number = static_cast<uint16_t>(info_.highest + 1);
  header.SetMessageNumber(number);
  header.SetFirstTextBlock(static_cast<uint16_t>(first_block));
  header.SetTextBlockCount(static_cast<uint16_t>(pieces.size()));
  header.SetPostingDate(TwoDigitText(now.month) + "-" + TwoDigitText(now.day) + "-" +
                        TwoDigitYearText(now.year));
  header.SetPostingTime(TwoDigitText(now.hour) + ":" + TwoDigitText(now.minute));

  // All blocks go in one write: the text is one piece of the file, and the
  // cost of a notice does not grow with its length.
  std::vector<uint8_t> blocks;
  blocks.reserve(pieces.size() * layout::kTextBlockSize);
  for (const std::string& piece : pieces) {
    auto block = EncodeTextBlock(piece);
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  const auto recipient = EncodeRecipientRecord(header.Recipient());
  const auto index = MsgIdxRecord{number, board}.Encode();
  left_as_known_ = false;
  WriteOrTakeBack(kHeader, record * layout::kHeaderRecordSize, header.bytes(), sizes);
  WriteOrTakeBack(kText, first_block * layout::kTextBlockSize, blocks, sizes);
  WriteOrTakeBack(kRecipients, record * recipient.size(), recipient, sizes);
  WriteOrTakeBack(kIndex, record * index.size(), index, sizes);

  const auto info_before = info_bytes_;
  CountNewMessage(number, board, record);
  WriteInfoOrTakeBack(info_before, &sizes);

  known_sizes_ = sizes;
  known_sizes_[kHeader] = (record + 1) * layout::kHeaderRecordSize;
  known_sizes_[kText] = (first_block + pieces.size()) * layout::kTextBlockSize;
  known_sizes_[kRecipients] = (record + 1) * layout::kRecipientRecordSize;
  known_sizes_[kIndex] = (record + 1) * layout::kIndexRecordSize;
  known_info_ = info_bytes_;
  left_as_known_ = true;
  return PostOutcome::kPosted;
}

uint16_t MessageBase::LowestIndexedNumber(uint64_t records, uint16_t fallback) {
  std::vector<uint8_t> bytes(records * layout::kIndexRecordSize);
  File& file = FileAt(kIndex);
  platform::SeekOrStop(file, 0);
  platform::ReadOrStop(file, bytes);
  uint16_t lowest = fallback;
  std::span<const uint8_t> all(bytes);
  for (size_t at = 0; at < bytes.size(); at += layout::kIndexRecordSize) {
    const MsgIdxRecord index =
        MsgIdxRecord::Decode(all.subspan(at).first<layout::kIndexRecordSize>());
    if (index.message_number == 0 || index.message_number == layout::kIdxDeletedNumber) continue;
    lowest = std::min(lowest, index.message_number);
  }
  return lowest;
}

void MessageBase::CountFromHeaders(uint64_t records) {
  info_.total = 0;
  info_.active.fill(0);
  info_.lowest = 0;
  info_.highest = 0;
  for (uint64_t record = 0; record < records; ++record) {
    const MsgHdrRecord header = ReadHeader(record);
    // A deleted message keeps its number taken.
    info_.highest = std::max(info_.highest, header.MessageNumber());
    if ((header.Attribute() & kMsgAttrDeleted) != 0) continue;
    ++info_.total;
    if (info_.lowest == 0 || header.MessageNumber() < info_.lowest)
      info_.lowest = header.MessageNumber();
    if (header.Board() >= layout::kFirstBoard && header.Board() <= layout::kLastBoard)
      ++info_.active[header.Board() - 1];
  }
}

void MessageBase::CountNewMessage(uint16_t number, uint8_t board, uint64_t records_before) {
  const bool was_empty = info_.total == 0;
  ++info_.active[board - 1];
  ++info_.total;
  info_.highest = number;
  // Another program may have posted into an empty base and left the lowest
  // number at 0; its messages are older than this one, so the index, not the
  // new number, tells which is the lowest.
  if (was_empty) {
    info_.lowest = number;
  } else if (info_.lowest == 0) {
    info_.lowest = LowestIndexedNumber(records_before, number);
  }
}

bool MessageBase::WriteAt(FileSlot slot, uint64_t offset, std::span<const uint8_t> bytes,
                          DosError& seek_error) {
  File& file = FileAt(slot);
  seek_error = file.Seek(offset);
  if (seek_error != DosError::kNone) return false;
  auto written = file.Write(bytes);
  return written.ok() && written.value == bytes.size();
}

void MessageBase::TakeBack(const FileSizes& sizes) {
  // A message that cannot be written whole (a full disk, a size limit) is
  // taken back before the stop: the files it grew are cut to their sizes
  // before it, in the reverse order of the writes, so the base keeps no
  // partial record, and no header, text or recipient record without the
  // rest of its message, which would shift every later message for a writer
  // that appends at the end of a file.
  for (FileSlot grown : {kIndex, kRecipients, kText, kHeader}) {
    File& file = FileAt(grown);
    if (file.Seek(sizes[grown]) == DosError::kNone) (void)file.Truncate();
  }
}

[[noreturn]] void MessageBase::StopAfterFailedWrite(FileSlot slot, DosError seek_error) {
  if (seek_error != DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(seek_error),
                           platform::ErrorPlace("seeking in", FileAt(slot).DosName()));
  platform::RunTimeError(platform::kRuntimeWriteError,
                         platform::ErrorPlace("writing", FileAt(slot).DosName()));
}

void MessageBase::WriteOrTakeBack(FileSlot slot, uint64_t offset, std::span<const uint8_t> bytes,
                                  const FileSizes& sizes) {
  DosError seek_error;
  if (WriteAt(slot, offset, bytes, seek_error)) return;
  TakeBack(sizes);
  StopAfterFailedWrite(slot, seek_error);
}

void MessageBase::WriteInfoOrTakeBack(const std::array<uint8_t, layout::kInfoRecordSize>& before,
                                      const FileSizes* sizes) {
  DosError seek_error;
  const auto counters = info_.Encode();
  if (WriteAt(kInfo, 0, counters, seek_error)) {
    info_bytes_ = counters;
    return;
  }
  // Part of the new counters may have reached the file: the old ones go
  // back first, then the message they would have counted.
  DosError ignored;
  (void)WriteAt(kInfo, 0, before, ignored);
  info_ = MsgInfoRecord::Decode(before);
  info_bytes_ = before;
  if (sizes) TakeBack(*sizes);
  StopAfterFailedWrite(kInfo, seek_error);
}

}  // namespace tk
