#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "log/activity_log.h"
#include "platform/file_system.h"
#include "users/level_rules.h"

namespace tk {

/// What the journal is called in the lines that tell the sysop of it.
inline constexpr std::string_view kNoticeJournalWhat = "Notice journal";

/// One message dealt with for one user: the record's place in USERS.BBS
/// (from 0), what it was (a notice's template base name without its dot,
/// "Hello", or "netmail") and the user's name as the record holds it.
struct JournalEntry {
  uint32_t record = 0;
  std::string kind;
  std::string name;
  auto operator<=>(const JournalEntry&) const = default;
};

/// The journal beside USERS.BBS of the messages sent since the user base was
/// last replaced. A run that ends before its commit leaves the records of
/// those users unchanged, so the next run fires the same rules for them; the
/// journal tells it which of their messages are already out. The commit
/// deletes it with the old user base (user_base_commit.h).
///
/// The file is DOS text, one entry a line, each with the CRC-32 of the rest
/// of its line, followed by room kept for the next entries (zero bytes):
///
///   *CHECKSUM RECORD KIND NAME        e.g. "*1A2B3C4D 7 Hello John Doe"
///   *CHECKSUM base POSITION CHECK     where the sent messages ended (`SentMark`)
///
/// A mark is written before the first message, with each sync and every few
/// hundred entries: the entries before it are of messages before it. A
/// power loss may keep messages whose entries it took (the message base is
/// synced before the journal), so the next run looks for messages behind
/// the last mark that no entry names (`NoticeSender::FindSentSince`).
///
/// Room is made, a block at a time, before a message is sent, so the entry
/// written after it goes into room the disk already gave: a full disk
/// stops the run before the message, never between the message and its
/// entry. A last line without its CR LF was cut by a kill and is dropped.
/// Lines without the check sum, as the version before this one wrote them
/// ("7 Hello John Doe"), are read as before.
class NoticeJournal {
 public:
  /// The journal in `user_base_directory` (no trailing "\"). A missing one
  /// is empty; one that exists but cannot be opened or read stops the
  /// program with the run-time error, since without it nobody can tell which
  /// messages are out. One that is damaged says so in `damage()`.
  NoticeJournal(platform::FileSystem& fs, const std::string& user_base_directory);
  ~NoticeJournal();
  NoticeJournal(const NoticeJournal&) = delete;
  NoticeJournal& operator=(const NoticeJournal&) = delete;

  /// Empty for a journal that can be believed; else what is wrong with it
  /// ("line 4 does not match its check sum"): the run must then send
  /// nothing and end, as the journal could hold back the wrong messages.
  const std::string& damage() const { return damage_; }
  /// The same judgement of a journal's bytes, for a look that sends nothing.
  static std::string DamageIn(std::string_view bytes);
  /// Whether an earlier run has sent `entry` already. Only the earlier
  /// runs' entries are held, a few bytes each: this run sends each
  /// record's messages once.
  bool Contains(const JournalEntry& entry) const;
  /// Opens the file for `Add`, creating it (and making its name durable)
  /// when missing; a line cut short by a kill and the room after the
  /// entries are cut off first. Done before the first message of a night is
  /// sent, so a journal that cannot be written stops the run before it. A
  /// failure stops the program with the run-time error.
  void OpenForAppending();
  /// Makes sure the file has room for `entry` and the entries an earlier
  /// failed write left out, adding a block of it when not. The error of the
  /// write that could not add it (a short write is kGeneralFailure): the
  /// message must not be sent then.
  platform::DosError MakeRoomFor(const JournalEntry& entry);
  /// Adds `entry` to the file in one write into its room (opening it first
  /// if needed), with any entry an earlier failed write left out. The
  /// message is out already, so a failed write does not stop the run, which
  /// would send it again next time: the entry is kept in memory and goes
  /// with the next write, and the error comes back (kNone when written; a
  /// short write is kGeneralFailure).
  platform::DosError Add(const JournalEntry& entry);
  /// Adds a mark of where the sent messages end, as `Add` adds an entry
  /// (`MakeRoomFor` keeps room for it).
  platform::DosError AddMark(const SentMark& mark);
  /// The last mark an earlier run left, and the names of the entries behind
  /// it (a few hundred at most).
  const std::optional<SentMark>& last_mark() const { return last_mark_; }
  const std::vector<std::string>& noted_after_mark() const { return noted_after_mark_; }
  /// Makes the entries written so far durable (kNone when nothing was
  /// written this run).
  platform::DosError Sync();
  const std::string& name() const { return name_; }
  /// The name and the host path it stands for, for the sysop.
  std::string Where() const;

 private:
  /// The key an entry is held under: its record and a CRC-32 of the rest.
  static uint64_t KeyOf(const JournalEntry& entry);
  /// What the lines of a journal hold.
  struct Contents {
    std::vector<uint64_t> keys;  ///< in the order of the file
    size_t lines = 0;
    uint64_t whole_size = 0;
    std::optional<SentMark> last_mark;
    std::vector<std::string> noted_after_mark;
  };
  /// Takes the whole lines of `bytes` into `contents` (`taken` says how
  /// many bytes they were; `room` whether the room after the entries began);
  /// what is wrong with them ("" when nothing).
  static std::string Read(std::string_view bytes, Contents* contents, size_t* taken, bool* room);
  platform::DosError Append(const std::string& line);

  platform::FileSystem& fs_;
  const std::string name_;
  std::vector<uint64_t> earlier_;  ///< sorted keys of the earlier runs' entries
  std::string damage_;
  std::optional<SentMark> last_mark_;
  std::vector<std::string> noted_after_mark_;
  uint64_t whole_size_ = 0;  ///< bytes of the whole lines in the file
  uint64_t room_end_ = 0;    ///< where the room made for entries ends
  std::string unwritten_;    ///< entries a failed write left out
  bool exists_ = false;
  std::unique_ptr<platform::File> file_;
};

/// The notices and netmails of the rules, sent only when the journal does
/// not have them yet and noted in it once posted. One that could not be
/// posted, or was not wanted, is not noted, so the next run may try it. The
/// record's place comes from `PassContext::RecordNumber`.
class JournaledNotices : public NoticeSender {
 public:
  JournaledNotices(NoticeSender& sender, NoticeJournal& journal, ActivityLog& log)
      : sender_(sender), journal_(journal), log_(log) {}

  /// `kSentEarlier` for one the journal has; otherwise what the sender gives.
  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context) override;
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext& context) override;
  void NoticesDone() override { sender_.NoticesDone(); }
  /// The sender's repairs, then its look for messages behind the journal's
  /// last mark that no entry names.
  void RepairEarlierFaults() override;
  /// The messages first, then the journal that names them, so that a power
  /// loss never keeps an entry whose message it took back.
  void MakeNoticesDurable() override;

 private:
  /// False, with the log line, when the journal has it already. Otherwise
  /// the journal has room for its entry, or the run ends with the disk-full
  /// end before the message is sent.
  /// `user` for a notice into the message base, whose sender may find it
  /// there (nullptr for a netmail).
  bool NotSentYet(const JournalEntry& entry, const UserRecord* user);
  /// Adds a posted message to the journal; a "! " log line when the write
  /// failed. Every few hundred entries a mark follows.
  void Note(const JournalEntry& entry);
  void Mark();

  NoticeSender& sender_;
  NoticeJournal& journal_;
  ActivityLog& log_;
  bool marked_ = false;       ///< this run's first mark is written
  size_t since_mark_ = 0;     ///< entries since this run's last mark
};

}  // namespace tk
