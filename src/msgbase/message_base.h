#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/night_files.h"
#include "log/activity_log.h"
#include "msgbase/text_chain.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace tk {

/// Sizes, offsets and limits of the five files of a Hudson message base.
namespace hudson_layout {
inline constexpr size_t kInfoRecordSize = 406;      // MsgInfo.Bbs, record 0 only
inline constexpr size_t kIndexRecordSize = 3;       // MsgIdx.Bbs
inline constexpr size_t kHeaderRecordSize = 187;    // MsgHdr.Bbs
inline constexpr size_t kRecipientRecordSize = 36;  // MsgToIdx.Bbs
inline constexpr size_t kTextBlockSize = 256;       // MsgTxt.Bbs

// MsgInfoRecord
inline constexpr size_t kInfoLowest = 0;        // u16
inline constexpr size_t kInfoHighest = 2;       // u16
inline constexpr size_t kInfoTotal = 4;         // u16
inline constexpr size_t kInfoActiveBoard1 = 6;  // 200 x u16, board b at 4 + 2b

// MsgHdrRecord
inline constexpr size_t kHdrNumber = 0;    // u16
inline constexpr size_t kHdrFurther1 = 2;  // 6 bytes the caller leaves zero
inline constexpr size_t kHdrFurther1Size = 6;
inline constexpr size_t kHdrFirstBlock = 8;   // u16
inline constexpr size_t kHdrBlockCount = 10;  // u16
inline constexpr size_t kHdrFurther2 = 12;    // 12 bytes the caller leaves zero
inline constexpr size_t kHdrFurther2Size = 12;
inline constexpr size_t kHdrAttribute = 24;         // u8
inline constexpr size_t kHdrFurtherAttribute = 25;  // u8
inline constexpr size_t kHdrBoard = 26;             // u8, 1..200
inline constexpr size_t kHdrTime = 27;              // text 5, "HH:MM"
inline constexpr size_t kHdrDate = 33;              // text 8, "MM-DD-YY"
inline constexpr size_t kHdrRecipient = 42;         // text 35
inline constexpr size_t kHdrSender = 78;            // text 35
inline constexpr size_t kHdrSubject = 114;          // text 72

inline constexpr size_t kTimeChars = 5;
inline constexpr size_t kDateChars = 8;
inline constexpr size_t kNameChars = 35;
inline constexpr size_t kSubjectChars = 72;

// Index record: message number (u16), board (u8).
inline constexpr size_t kIdxNumber = 0;
inline constexpr size_t kIdxBoard = 2;
/// The number an index record of a deleted message carries.
inline constexpr uint16_t kIdxDeletedNumber = 0xFFFF;

/// Boards that MsgInfoRecord keeps an active count for.
inline constexpr int kFirstBoard = 1;
inline constexpr int kLastBoard = 200;
/// The last message number and the last text block a 16-bit field can hold.
inline constexpr uint32_t kLastMessageNumber = 65535;
inline constexpr uint32_t kLastTextBlock = 65535;

/// The byte that every writer of the base locks while it posts.
inline constexpr uint64_t kLockOffset = 407;
inline constexpr uint64_t kLockLength = 1;
/// Timer ticks a writer keeps trying for the lock (about 15 seconds).
inline constexpr uint32_t kLockWaitTicks = 273;
}  // namespace hudson_layout

/// File names of the base, in the order they are opened and closed.
inline constexpr std::array<std::string_view, 5> kHudsonFileNames = night_files::kHudsonFiles;
/// Record sizes of the files, indexed like `kHudsonFileNames`.
inline constexpr std::array<size_t, 5> kHudsonRecordSizes = {
    hudson_layout::kInfoRecordSize, hudson_layout::kIndexRecordSize,
    hudson_layout::kHeaderRecordSize, hudson_layout::kRecipientRecordSize,
    hudson_layout::kTextBlockSize};
