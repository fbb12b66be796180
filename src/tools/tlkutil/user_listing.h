#pragma once

#include <string>
#include <vector>

#include "tools/tlkutil/tool_context.h"
#include "users/user_record.h"

namespace tk::tlkutil {

/// How the users are listed.
enum class UserListFormat { kTable, kCsv, kJson };

/// The users with their number (from 1), name, level, calls, kilobytes
/// uploaded, messages, first-call, birth and subscription-end dates (the
/// date texts as stored) and deleted flag.
std::string FormatUserList(const std::vector<UserRecord>& users, UserListFormat format);

/// `tlkutil users [USERS.BBS] [--csv|--json]`; USERS.BBS in the current
/// directory when no file is given. Exit code 0, or 2 for bad usage, an
/// unreadable file, or a file whose length is not a whole number of records
/// (the whole records are still listed).
int RunUsersCommand(const Arguments& arguments, const ToolContext& context);

}  // namespace tk::tlkutil
