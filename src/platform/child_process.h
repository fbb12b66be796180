#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace tk::platform {

/// Where one standard stream of a child goes. An empty `dos_name` leaves the
/// stream as the caller has it.
struct StreamRedirection {
  std::string dos_name;  ///< a DOS name; "NUL" in any directory is the null device
  bool append = false;   ///< output and error only: keep the file and write at its end
};

/// Everything needed to start one child program.
struct ChildRequest {
  std::string program;                 ///< host path of the program file
  std::vector<std::string> arguments;  ///< the argument vector, the program's name first
  StreamRedirection input;
  StreamRedirection output;
  StreamRedirection error;
  std::vector<std::string> environment;  ///< "NAME=value" entries the child gets
  /// The host directory the child starts in; empty: this process's own.
  std::string working_directory;
  /// The command as the caller wrote it: the program's name as given, then
  /// its argument text, redirections included (what a log line quotes).
  std::string command_text;
  /// DOS names of the files the caller has the child make or change (an
  /// archive), so that a launcher which starts nothing can tell of them.
  std::vector<std::string> writes;
  /// When set, the child's standard output is read into this text (through
  /// a pipe) instead of going where `output` says. A launcher that starts
  /// nothing leaves it as it is.
  std::string* captured_output = nullptr;
};

/// How a child run ended.
struct ChildOutcome {
  enum class Kind {
    kExited,             ///< `code` is the child's exit code
    kKilled,             ///< `code` is the number of the signal that ended it
    kCouldNotExecute,    ///< `error` says why; the child never ran
    kRedirectionFailed,  ///< `error` from opening a redirection file; the child never ran
  };
  Kind kind = Kind::kExited;
  int code = 0;
  DosError error = DosError::kNone;
};

/// Starts child programs and waits for them. The child inherits only the
/// standard handles 0-2 (after its redirections) and the signal dispositions
/// of a fresh process; it is never started through a shell.
class ChildLauncher {
 public:
  virtual ~ChildLauncher() = default;

  /// Opens the redirections (input: read; output or error: create, or with
  /// `append` open for reading and writing at the end and create when that
  /// fails), starts the child and waits until it ends.
  virtual ChildOutcome Run(const ChildRequest& request) = 0;

  /// The host path of `name` in the host directory `host_directory` when it
  /// is a regular file the host may execute; nullopt otherwise.
  virtual std::optional<std::string> FindExecutable(std::string_view host_directory,
                                                    std::string_view name) = 0;

  /// The host path of `name` among the helper programs installed with this
  /// program (the PKZIP adapter), for a host program that PATH does not
  /// hold; nullopt when there is no such helper or no installed helper
  /// directory.
  virtual std::optional<std::string> FindInstalledHelper(std::string_view name) = 0;

  /// The host path of `name` among the programs installed beside this one
  /// (tlkutil looks for the tallykeeper it came with); nullopt when there is
  /// none or this program's place is not known.
  virtual std::optional<std::string> FindCompanionProgram(std::string_view /*name*/) {
    return std::nullopt;
  }
};

}  // namespace tk::platform