/// The empty file that asks the holder of the lock to release the base.
inline constexpr std::string_view kUnlockRequestName = night_files::kUnlockRequest;

/// The text the five file names are put behind: `directory` cut to 255
/// characters, with "\" behind a text longer than 3 characters that lacks
/// it ("C:" stays "C:", "C:\MSGS" gives "C:\MSGS\").
std::string MessageBaseFileDirectory(std::string_view directory);

/// Record 0 of MsgInfo.Bbs: the base's counters.
struct MsgInfoRecord {
  uint16_t lowest = 0;
  uint16_t highest = 0;
  uint16_t total = 0;
  /// Active messages of board b (1..200) at index b - 1.
  std::array<uint16_t, hudson_layout::kLastBoard> active{};

  /// Decodes the 406 bytes of the record.
  static MsgInfoRecord Decode(std::span<const uint8_t, hudson_layout::kInfoRecordSize> bytes);
  std::array<uint8_t, hudson_layout::kInfoRecordSize> Encode() const;
};

/// One 187-byte record of MsgHdr.Bbs, kept as its bytes so that fields this
/// program does not set pass through as they were. Text setters cut to the
/// field's size and zero the bytes behind the characters.
class MsgHdrRecord {
 public:
  MsgHdrRecord() { bytes_.fill(0); }
  explicit MsgHdrRecord(std::span<const uint8_t, hudson_layout::kHeaderRecordSize> bytes);

  std::span<uint8_t, hudson_layout::kHeaderRecordSize> bytes() { return bytes_; }
  std::span<const uint8_t, hudson_layout::kHeaderRecordSize> bytes() const { return bytes_; }

  uint16_t MessageNumber() const;
  void SetMessageNumber(uint16_t number);
  uint16_t FirstTextBlock() const;
  void SetFirstTextBlock(uint16_t block);
  uint16_t TextBlockCount() const;
  void SetTextBlockCount(uint16_t count);
  uint8_t Attribute() const { return bytes_[hudson_layout::kHdrAttribute]; }
  void SetAttribute(uint8_t bits) { bytes_[hudson_layout::kHdrAttribute] = bits; }
  uint8_t Board() const { return bytes_[hudson_layout::kHdrBoard]; }
  void SetBoard(uint8_t board) { bytes_[hudson_layout::kHdrBoard] = board; }
  std::string PostingTime() const;
  void SetPostingTime(std::string_view hh_mm);
  std::string PostingDate() const;
  void SetPostingDate(std::string_view mm_dd_yy);
  std::string Recipient() const;
  void SetRecipient(std::string_view name);
  std::string Sender() const;
  void SetSender(std::string_view name);
  std::string Subject() const;
  void SetSubject(std::string_view subject);

 private:
  std::string TextAt(size_t offset, size_t max_chars) const;
  void SetTextAt(size_t offset, size_t max_chars, std::string_view text);

  std::array<uint8_t, hudson_layout::kHeaderRecordSize> bytes_;
};

/// One 3-byte record of MsgIdx.Bbs.
struct MsgIdxRecord {
  uint16_t message_number = 0;
  uint8_t board = 0;

  static MsgIdxRecord Decode(std::span<const uint8_t, hudson_layout::kIndexRecordSize> bytes);
  std::array<uint8_t, hudson_layout::kIndexRecordSize> Encode() const;
};

/// The 36-byte record of MsgToIdx.Bbs for `recipient`: the name (cut to 35
/// characters) as a length-prefixed text, every byte behind it zero.
std::array<uint8_t, hudson_layout::kRecipientRecordSize> EncodeRecipientRecord(
    std::string_view recipient);
/// The name held by a MsgToIdx.Bbs record.
std::string DecodeRecipientRecord(
    std::span<const uint8_t, hudson_layout::kRecipientRecordSize> bytes);

