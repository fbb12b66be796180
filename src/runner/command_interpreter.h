#pragma once

#include <string>

#include "runner/runner_services.h"

namespace tk {

/// The command interpreter that runs batch files, found once per run.
struct CommandInterpreter {
  std::string path;      ///< full path; empty while none is known
  std::string switches;  ///< put in front of its arguments: empty or ending in one blank
  bool host_native = false;  ///< `path` is a host executable found on the host PATH

  bool known() const { return !path.empty(); }
};

/// Longest switch text taken from COMSPEC.
inline constexpr size_t kMaxInterpreterSwitches = 128;

/// The characters that end a path or a file name on a DOS command line.
bool IsCommandDelimiter(char c);

/// Fills `interpreter` unless it already knows a path: COMSPEC, split at its
/// first delimiter into the path and the switches, resolved as a program;
/// without COMSPEC, COMMAND.COM from the current directory or PATH. A COMSPEC
/// whose path the search rejects (a missing directory, a leading delimiter)
/// leaves no interpreter, without falling back to COMMAND.COM; so does a
/// COMMAND.COM that is not found.
void FindCommandInterpreter(const RunnerServices& services, CommandInterpreter& interpreter);

}  // namespace tk
