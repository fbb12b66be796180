/*
 * Turns the arguments into a request, answers help and version itself, and otherwise starts the
 * host, runs the job on the host's services and hands the resulting exit code to EndProgram.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host_platform.h"
#include "platform/process_exit.h"
#include "run/program_wiring.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const tk::CommandLineRequest request = tk::ReadCommandLine(arguments);
  // Help and version come before the host is set up, so they touch no file.
  if (request == tk::CommandLineRequest::kHelp) {
    std::fputs(tk::UsageText().c_str(), stdout);
    return 0;
  }
  if (request == tk::CommandLineRequest::kVersion) {
    std::fputs(tk::VersionText().c_str(), stdout);
    return 0;
  }
  const auto host = tk::platform::HostPlatform::Start(argv[0]);
  // RunPlatform holds only references, so host has to stay alive until RunTallykeeper returns.
  const tk::RunPlatform platform{host->files(), host->console(), host->clock(), host->environment(),
                                         host->launcher()};
  tk::platform::EndProgram(tk::RunTallykeeper(platform, request, tk::ProgramWiring()));
}
