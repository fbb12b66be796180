#include "platform/diagnostics.h"

#include <cstdio>

#include "platform/cp437.h"
#include "platform/signals.h"

namespace tk::platform {
namespace {

std::string& ProgramName() {
  static std::string name = "tallykeeper";
  return name;
}

std::vector<std::string>* g_sink = nullptr;
bool g_holding = false;

std::string& Held() {
  static std::string held;
  return held;
}

}  // namespace

void SetDiagnosticProgramName(std::string_view name) { ProgramName() = std::string(name); }

void Diagnose(std::string_view text) {
  // A name from the BBS's files in the line must not move or command the
  // terminal it is read on, nor split the line for a mail filter.
  const std::string line = CaretControls(text);
  if (g_sink != nullptr) {
    g_sink->push_back(line);
    return;
  }
  WriteToStandardError(ProgramName() + ": " + line + "\n");
}

void WriteToStandardError(std::string_view line) {
  if (g_holding) {
    Held() += line;
    return;
  }
  // One write for the whole line, so lines of a run never interleave with
  // another program's on a shared standard error.
  StopSignalsHeld stops_wait;
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void HoldDiagnostics() { g_holding = true; }

void ReleaseHeldDiagnostics() {
  g_holding = false;
  std::string held = std::move(Held());
  Held().clear();
  if (!held.empty()) WriteToStandardError(held);
}

void CaptureDiagnosticsForTesting(std::vector<std::string>* sink) { g_sink = sink; }

}  // namespace tk::platform
