#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "users/pass_context.h"
#include "users/record_date.h"
#include "log/run_tally.h"
#include "users/user_record.h"

namespace tk {

/// What became of one notice or netmail.
enum class NoticeOutcome {
  kPosted,     ///< the message is in the message base or the netmail directory
  kNotPosted,  ///< it could not be posted; the sender wrote a "! " log line why
  kNotWanted,  ///< nothing was asked for (the netmail is switched off)
  /// An earlier run that ended early posted it, and that run's log told so:
  /// the sender logged that it is not sent again, and the rule neither logs
  /// nor counts it as this run's.
  kSentEarlier,
};

/// Where the messages sent so far end, in terms the message layer can find
/// again in a later run (the rules do not look inside).
struct SentMark {
  uint64_t position = 0;
  uint32_t check = 0;
  bool operator==(const SentMark&) const = default;
};

/// What a rule that fires asks of the message layer. Implemented above the
/// users layer (messages/), so the rules stay testable on their own.
class NoticeSender {
 public:
  virtual ~NoticeSender() = default;
  /// Leaves `user` the notice chosen by the one flag set in `context`.
  /// Returns only when the notice was posted or could not be; a message
  /// base that stays locked ends the program.
  virtual NoticeOutcome SendUserNotice(const UserRecord& user, const PassContext& context) = 0;
  /// Tells the sysop about a new user by netmail (when switched on).
  virtual NoticeOutcome SendNewUserNetmail(const UserRecord& user,
                                           const PassContext& context) = 0;
  /// Before the pass, whether anything is sent tonight or not: what a fault
  /// of an earlier run left in the places messages go is repaired.
  virtual void RepairEarlierFaults() {}
  /// Where what was sent so far ends; nullopt when the sender cannot tell.
  virtual std::optional<SentMark> MarkSent() { return std::nullopt; }
  /// Before the pass of a run after one that ended early: looks for the
  /// messages sent behind `mark`, less one for each name of `noted` (the
  /// journal's entries behind the mark, whose messages it knows of).
  virtual void FindSentSince(const SentMark& /*mark*/, const std::vector<std::string>& /*noted*/) {}
  /// True, once for each message `FindSentSince` found, when a notice to
  /// `user` went out that the journal missed (a power loss took the entry
  /// and kept the message).
  virtual bool TakeSentNotice(const UserRecord& /*user*/) { return false; }
  /// Makes everything sent so far durable, so that no record of having
  /// sent it (the notice journal, the stored user base) can outlive it in a
  /// power loss. A failure stops the run.
  virtual void MakeNoticesDurable() {}
  /// The pass has sent its last notice: files kept open from one notice to
  /// the next are closed now (a close that fails stops the run).
  virtual void NoticesDone() {}
};

/// Evaluates one level table for `user`: sets `context.OldLevel` to the
/// level as found, then tries the five slots in order against the level the
/// slots before left. A slot is met when `value` reaches its threshold
/// (compared as signed 32-bit, so a threshold that reads as negative is
/// always met; the expiry table has no value and every slot is met) and its
/// from-level, taken as signed, equals the unsigned level; the level then
/// becomes the to-level. Returns true when any slot fired, even if a later
/// slot moved the level back.
bool ApplyLevelTable(const LevelTable& table, std::optional<int32_t> value, UserRecord& user,
                     PassContext& context);

/// The six checks of the user base pass: new user, expiry, birthday, and
/// the upload, message and call tables, each when its switch is on.
/// Dates are compared as whole dates against today's snapshot, two-digit
/// years windowed around today (record_date.h):
/// - new user: last run <= first call < today;
/// - expiry: subscription end <= today;
/// - birthday: today after the last run, and month and day of birth are
///   today's (29 February on 28 February when this year has no 29th);
/// a record date that is no calendar date never fires.
class LevelRules {
 public:
  LevelRules(const SettingsRecord& settings, RunClock& clock, ActivityLog& log, RunTally& tally,
             NoticeSender& notices)
      : settings_(settings), clock_(clock), log_(log), tally_(tally), notices_(notices) {}

  /// Runs the checks in order on a record that survived the purge and has a
  /// security level other than 0; `context.TemplateLanguage` is
  /// set by the caller; `OldLevel` starts as
  /// the record's own level and `BirthYear` as 0. May change the record's
  /// security level; sends notices, counts and logs (with a fresh snapshot)
  /// what fires. A new user's netmail follows the greeting notice.
  ///
  /// The counters count what the rules did, whether or not its notice went
  /// out; each notice or netmail that could not be posted also counts in
  /// `notPostedCount`. A greeting or birthday line ("Said hello to ...") is
  /// logged only when its notice is in the base, as that notice is all the
  /// line reports; a level change is logged in any case, as it took place.
  /// A greeting or birthday notice an earlier run sent (`kSentEarlier`) is
  /// that run's: neither counted nor logged again (the sender said it is
  /// held back); a level change whose notice it was is still this run's.
  void RunChecks(UserRecord& user, PassContext& context);

 private:
  /// A level table with its notice flag, tally counter and log-line ending.
  struct TableRule {
    const LevelTable& table;
    bool PassContext::*flag;
    int32_t RunTally::*counter;
    std::string_view ending;
  };

  void CheckNewUser(const UserRecord& user, PassContext& context);
  void CheckExpiry(UserRecord& user, PassContext& context);
  void CheckBirthday(const UserRecord& user, PassContext& context);
  void CheckTable(const TableRule& rule, int32_t value, UserRecord& user, PassContext& context);
  void LogEvent(const std::string& text);
  /// Counts a notice or netmail that could not be posted; true when posted.
  bool Posted(NoticeOutcome outcome);
  RecordDate Today() const;
  RecordDate LastRun() const;

  const SettingsRecord& settings_;
  RunClock& clock_;
  ActivityLog& log_;
  RunTally& tally_;
  NoticeSender& notices_;
};

}  // namespace tk
