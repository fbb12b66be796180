#include "msgbase/message_base.h"

#include <algorithm>
#include <vector>

#include "log/number_text.h"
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
  }
  return {};
}

MessageBase::MessageBase(platform::FileSystem& fs, platform::Clock& clock)
    : fs_(fs), clock_(clock), alive_(std::make_shared<MessageBase*>(this)) {}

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
// what does not exist yet keeps whatever it has written meanwhile.
std::unique_ptr<File> MessageBase::OpenOrCreate(const std::string& dos_name) {
  for (;;) {
    auto opened = fs_.Open(dos_name, platform::OpenAccess::kReadWrite);
    if (opened.ok()) return std::move(opened.value);
    if (opened.error != DosError::kFileNotFound)
      platform::RunTimeError(DosErrorNumber(opened.error),
                             platform::ErrorPlace("opening", dos_name));
    auto created = fs_.CreateNew(dos_name);
    if (created.ok()) return std::move(created.value);
    if (created.error != DosError::kFileExists)
      platform::RunTimeError(DosErrorNumber(created.error),
                             platform::ErrorPlace("creating", dos_name));
  }
}

void MessageBase::OpenMessageBase(std::string_view directory) {
  if (!hook_installed_) InstallCloseOnExit();
  if (open_) return;
  std::string text = platform::CutText(directory);
  if (text.size() > 3 && text.back() != '\\') text += '\\';
  // Kept whole rather than cut to 80 characters: the unlock request must
  // land beside the files it is about, however long their directory is.
  directory_ = text;
  for (int slot = kInfo; slot < kFileCount; ++slot)
    files_[slot] = OpenOrCreate(text + std::string(kHudsonFileNames[slot]));
  if (RecordCount(kInfo, layout::kInfoRecordSize) == 0) {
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
  std::array<uint8_t, layout::kInfoRecordSize> bytes;
  platform::SeekOrStop(file, 0);
  platform::ReadOrStop(file, bytes);
  info_ = MsgInfoRecord::Decode(bytes);
}

void MessageBase::WriteInfo() { WriteRecord(kInfo, 0, info_.Encode()); }

PostOutcome MessageBase::PostMessage(MsgHdrRecord& header, const TextChain& chain) {
  ReadInfo();
  const platform::LocalDateTime now = clock_.Now();
  const uint8_t board = header.Board();
  if (board < layout::kFirstBoard || board > layout::kLastBoard)
    return PostOutcome::kBoardOutOfRange;
  if (info_.highest >= layout::kLastMessageNumber) return PostOutcome::kMessageNumbersExhausted;
  FileSizes sizes{};
  for (FileSlot slot : {kIndex, kHeader, kRecipients, kText})
    sizes[slot] = platform::SizeOrStop(FileAt(slot));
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
  WriteOrTakeBack(kText, first_block * layout::kTextBlockSize, blocks, sizes);
  const auto index = MsgIdxRecord{number, board}.Encode();
  WriteOrTakeBack(kIndex, record * index.size(), index, sizes);
  WriteOrTakeBack(kHeader, record * layout::kHeaderRecordSize, header.bytes(), sizes);
  const auto recipient = EncodeRecipientRecord(header.Recipient());
  WriteOrTakeBack(kRecipients, record * recipient.size(), recipient, sizes);

  CountNewMessage(number, board, record);
  WriteOrTakeBack(kInfo, 0, info_.Encode(), sizes);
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

void MessageBase::WriteOrTakeBack(FileSlot slot, uint64_t offset, std::span<const uint8_t> bytes,
                                  const FileSizes& sizes) {
  File& file = FileAt(slot);
  DosError error = file.Seek(offset);
  auto written = error == DosError::kNone ? file.Write(bytes) : platform::DosResult<size_t>{};
  if (error == DosError::kNone && written.ok() && written.value == bytes.size()) return;
  // A message that cannot be written whole (a full disk, a size limit) is
  // taken back before the stop: the files it grew are cut to their sizes
  // before it, so the base keeps no partial record, and no index, header or
  // recipient record without the rest of its message, which would shift
  // every later message for a writer that appends at the end of a file.
  for (FileSlot grown : {kText, kIndex, kHeader, kRecipients}) {
    File& other = FileAt(grown);
    if (other.Seek(sizes[grown]) == DosError::kNone) (void)other.Truncate();
  }
  if (error != DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(error),
                           platform::ErrorPlace("seeking in", file.DosName()));
  platform::RunTimeError(platform::kRuntimeWriteError,
                         platform::ErrorPlace("writing", file.DosName()));
}

}  // namespace tk
