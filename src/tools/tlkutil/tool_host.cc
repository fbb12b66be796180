#include "tools/tlkutil/tool_host.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "platform/drive_map.h"
#include "platform/host_child_launcher.h"
#include "platform/host_clock.h"
#include "platform/host_environment.h"
#include "platform/host_file_system.h"
#include "platform/host_platform.h"
#include "platform/new_name_case.h"
#include "platform/process_exit.h"

namespace tk::tlkutil {

namespace {

class HostTool : public ToolHost {
 public:
  HostTool(platform::DriveMap drives, platform::NewNameCase new_names)
      : files_(std::move(drives), new_names), launcher_(files_), new_names_(new_names) {}
  platform::FileSystem& files() override { return files_; }
  platform::Clock& clock() override { return clock_; }
  const platform::Environment& environment() override { return environment_; }
  platform::ChildLauncher& launcher() override { return launcher_; }
  const platform::DriveMap& drive_map() override { return files_.drives(); }
  platform::NewNameCase new_names() override { return new_names_; }

 private:
  platform::HostEnvironment environment_;
  platform::HostFileSystem files_;
  platform::HostChildLauncher launcher_;
  platform::HostClock clock_;
  platform::NewNameCase new_names_;
};

[[noreturn]] void StopForSetting(std::string_view setting, const std::string& problem) {
  std::cerr << "tlkutil: " << setting << ": " << problem << "\n";
  std::cerr.flush();
  platform::EndProgram(platform::kHostSettingExitCode);
}

// The path the host reports for a directory, links resolved; the path as
// given when it cannot be resolved.
std::string PhysicalPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

}  // namespace

std::unique_ptr<ToolHost> ToolHost::Start(JobSettingProblems* as_the_job) {
  platform::HostEnvironment environment;
  platform::DriveMapParse drives = platform::DriveMap::Parse(
      platform::HostSetting(environment, "TALLYKEEPER_DRIVES").value_or(std::string()));
  if (!drives.ok()) {
    if (as_the_job == nullptr) StopForSetting("TALLYKEEPER_DRIVES", drives.error);
    as_the_job->drive_map = drives.error;
    drives.map = platform::DriveMap();
  }
  std::error_code error;
  // The job enters the directory its unit names, so whatever is checked
  // for it is checked there.
  if (auto job_directory = platform::HostSetting(environment, "TALLYKEEPER_WORKDIR");
      as_the_job != nullptr && job_directory && !job_directory->empty()) {
    std::filesystem::current_path(*job_directory, error);
    if (error) as_the_job->job_directory = "cannot change to " + *job_directory + ": " + error.message();
    error.clear();
  }
  std::filesystem::path working_directory = std::filesystem::current_path(error);
  if (error) StopForSetting("working directory", error.message());
  platform::NewNameCaseSetting new_names =
      platform::ParseNewNameCase(platform::HostSetting(environment, "TALLYKEEPER_NEW_NAMES"));
  if (!new_names.ok()) {
    if (as_the_job == nullptr) StopForSetting("TALLYKEEPER_NEW_NAMES", new_names.error);
    as_the_job->new_names = new_names.error;
  }
  drives.map.LocateWorkingDirectory(working_directory.string(), PhysicalPath);
  return std::make_unique<HostTool>(std::move(drives.map), new_names.letter_case);
}

}  // namespace tk::tlkutil
