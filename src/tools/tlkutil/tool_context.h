#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace tk::tlkutil {

/// What a command works with: the DOS file services, the clock, and the
/// streams for its report and its complaints.
struct ToolContext {
  platform::FileSystem& files;
  platform::Clock& clock;
  std::ostream& out;
  std::ostream& err;
};

/// The words of the command line after the command's name.
using Arguments = std::vector<std::string>;

/// True when `arguments` asks for help ("--help", "-h", "/?").
bool WantsHelp(const Arguments& arguments);

/// Writes "tlkutil COMMAND: PROBLEM" and the hint to `--help` to the error
/// stream; the value is the usage exit code.
int UsageError(const ToolContext& context, std::string_view command, std::string_view problem);

/// Writes "tlkutil COMMAND: PROBLEM" to the error stream; the value is
/// `exit_code` (kExitCannotRead, kExitCannotWrite or kExitBadInput).
int InputError(const ToolContext& context, std::string_view command, std::string_view problem,
               int exit_code);

}  // namespace tk::tlkutil
