#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/tlkutil/tool_context.h"
#include "users/user_record.h"

namespace tk::tlkutil {

/// How the users are listed.
enum class UserListFormat { kTable, kCsv, kJson };

/// The date of a record's date text as ISO 8601 ("1994-03-14"), the century
/// found as tallykeeper finds it against `today_year` (`subscription`: the
/// subscription end date, else a date in the past). Empty for no date (a
/// month or day of 0); the stored characters as they are for a text that is
/// no day of the calendar ("13-45-94").
std::string IsoRecordDate(const UserRecord::DateField& field, bool subscription, int today_year);

/// Writes users one at a time: their number (from 1), name, level, calls,
/// kilobytes uploaded, messages, first-call, birth and subscription-end
/// dates and deleted flag. The table keeps the BBS's MM-DD-YY and needs
/// every record measured before the first is written; CSV and JSON give
/// ISO 8601 dates (JSON null for no date) and need no measuring.
class UserListWriter {
 public:
  UserListWriter(UserListFormat format, int today_year, std::ostream& out)
      : format_(format), today_year_(today_year), out_(out) {}

  /// Widens the table's columns for `record` (number `number`).
  void Measure(const UserRecord& record, uint64_t number);
  /// The heading (table, CSV) or the opening bracket (JSON).
  void Begin();
  void Write(const UserRecord& record, uint64_t number);
  /// The closing bracket (JSON).
  void End();

 private:
  std::vector<std::string> TableCells(const UserRecord& record, uint64_t number) const;

  UserListFormat format_;
  int today_year_;
  std::ostream& out_;
  std::vector<size_t> widths_;
  uint64_t written_ = 0;
};

/// The whole listing of `users` in one text.
std::string FormatUserList(const std::vector<UserRecord>& users, UserListFormat format,
                           int today_year);

/// `tlkutil users [USERS.BBS] [--csv|--json]` and `tlkutil users --diff OLD
/// NEW`; USERS.BBS in the current directory when no file is given. The base
/// is read twice, a block at a time (checked, then listed), so its size
/// does not matter. Exit code 0; 1 for a file that is not a user base (its
/// size is not a whole number of records, or a record is no user record:
/// nothing is listed then); 2 for bad usage, a directory or a file that
/// cannot be read.
int RunUsersCommand(const Arguments& arguments, const ToolContext& context);

}  // namespace tk::tlkutil
