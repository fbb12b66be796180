#include "platform/process_exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tk::platform {
namespace {

std::vector<std::function<void()>>& Procedures() {
  static std::vector<std::function<void()>> procedures;
  return procedures;
}

std::atomic<bool> g_stop_requested{false};
bool g_ending = false;
int g_ending_exit_code = -1;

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
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exit_code);
}

void RunTimeError(int number, std::string_view place) {
  std::fflush(stdout);
  std::fprintf(stderr, "Runtime error %d at %.*s.\n", number, static_cast<int>(place.size()),
               place.data());
  EndProgram(number);
}

int EndingExitCode() { return g_ending_exit_code; }

void WriteErrorLine(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

std::string ErrorPlace(std::string_view operation, std::string_view dos_name) {
  std::string place(operation);
  place += ' ';
  place += dos_name;
  return place;
}

bool StopRequested() { return g_stop_requested.load(); }

void RequestStop() { g_stop_requested.store(true); }

void ActOnStopRequest() {
  if (g_stop_requested.load() && !g_ending) EndProgram(kBreakExitCode);
}

void ResetProcessStateForTesting() {
  Procedures().clear();
  g_stop_requested.store(false);
  g_ending = false;
  g_ending_exit_code = -1;
}

}  // namespace tk::platform
