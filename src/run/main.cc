#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit_codes.h"
#include "platform/host_platform.h"
#include "platform/process_exit.h"
#include "platform/scratch_file.h"
#include "preview/dry_run.h"
#include "run/program_wiring.h"
#include "run/run_sequence.h"

namespace {

void WriteToStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const tk::preview::PreviewOptions preview = tk::preview::TakePreviewOptions(arguments);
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
  if (preview.json && !preview.dry_run) {
    std::fputs("tallykeeper: --json is the form of the --dry-run report; give both\n", stderr);
    return tk::platform::kExitUsage;
  }

  // A dry run's report is written by an exit procedure installed before the
  // host's, so it follows the final screen and comes on every way the run
  // ends (an early end, a run-time error, a stop) with the code it ends with.
  auto dry_run = std::make_shared<std::unique_ptr<tk::preview::DryRun>>();
  if (preview.dry_run) {
    tk::platform::InstallExitProcedure([dry_run, json = preview.json] {
      if (!*dry_run) return;
      std::fflush(stdout);
      auto writer = json ? tk::preview::MakeJsonReportWriter(WriteToStandardOutput)
                         : tk::preview::MakeTextReportWriter(WriteToStandardOutput);
      (*dry_run)->WriteReport(tk::platform::EndingExitCode(), *writer);
    });
  }
  // The JSON document is standard output's only content.
  const auto host = tk::platform::HostPlatform::Start(argv[0], preview.json);
  if (!preview.dry_run) {
    const tk::RunPlatform platform{host->files(), host->console(), host->clock(),
                                   host->environment(), host->launcher()};
    tk::platform::EndProgram(tk::RunTallykeeper(platform, request, tk::ProgramWiring()));
  }
  *dry_run = std::make_unique<tk::preview::DryRun>(host->files(), host->clock(), host->launcher(),
                                                   tk::platform::OpenHostScratchFile);
  tk::preview::DryRun& run = **dry_run;
  const tk::RunPlatform platform{run.files(), host->console(), run.clock(), host->environment(),
                                 run.launcher()};
  tk::platform::EndProgram(tk::RunTallykeeper(platform, request, tk::ProgramWiring()));
}
