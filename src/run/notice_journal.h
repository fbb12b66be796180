#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "log/activity_log.h"
#include "platform/file_system.h"
#include "users/level_rules.h"

namespace tk {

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
/// The file is DOS text, one entry a line, appended after each message:
///
///   RECORD KIND NAME        e.g. "7 Hello John Doe"
///
/// A last line without its CR LF was cut by a kill and is dropped.
class NoticeJournal {
 public:
  /// The journal in `user_base_directory` (no trailing "\"). A missing one
  /// is empty; one that exists but cannot be opened or read stops the
  /// program with the run-time error, since without it nobody can tell which
  /// messages are out.
  NoticeJournal(platform::FileSystem& fs, const std::string& user_base_directory);
  ~NoticeJournal();
  NoticeJournal(const NoticeJournal&) = delete;
  NoticeJournal& operator=(const NoticeJournal&) = delete;

  /// Whether an earlier run (or this one) has sent `entry` already.
  bool Contains(const JournalEntry& entry) const;
  /// Opens the file for `Add`, creating it when missing (a line cut short by
  /// a kill is cut off first); done before the first message of a night is
  /// sent, so a journal that cannot be written stops the run before it. A
  /// failure stops the program with the run-time error.
  void OpenForAppending();
  /// Adds `entry` to the file in one write (opening it first if needed),
  /// with any entry an earlier failed write left out. The message is out
  /// already, so a failed write does not stop the run, which would send it
  /// again next time: the partial line is taken back, the entry stays noted
  /// in memory and goes with the next write, and the error comes back
  /// (kNone when written; a short write is kGeneralFailure).
  platform::DosError Add(const JournalEntry& entry);
  const std::string& name() const { return name_; }

 private:

  platform::FileSystem& fs_;
  const std::string name_;
  std::set<JournalEntry> entries_;
  uint64_t whole_size_ = 0;  ///< bytes of the whole lines in the file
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

  /// `kPosted` for one the journal has; otherwise what the sender gives.
  NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context) override;
  NoticeOutcome SendNewUserNetmail(const UserRecord& user, const PassContext& context) override;
  void NoticesDone() override { sender_.NoticesDone(); }

 private:
  /// False, with the log line, when the journal has it already.
  bool NotSentYet(const JournalEntry& entry);
  /// Adds a posted message to the journal; a "! " log line when the write
  /// failed.
  void Note(const JournalEntry& entry);

  NoticeSender& sender_;
  NoticeJournal& journal_;
  ActivityLog& log_;
};

}  // namespace tk