/// The 256-byte MsgTxt.Bbs block of one piece (at most 255 characters): the
/// length byte, the characters, zeros behind them.
std::array<uint8_t, hudson_layout::kTextBlockSize> EncodeTextBlock(std::string_view piece);

/// What became of a message handed to `MessageBase::PostMessage`.
enum class PostOutcome {
  kPosted,                   ///< written to all five files
  kBoardOutOfRange,          ///< the header's board is not 1..200; nothing written
  kMessageNumbersExhausted,  ///< the base's highest number is 65,535; nothing written
  kTextBlocksExhausted,      ///< the text would reach past block 65,535; nothing written
  /// the files do not hold together at their end in a way this program's
  /// own posting leaves; nothing written (`MessageBase::damage()` says how)
  kBaseDamaged,
};

/// Why a message was not posted, for the "! " log line that names the user:
/// "message board 0 is outside 1 to 200" and so on. `board` is the header's
/// board number. Empty for `kPosted`; for `kBaseDamaged` a general text,
/// where `MessageBase::damage()` gives the particulars.
std::string PostOutcomeReason(PostOutcome outcome, uint8_t board);

/// The shared Hudson message base of one run: opens and closes its five
/// files, takes and releases the lock that every writer of the base shares,
/// and appends one message at a time.
///
/// Failures of the files that are not handled below stop the program with
/// the run-time error report (its number is the exit code). The first
/// `OpenMessageBase` installs an exit procedure that closes the base (and so
/// releases the lock) on every way out of the program; it does nothing once
/// this object is gone.
class MessageBase {
 public:
  /// `log`, when given, gets one "! " line for each repair of the base.
  MessageBase(platform::FileSystem& fs, platform::Clock& clock, ActivityLog* log = nullptr);
  /// Releases a lock still held and drops the files without the run-time
  /// check; an orderly end goes through `CloseMessageBase`.
  ~MessageBase();
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  /// Opens the five files in `directory` (cut to 255 characters; "\" is put
  /// behind a text longer than 3 characters that lacks it, so "C:" gives
  /// "C:MsgInfo.Bbs"), creating each one that is missing, and reads the
  /// counters; an empty MsgInfo.Bbs gets a record of 406 zero bytes. Does
  /// nothing while the base is open, whatever the directory.
  void OpenMessageBase(std::string_view directory);

  /// Releases the lock if it is held and closes the five files (also those
  /// an open that stopped half way had opened). Does nothing when the base
  /// is closed.
  void CloseMessageBase();

  /// True when the base may be written. Tries for the lock once per timer
  /// tick, sleeping in between, until it is granted or 273 ticks have passed
  /// (or the tick count restarted at midnight); a stop request during the
  /// wait ends the program at once. At the first lock violation it creates the
  /// empty file "MbUnLock.Now" in the base directory, replacing one that is
  /// there. False when another program held the lock throughout; nothing
  /// was changed then. True at once when the lock is already held. When the
  /// system refuses to lock with another error (no locking support), the
  /// result is true and no lock is held, so no unlock will be asked for;
  /// the same holds for a base that is not open (its posting then stops
  /// with run-time error 103).
  ///
  /// The files may stay open from one post to the next. Once the lock is
  /// granted, each file's name is looked at: when another program has put
  /// a new file under one of them meanwhile (a packer), the base is closed,
  /// opened again and locked anew, as the lock of a file nobody else opens
  /// any more keeps nobody out.
  bool LockMessageBase();

  /// Releases the lock if it is held; the system's answer is ignored.
  void UnlockMessageBase();

  /// The run's first look at the base in `directory`, whether it posts
  /// tonight or not, so that what a fault left is not left for nights with
  /// nothing to post. A base of which some of the five files exist is opened
  /// (the missing ones made, an empty MsgInfo.Bbs given its record); when
  /// its tail is not as posts leave it, it is locked (one try, no wait) and
  /// repaired as a post would, with the log line. A base another program
  /// holds locked is left for the first post, as is damage of another shape;
  /// a directory with none of the files is left for the first post to make.
  void RepairMessageBase(std::string_view directory);

