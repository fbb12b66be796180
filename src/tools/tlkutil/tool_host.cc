#include "tools/tlkutil/tool_host.h"

#include <iostream>
#include <utility>

#include "platform/host_child_launcher.h"
#include "platform/host_clock.h"
#include "platform/host_environment.h"
#include "platform/host_file_system.h"
#include "platform/host_settings.h"
#include "platform/process_exit.h"

namespace tk::tlkutil {

namespace {

class HostTool : public ToolHost {
 public:
  HostTool(platform::HostEnvironment environment, platform::HostSettings settings)
      : environment_(std::move(environment)), settings_(std::move(settings)),
        files_(settings_.drives, settings_.new_names), launcher_(files_) {}
  platform::FileSystem& files() override { return files_; }
  platform::Clock& clock() override { return clock_; }
  const platform::Environment& environment() override { return environment_; }
  platform::ChildLauncher& launcher() override { return launcher_; }
  const platform::DriveMap& drive_map() override { return files_.drives(); }
  platform::NewNameCase new_names() override { return settings_.new_names; }
  const platform::HostSettings& settings() override { return settings_; }

 private:
  platform::HostEnvironment environment_;
  platform::HostSettings settings_;
  platform::HostFileSystem files_;
  platform::HostChildLauncher launcher_;
  platform::HostClock clock_;
};

[[noreturn]] void StopForSetting(const platform::HostSettingProblem& problem) {
  std::cerr << "tlkutil: " << problem.Text() << "\n";
  std::cerr.flush();
  platform::EndProgram(problem.exit_code);
}

}  // namespace

std::unique_ptr<ToolHost> ToolHost::Start(bool as_the_job) {
  platform::HostEnvironment environment;
  platform::HostSettings settings = platform::ParseHostSettings(environment);
  // The job enters the directory its unit names, so whatever is checked
  // for it is checked there.
  platform::EnterWorkingDirectory(
      settings, as_the_job ? platform::JobDirectory::kEnter : platform::JobDirectory::kStay);
  if (!as_the_job && !settings.ok()) StopForSetting(settings.problems.front());
  // Without a place to stand the doctor has nothing to look at either.
  if (const auto* lost = settings.ProblemWith(platform::kWorkingDirectoryProblem))
    StopForSetting(*lost);
  return std::make_unique<HostTool>(std::move(environment), std::move(settings));
}

}  // namespace tk::tlkutil
