#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit_codes.h"
#include "platform/host_platform.h"
#include "platform/process_exit.h"
#include "platform/scratch_file.h"
#include "platform/signals.h"
#include "preview/dry_run.h"
#include "run/program_wiring.h"
#include "run/run_sequence.h"
#include "run/standard_output.h"

namespace {

// Once the reader has gone (| head), the rest of the report is dropped
// without a word, and the run keeps the exit code the report tells.
void WriteToStandardOutput(std::string_view text) { tk::platform::WriteStandardOutput(text); }

}  // namespace

int main(int argc, char** argv) {
  tk::platform::IgnoreClosedPipes();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const tk::CommandLine command_line = tk::ReadCommandLine(arguments);
  // Help, version and a bad command line come before the host is set up, so
  // they touch no file.
  switch (command_line.action) {
    case tk::CommandLine::Action::kUsageError:
      std::fputs(tk::UsageErrorText(command_line).c_str(), stderr);
      return tk::platform::kExitUsage;
    case tk::CommandLine::Action::kHelp:
      return tk::PrintToStandardOutput(tk::UsageText());
    case tk::CommandLine::Action::kVersion:
      return tk::PrintToStandardOutput(tk::VersionText());
    case tk::CommandLine::Action::kRun:
      break;
  }

  // A dry run's report is written by an exit procedure installed before the
  // host's, so it follows the final screen and comes on every way the run
  // ends (an early end, a run-time error, a stop) with the code it ends with.
  auto dry_run = std::make_shared<std::unique_ptr<tk::preview::DryRun>>();
  if (command_line.dry_run) {
    tk::platform::InstallExitProcedure([dry_run, json = command_line.json] {
      if (!*dry_run) return;
      // A reader that left during the screen takes no report either.
      if (!tk::platform::FlushStandardOutput() || tk::platform::OutputReaderGone()) return;
      auto writer = json ? tk::preview::MakeJsonReportWriter(WriteToStandardOutput)
                         : tk::preview::MakeTextReportWriter(WriteToStandardOutput);
      (*dry_run)->WriteReport(tk::platform::EndingExitCode(), *writer);
    });
  }
  // The JSON document is standard output's only content.
  const auto host = tk::platform::HostPlatform::Start(argv[0], command_line.json);
  if (!command_line.dry_run) {
    const tk::RunPlatform platform{host->files(), host->console(), host->clock(),
                                   host->environment(), host->launcher()};
    tk::platform::EndProgram(tk::RunTallykeeper(platform, command_line, tk::ProgramWiring()));
  }
  *dry_run = std::make_unique<tk::preview::DryRun>(host->files(), host->clock(), host->launcher(),
                                                   tk::platform::OpenHostScratchFile);
  tk::preview::DryRun& run = **dry_run;
  const tk::RunPlatform platform{run.files(), host->console(), run.clock(), host->environment(),
                                 run.launcher()};
  // The dry run starts no archiver, so there is no archive to look at.
  tk::platform::EndProgram(tk::RunTallykeeper(
      platform, command_line, tk::ProgramWiring(tk::ArchiveCheck::kTrustExitCode)));
}