  /// Where the base ends now: the number of index records and the number
  /// of the last one (0 for none); nullopt while the base is closed. Kept
  /// with a record of what was posted up to here, it lets a later run find
  /// what was posted after it (`RecipientsSince`).
  struct EndMark {
    uint64_t records = 0;
    uint16_t last_number = 0;
  };
  std::optional<EndMark> End();
  /// The recipients of the messages from `sender` behind `mark`, in order,
  /// those marked deleted too; nullopt when the base is closed or no longer
  /// ends as it did at `mark` there (another program packed or renumbered
  /// it): what lies behind the mark is then unknown.
  std::optional<std::vector<std::string>> RecipientsSince(const EndMark& mark,
                                                          std::string_view sender);

  /// Makes what the posts wrote durable: the five files in the order a post
  /// writes them, MsgInfo.Bbs last, then their directory (which may have
  /// got them new). Until then a power loss may take back any of the night's
  /// messages. Nothing while the base is closed; a failure stops the
  /// program with the run-time error.
  void SyncMessageBase();

  /// Sets all 187 bytes of `header` to zero.
  static void ClearMessageHeader(MsgHdrRecord& header);

  /// Appends the message: re-reads the counters, then writes the header at
  /// the record number MsgIdx.Bbs counts now, the chain's pieces as
  /// consecutive blocks at the end of MsgTxt.Bbs, the recipient and index
  /// records, and last the counters (board's active count, total, highest;
  /// the lowest becomes the new number in an empty base, and the lowest live
  /// number of the index when it was 0 in a base that holds messages). On
  /// `kPosted` `header` holds the new message number, text block fields and
  /// posting time "HH:MM" and date "MM-DD-YY". Any other outcome writes
  /// nothing and leaves `header` as it was. The chain is not changed. Call
  /// it under the lock.
  ///
  /// Before it appends, it looks at the end of the files unless they are
  /// as its own last post left them. A post of this program that was cut
  /// short (a killed run) is taken back, or counted when only the counters
  /// were missing; parts of records behind the last whole one are cut; the
  /// log gets one "! " line naming what was repaired. A tail of any other
  /// shape gives `kBaseDamaged`.
  ///
  /// A write that fails or comes up short first takes the message back
  /// (the old counters are written again, the other four files cut to their
  /// sizes before the message), then stops with the run-time error (101 for
  /// the write). Failing reads and cuts stop with theirs.
  [[nodiscard]] PostOutcome PostMessage(MsgHdrRecord& header, const TextChain& chain);

  bool is_open() const { return open_; }
  bool lock_held() const { return lock_held_; }
  /// The directory text the files are opened in ("C:\MSGS\"); empty before
  /// the first open.
  const std::string& directory() const { return directory_; }
  /// The counters as last read or written.
  const MsgInfoRecord& info() const { return info_; }
  /// What does not hold together, after a post that gave `kBaseDamaged`: a
  /// sentence that names the directory and the files; empty otherwise.
  const std::string& damage() const { return damage_; }

 private:
  enum FileSlot { kInfo, kIndex, kHeader, kRecipients, kText, kFileCount };

