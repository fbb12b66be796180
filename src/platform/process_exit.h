#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/exit_codes.h"

namespace tk::platform {

/// Run-time error numbers of the DOS run-time's I/O check.
inline constexpr int kRuntimeReadError = 100;   ///< read past end or read error
inline constexpr int kRuntimeWriteError = 101;  ///< write error or short write
inline constexpr int kRuntimeFileNotOpen = 103;

/// Exit code of a stop by Ctrl-C, Ctrl-Break, SIGTERM or SIGHUP.
inline constexpr int kBreakExitCode = kExitStopped;

/// Installs a procedure that runs when the program ends, on every way out
/// (normal end, orderly stop, run-time error, break). Procedures run
/// last-installed first, each once.
void InstallExitProcedure(std::function<void()> procedure);

/// The exit code the program is ending with, for an exit procedure that
/// reports it; -1 while the program is not ending.
int EndingExitCode();

/// Runs the exit procedures and ends the process with `exit_code`.
[[noreturn]] void EndProgram(int exit_code);

/// Where a run-time error happened: the operation and the DOS file name
/// ("reading" C:\RA\CONFIG.RA).
struct ErrorPlace {
  ErrorPlace(std::string_view operation, std::string_view dos_name)
      : operation(operation), dos_name(dos_name) {}
  /// "reading C:\RA\CONFIG.RA", as the run-time error names it.
  std::string Text() const;
  std::string operation;
  std::string dos_name;
};

/// The DOS run-time stop: writes "Runtime error N at PLACE." to standard
/// error, runs the exit procedures and ends with exit code N.
[[noreturn]] void RunTimeError(int number, const ErrorPlace& place);

/// Writes `text` and a line end to standard error at once, for early ends
/// that cron's mail must show besides the screen.
void WriteErrorLine(std::string_view text);

/// Why the program is ending, for exit procedures that tell it.
enum class EndCause {
  kNormal,        ///< EndProgram called by the program itself
  kRunTimeError,  ///< RunTimeError
  kStopped,       ///< a stop request acted on (Ctrl-C, SIGTERM, SIGHUP)
};
EndCause CurrentEndCause();
/// The report of the run-time error that is ending the program
/// ("Runtime error 101 at writing C:\RA\RA.LOG"); empty otherwise.
const std::string& RunTimeErrorReport();
/// The DOS name of that run-time error's place, for an exit procedure that
/// tells where it is on the host; empty otherwise.
const std::string& RunTimeErrorFile();

/// Standard output could not be written (`reason` the host's words): says
/// so once on standard error, and a program that would end with exit code
/// 0 ends with kExitOutputFailed instead.
void ReportOutputFailure(std::string_view reason);

/// A write to standard output failed with the host's error number (0 when
/// the host gave none). A reader that has gone (a closed pipe: `| head`, a
/// `less` that was quit) is no failure: the output ends there, silently,
/// and OutputReaderGone is true from then on. Any other error is
/// ReportOutputFailure.
void OutputWriteFailed(int host_error);
/// True once a failure of standard output has been reported.
bool OutputFailed();
/// True once standard output's reader has gone; what is still to be
/// written is dropped, and the exit code stays the program's own.
bool OutputReaderGone();

/// Writes `text` to standard output (buffered, as stdio does), dropping it
/// once the reader has gone; a failure goes to OutputWriteFailed.
void WriteStandardOutput(std::string_view text);
/// Flushes standard output; false when it failed for another reason than
/// a reader that has gone (and that failure is reported).
bool FlushStandardOutput();

/// True once Ctrl-C or SIGTERM has arrived.
bool StopRequested();
/// Marks a stop request, as the signal handlers do.
void RequestStop();
/// Ends the program with `kBreakExitCode` when a stop was requested; called
/// at every console output and between two user records.
void ActOnStopRequest();

/// Forgets the installed procedures and a stop request (tests only).
void ResetProcessStateForTesting();

}  // namespace tk::platform
