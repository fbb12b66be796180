#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "runner/command_interpreter.h"
#include "runner/run_status.h"
#include "runner/runner_services.h"

namespace tk {

/// Runs outside programs as children and waits for them. Keeps the command
/// interpreter for the rest of the run once it has been found.
class CommandRunner {
 public:
  /// A swap file is noted in `temporaries` (when given) before it is made.
  CommandRunner(platform::FileSystem& fs, const platform::Environment& environment,
                platform::ChildLauncher& launcher, platform::TemporaryFiles* temporaries = nullptr)
      : services_{fs, environment, launcher, temporaries} {}

  /// Looks `program` up (ResolveProgram), runs a batch file through the
  /// command interpreter, takes the redirections off `arguments`, sets up the
  /// swap file `kSwapFileName` in the swap directory when `swap_methods`
  /// allow one and runs
  /// the child with the rest of `arguments` as its command text. A program
  /// found on the host gets the words of the command text that are DOS paths
  /// as host paths. The child always receives a copy of the environment.
  /// Never shows anything and never ends the program; every failure is a
  /// RunStatus (0x0101, 0x02nn, 0x03nn, 0x0502, 0x0600, 0x06nn).
  ///
  /// A non-empty `start_directory` (a DOS directory, "C:\") is the child's
  /// current directory instead of this program's: a host child then gets a
  /// DOS path word that lies beneath it as a path relative to it, as a DOS
  /// program started there sees "C:\RA\X" and "RA\X" as the same file. A
  /// start directory that is not there is 0x0303, and nothing runs.
  ///
  /// `writes` names (as DOS names) the files the child is to make or change;
  /// they go into the request for launchers that start nothing.
  RunStatus RunCommand(std::string_view program, std::string_view arguments,
                       uint16_t swap_methods, uint16_t swap_threshold, bool new_environment,
                       std::string_view start_directory = {},
                       std::vector<std::string> writes = {});

  const CommandInterpreter& interpreter() const { return interpreter_; }

 private:
  RunnerServices services_;
  CommandInterpreter interpreter_;
};

/// The name of the swap file in the swap directory. It is the same in every
/// run, so that a run killed while its child ran leaves a file the next run
/// knows (one run at a time holds the BBS; a swap file on the host holds
/// nothing another run could need).
inline constexpr std::string_view kSwapFileName = "TALLYKPR.SWP";

/// Swap threshold of "always swap".
inline constexpr uint16_t kAlwaysSwap = 0xFFFF;

/// The argument vector for a child: the program's name, then the words of
/// `command_text` (split at blanks and tabs). With `host_native`, each word
/// that is a DOS path (a drive letter and ":", or holding a "\") is replaced
/// by its host path. A word whose host path cannot be named (a drive that
/// is not mapped, a directory that is not there, too many open files, an
/// unreadable directory, an I/O error) is the error, and the child is not
/// started: it must never get a DOS name, which it would take for a host
/// file name of its working directory. With a `host_start_directory` (the host
/// directory the child starts in), a host path beneath it is given relative
/// to it.
/// A command as a log line quotes it: the program's name as given (with
/// its trailing blank, if any) followed by the argument text.
std::string CommandText(std::string_view program, std::string_view arguments);

platform::DosResult<std::vector<std::string>> ChildArguments(
    platform::FileSystem& fs, std::string_view program_name, std::string_view command_text,
    bool host_native, std::string_view host_start_directory = {});

}  // namespace tk
