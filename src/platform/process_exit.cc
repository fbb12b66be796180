#include "platform/process_exit.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/diagnostics.h"
#include "platform/exit_codes.h"
#include "platform/signals.h"

namespace tk::platform {
namespace {

std::vector<std::function<void()>>& Procedures() {
  static std::vector<std::function<void()>> procedures;
  return procedures;
}

std::atomic<bool> g_stop_requested{false};
bool g_ending = false;
int g_ending_exit_code = -1;
bool g_output_failed = false;
bool g_reader_gone = false;
EndCause g_cause = EndCause::kNormal;

std::string& Report() {
  static std::string report;
  return report;
}

std::string& ReportedFile() {
  static std::string file;
  return file;
}

}  // namespace

void InstallExitProcedure(std::function<void()> procedure) {
  Procedures().push_back(std::move(procedure));
}

void EndProgram(int exit_code) {
  // An exit procedure that fails and stops again must not rerun the ones
  // before it, so each is taken off the list before it runs.
  g_ending = true;
  g_ending_exit_code = exit_code;
  auto& procedures = Procedures();
  while (!procedures.empty()) {
    auto procedure = std::move(procedures.back());
    procedures.pop_back();
    procedure();
  }
  FlushStandardOutput();
  ReleaseHeldDiagnostics();
  std::fflush(stderr);
  if (g_output_failed && exit_code == kExitDone) exit_code = kExitOutputFailed;
  std::_Exit(exit_code);
}

void RunTimeError(int number, const ErrorPlace& place) {
  const std::string report = "Runtime error " + std::to_string(number) + " at " + place.Text();
  WriteToStandardError(CaretControls(report) + ".\n");
  // The first stop is the one the exit procedures tell; one that an exit
  // procedure runs into afterwards only ends the program.
  if (g_cause == EndCause::kNormal && !g_ending) {
    g_cause = EndCause::kRunTimeError;
    Report() = report;
    ReportedFile() = place.dos_name;
  }
  EndProgram(number);
}

int EndingExitCode() { return g_ending_exit_code; }

void WriteErrorLine(std::string_view text) {
  WriteToStandardError(std::string(text) + "\n");
}

EndCause CurrentEndCause() { return g_cause; }

void ReportOutputFailure(std::string_view reason) {
  if (g_output_failed) return;
  g_output_failed = true;
  Diagnose("cannot write to standard output: " + std::string(reason));
}

void OutputWriteFailed(int host_error) {
  if (host_error == EPIPE) {
    g_reader_gone = true;
    return;
  }
  ReportOutputFailure(host_error != 0 ? std::strerror(host_error) : "write failed");
}

bool OutputReaderGone() { return g_reader_gone; }

bool OutputFailed() { return g_output_failed; }

void WriteStandardOutput(std::string_view text) {
  if (g_reader_gone || text.empty()) return;
  StopSignalsHeld held;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    OutputWriteFailed(errno);
    // What stdio still holds can never reach the reader either.
    if (g_reader_gone) std::clearerr(stdout);
  }
}

bool FlushStandardOutput() {
  StopSignalsHeld held;
  errno = 0;
  if (std::fflush(stdout) == 0) return true;
  OutputWriteFailed(errno);
  std::clearerr(stdout);
  return g_reader_gone;
}

const std::string& RunTimeErrorReport() { return Report(); }

const std::string& RunTimeErrorFile() { return ReportedFile(); }

std::string ErrorPlace::Text() const { return operation + " " + dos_name; }

bool StopRequested() { return g_stop_requested.load(); }

void RequestStop() { g_stop_requested.store(true); }

void ActOnStopRequest() {
  if (g_stop_requested.load() && !g_ending) {
    g_cause = EndCause::kStopped;
    EndProgram(kBreakExitCode);
  }
}

void ResetProcessStateForTesting() {
  Procedures().clear();
  g_stop_requested.store(false);
  g_ending = false;
  g_ending_exit_code = -1;
  g_cause = EndCause::kNormal;
  g_output_failed = false;
  g_reader_gone = false;
  Report().clear();
  ReportedFile().clear();
}

}  // namespace tk::platform
