#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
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

/// What differs between the users of `old_users` and `new_users`, matched
/// by name (a name given twice is matched in order): for each user of the
/// old base, in its order, each changed field (level, deleted flag, other
/// attribute bits, calls, uploads, kilobytes, messages, the three dates,
/// language, and "other fields" for any other byte), or "removed" when the
/// new base has no such user; then "added" for each user only the new base
/// has. Works a user at a time, so either side may come from a stream.
class UserDiff {
 public:
  /// Remembers a user of the old base (a summary, not the whole record).
  void AddOld(const UserRecord& user);
  /// Compares a user of the new base with its match among the old ones.
  void AddNew(const UserRecord& user);
  /// The changes, in the order described above.
  std::vector<UserChange> Changes() const;

 private:
  // The fields compared one by one, and a hash of every other byte, so an
  // old base of any size is held in a fraction of its bytes.
  struct Summary {
    std::string name;
    uint16_t level = 0;
    uint8_t attributes = 0;
    uint16_t messages = 0;
    int32_t calls = 0;
    int32_t files_uploaded = 0;
    int32_t kilobytes_uploaded = 0;
    UserRecord::DateField first_call{};
    UserRecord::DateField birth_date{};
    UserRecord::DateField subscription_end{};
    uint8_t language = 0;
    uint64_t other_bytes = 0;
  };
  static Summary Summarise(const UserRecord& user);

  std::vector<Summary> old_;
  std::unordered_map<std::string, std::deque<size_t>> unmatched_by_name_;
  std::vector<std::vector<UserChange>> changed_;  ///< by index into `old_`
  std::vector<bool> matched_;
  std::vector<UserChange> added_;
};

/// The changes as a table "Name  Field  Before  →  After" and a closing
/// line that counts them; "No user changed." when there are none.
std::string FormatUserChanges(const std::vector<UserChange>& changes);

/// `tlkutil users --diff OLD NEW`: exit code 0 when no user changed, 1 when
/// some did (as diff(1)), kExitBadInput when a file is not a user base,
/// kExitCannotRead when one cannot be read.
int RunUsersDiff(const std::string& old_file, const std::string& new_file,
                 const ToolContext& context);

}  // namespace tk::tlkutil
