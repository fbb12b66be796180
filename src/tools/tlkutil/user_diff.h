#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tlkutil/tool_context.h"
#include "users/user_record.h"

namespace tk::tlkutil {

/// One difference between two copies of a user base.
struct UserChange {
  std::string name;    ///< code page 437
  std::string field;   ///< "level", "deleted", "calls", ..., "removed", "added"
  std::string before;  ///< UTF-8, empty for an added user
  std::string after;   ///< UTF-8, empty for a removed user

  friend bool operator==(const UserChange&, const UserChange&) = default;
};

/// The users of one base by their place in it (from 0), in any order.
class UserRecords {
 public:
  virtual ~UserRecords() = default;
  virtual uint64_t count() const = 0;
  /// False when the record cannot be read (the source keeps the reason).
  virtual bool Read(uint64_t index, UserRecord& record) = 0;
};

/// What differs between the users of an old and a new base, matched by
/// name: for each user of the old base, in its order, each changed field
/// (level, deleted flag, other attribute bits, calls, uploads, kilobytes,
/// messages, the three dates, language, and "other fields" for any other
/// byte), or "removed" when the new base has no such user; then "added" for
/// each user only the new base has.
///
/// Many users may share a name (UPLOADER, SYSOP). Those are paired first
/// record for record: a new record the same byte for byte as an old one of
/// the name is that user, the earliest such old one. The rest of a name's
/// new records are then paired in the order of the two bases, each with the
/// nearest of the next old ones (the one fewest bytes apart) within a short
/// look-ahead. So a night that removes users and changes others, keeping the
/// order of the rest, gives exactly its removals and changes, and users that
/// are the same in both bases never show, whatever their order; only users
/// that were both changed and moved about may be paired with a namesake.
///
/// No record is held: the old base is indexed by a hash of each name and of
/// each whole record with the user's place and match (16 bytes a user, and
/// 8 more for each run of alike users), and the records are read again from
/// the two bases when the changes are told.
class UserDiff {
 public:
  /// Called with each record read by `IndexOld` and `MatchNew` and its
  /// place; false stops the reading.
  using RecordCheck = std::function<bool(const UserRecord&, uint64_t index)>;

  /// Reads the old base from first to last and indexes it by name. False
  /// when a record could not be read or `check` said stop. The base is read
  /// again by ForEachChange, so it must outlive this.
  bool IndexOld(UserRecords& old_users, const RecordCheck& check);
  /// Reads the new base from first to last and matches its users with the
  /// old ones, as described above. False as for IndexOld.
  bool MatchNew(UserRecords& new_users, const RecordCheck& check);
  /// Tells `emit` every change, in the order described above; may be called
  /// again for the same changes. False when a record could not be read.
  bool ForEachChange(const std::function<void(const UserChange&)>& emit);
  /// Old users whose record changed in some field, as the last
  /// ForEachChange found them: records, not names, as a name may be given
  /// to many users.
  uint64_t users_changed() const { return users_changed_; }

 private:
  struct Entry {
    uint32_t name_hash;
    uint32_t record_hash;  ///< of all the record's bytes
    uint32_t index;        ///< place in the old base
  };
  struct Skip {
    uint32_t run;      ///< where a run of entries starts in by_name_
    uint32_t entries;  ///< how many of its first entries a search passes over
  };
  static constexpr uint32_t kUnmatched = UINT32_MAX;

  bool MatchSameRecords(UserRecords& new_users, const RecordCheck& check);
  bool MatchInOrder();
  /// One Skip for each run of more than one entry that `same` holds together.
  void FindRuns(bool (*same)(const Entry&, const Entry&));
  /// The Skip of the run starting at `run`, or null for a run of one.
  Skip* SkipOf(size_t run);

  UserRecords* old_ = nullptr;
  UserRecords* new_ = nullptr;
  /// Sorted by both hashes, then place; for MatchInOrder by name hash, then place.
  std::vector<Entry> by_name_;
  std::vector<Skip> skips_;      ///< by run; most runs are of one, without a Skip
  std::vector<uint32_t> match_;  ///< by old place: the new place, or kUnmatched
  std::vector<bool> new_matched_;
  uint64_t added_ = 0;
  uint64_t users_changed_ = 0;
};

/// The changes written as a table "Name  Field  Before  →  After" with a
/// closing line that counts them, or "No user changed." when there are
/// none. Every change is measured first and then written, in the same
/// order, so the columns line up without the changes being held.
class UserChangeTable {
 public:
  void Measure(const UserChange& change);
  void Begin(std::ostream& out) const;
  void Write(const UserChange& change, std::ostream& out) const;
  /// The closing line, with the users changed as UserDiff counts them.
  void End(uint64_t users_changed, std::ostream& out) const;
  /// Changes measured.
  uint64_t rows() const { return rows_; }
  /// Users removed, users added.
  uint64_t removed() const { return removed_; }
  uint64_t added() const { return added_; }

 private:
  std::vector<size_t> widths_;
  uint64_t rows_ = 0;
  uint64_t removed_ = 0;
  uint64_t added_ = 0;
};

/// One change for a script: "name", "field", and "before" and "after" as
/// their JSON types (numbers, true/false for "deleted", ISO dates with the
/// century as tallykeeper reads it, null for none; texts otherwise).
std::string UserChangeJson(const UserChange& change, int today_year);

/// `tlkutil users --diff OLD NEW [--json]`: the table, or one JSON document
/// (the members are listed in tlkutil(1)). Exit code 0 when no user changed,
/// 1 when some did (as diff(1)), kExitBadInput when a file is not a user
/// base, kExitCannotRead when one cannot be read.
int RunUsersDiff(const std::string& old_file, const std::string& new_file, bool as_json,
                 const ToolContext& context);

}  // namespace tk::tlkutil