  void InstallCloseOnExit();
  std::unique_ptr<platform::File> OpenOrCreate(const std::string& dos_name);
  void ReadInfo();
  void WriteInfo();
  void RequestRelease();
  platform::File& FileAt(FileSlot slot);
  uint64_t RecordCount(FileSlot slot, size_t record_size);
  void WriteRecord(FileSlot slot, uint64_t record, std::span<const uint8_t> bytes);
  /// The lowest number of the first `records` index records that is neither
  /// 0 nor a deleted message's, or `fallback` when it is lower or none is.
  uint16_t LowestIndexedNumber(uint64_t records, uint16_t fallback);
  /// Counts message `number` on `board` in `info_`, `records_before` index
  /// records ahead of it.
  void CountNewMessage(uint16_t number, uint8_t board, uint64_t records_before);
  /// Sets the counts, the lowest and the highest number of MsgInfo.Bbs from
  /// the first `records` headers, those marked deleted left out (but for
  /// the highest number, which a deleted message keeps taken).
  void CountFromHeaders(uint64_t records);
  using FileSizes = std::array<uint64_t, kFileCount>;
  /// What the end of the files holds before a post.
  struct TailExamination {
    std::string damage;              ///< not empty: not this program's tail
    std::vector<std::string> repairs;  ///< what to repair, for the log line
    FileSizes cut_to{};              ///< sizes to cut the four growing files to
    /// Whole last messages MsgInfo.Bbs missed, with their records.
    std::vector<std::pair<MsgHdrRecord, uint64_t>> missed;
    /// MsgInfo.Bbs counts more than the base holds: count again.
    bool recount = false;
  };
  std::string FileName(FileSlot slot) const;
  FileSizes CurrentSizes();
  void ReadRecord(FileSlot slot, uint64_t record, std::span<uint8_t> into);
  MsgHdrRecord ReadHeader(uint64_t record);
  MsgIdxRecord ReadIndex(uint64_t record);
  bool RecipientRecordIs(uint64_t record, const MsgHdrRecord& header);
  TailExamination ExamineTail(const FileSizes& sizes);
  /// Cuts the files as `tail` says (`sizes` follows), counts a missed
  /// message and logs the repair.
  void RepairTail(const TailExamination& tail, FileSizes& sizes);
  bool WriteAt(FileSlot slot, uint64_t offset, std::span<const uint8_t> bytes,
               platform::DosError& seek_error);
  void TakeBack(const FileSizes& sizes);
  /// The lock wait of `LockMessageBase`.
  bool WaitForLock();
  /// True when every file's name still leads to the open file; their sizes
  /// are kept for the post under this lock.
  bool LookAtFiles();
  [[noreturn]] void StopAfterFailedWrite(FileSlot slot, platform::DosError seek_error);
  /// Writes `bytes` at `offset`; when that fails or comes up short, cuts the
  /// four growing files back to `sizes` and stops with the run-time error.
  void WriteOrTakeBack(FileSlot slot, uint64_t offset, std::span<const uint8_t> bytes,
                       const FileSizes& sizes);
  /// Writes the counters of `info_`; when that fails or comes up short,
  /// writes `before` back, cuts the files to `sizes` (when given) and stops.
  void WriteInfoOrTakeBack(const std::array<uint8_t, hudson_layout::kInfoRecordSize>& before,
                           const FileSizes* sizes);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  ActivityLog* log_;
  bool hook_installed_ = false;
  bool open_ = false;
  /// The last open found MsgInfo.Bbs without its record and wrote one.
  bool info_written_on_open_ = false;
  bool lock_held_ = false;
  std::string directory_;
  std::array<std::unique_ptr<platform::File>, kFileCount> files_;
  MsgInfoRecord info_;
  /// MsgInfo.Bbs's record as last read or written: the counters before a
  /// post, kept so that they are encoded once per post.
  std::array<uint8_t, hudson_layout::kInfoRecordSize> info_bytes_{};
  std::string damage_;
  /// The sizes of the files as the names showed them when the lock was
  /// taken, for the post under it.
  std::optional<FileSizes> locked_sizes_;
  /// The sizes and counters this program's last post left, so the next post
  /// can tell whether anybody wrote meanwhile.
  bool left_as_known_ = false;
  FileSizes known_sizes_{};
  std::array<uint8_t, hudson_layout::kInfoRecordSize> known_info_{};
  /// Tells the exit procedure whether this object still exists.
  std::shared_ptr<MessageBase*> alive_;
};

}  // namespace tk
