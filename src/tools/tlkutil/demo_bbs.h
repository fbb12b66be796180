#pragma once

#include <string>

#include "platform/new_name_case.h"

#include "tools/tlkutil/directory_maker.h"
#include "tools/tlkutil/tool_context.h"

namespace tk::tlkutil {

/// `tlkutil demo DIR`: makes a demo BBS in DIR (created when missing; an
/// existing DIR must be empty) whose drive C: is DIR: CONFIG.RA in C:\RA,
/// config.tlk in C:\WORK with every check and the new-user netmail on, a
/// USERS.BBS whose users make every rule fire on the day it is made,
/// English templates of every notice and of Netmail.msg (and Dutch ones of
/// every notice for the user of language 2), an empty message
/// base directory and netmail directory. Prints what it made and the exact
/// command that runs tallykeeper on it; `tallykeeper` is the program to name
/// in that command. DIR is made with `make_directory` as the sysop spelled
/// it; the demo's own directories and files get the case of new names
/// (DOS's upper case, or lower with TALLYKEEPER_NEW_NAMES=lower); with
/// `new_names` lower the printed command sets TALLYKEEPER_NEW_NAMES=lower
/// too, so the run's new files match the demo's. Exit code 0, or 2 for bad
/// usage, a DIR that is not empty (nothing is written then) or a failed
/// write.
int RunDemoCommand(const Arguments& arguments, const ToolContext& context,
                   const DirectoryMaker& make_directory, const std::string& tallykeeper,
                   platform::NewNameCase new_names = platform::NewNameCase::kUpper);

}  // namespace tk::tlkutil
