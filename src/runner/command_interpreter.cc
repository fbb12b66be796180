/*
 * Finds the batch-file interpreter once and caches it in the caller's struct, so later calls
 * return at the first test. COMSPEC is tried first and COMMAND.COM second, both through
 * ResolveProgram, which also sets host_native.
 */
#include "runner/command_interpreter.h"

#include <string_view>

#include "runner/environment_value.h"
#include "runner/program_search.h"

namespace tk {
namespace {

std::string WithoutLeadingBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

}  // namespace

bool IsCommandDelimiter(char c) {
  return std::string_view(";,=+/[]|<>\" \t").find(c) != std::string_view::npos;
}

void FindCommandInterpreter(const RunnerServices& services, CommandInterpreter& interpreter) {
  if (interpreter.known()) return;
  interpreter.switches.clear();
  interpreter.host_native = false;

  std::string path = GetEnvironmentValue(services.environment, "COMSPEC");
  if (!path.empty()) {
    path = WithoutLeadingBlanks(path);
    for (size_t i = 0; i < path.size(); ++i) {
      if (!IsCommandDelimiter(path[i])) continue;
      // The text is copied out before path is cut at the same delimiter. COMSPEC "C:\COMMAND.COM
      // /P" gives path "C:\COMMAND.COM" and switches "/P ".
      std::string switches = WithoutLeadingBlanks(
          std::string_view(path).substr(i, kMaxInterpreterSwitches));
      if (!switches.empty()) switches += ' ';
      interpreter.switches = switches;
      path.resize(i);
      break;
    }
    int kind = ResolveProgram(services, path, false, &interpreter.host_native);
    // A plain "not found" falls through to COMMAND.COM; a negative kind ends the search here with
    // an empty path.
    if (kind != program_kind::kNotFound) {
      interpreter.path = kind > 0 ? path : std::string();
      return;
    }
  }

  path = "COMMAND.COM";
  interpreter.switches.clear();
  int kind = ResolveProgram(services, path, false, &interpreter.host_native);
  interpreter.path = kind > 0 ? path : std::string();
}

}  // namespace tk
