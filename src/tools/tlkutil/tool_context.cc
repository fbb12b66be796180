#include "tools/tlkutil/tool_context.h"

#include "platform/cp437.h"
#include "tools/tlkutil/tool_files.h"

namespace tk::tlkutil {

bool WantsHelp(const Arguments& arguments) {
  for (const std::string& word : arguments) {
    // The word must match exactly but may stand anywhere among the arguments.
    if (word == "--help" || word == "-h" || word == "/?") return true;
  }
  return false;
}

int UsageError(const ToolContext& context, std::string_view command, std::string_view problem) {
  context.err << "tlkutil " << command << ": " << platform::CaretControls(problem) << "\n"
              << "Try 'tlkutil " << command << " --help'.\n";
  return kExitUsage;
}

int InputError(const ToolContext& context, std::string_view command, std::string_view problem,
               int exit_code) {
  // The problem may quote a name or a line of a file.
  context.err << "tlkutil " << command << ": " << platform::CaretControls(problem) << "\n";
  return exit_code;
}

}  // namespace tk::tlkutil
