#include "platform/host_settings.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/host_environment.h"

namespace tk::platform {

namespace {

// The path the host reports for a directory, links resolved; the path as
// given when it cannot be resolved.
std::string PhysicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

std::string HostSettingProblem::Text() const { return setting + ": " + reason; }

const HostSettingProblem* HostSettings::ProblemWith(std::string_view setting) const {
  for (const HostSettingProblem& problem : problems) {
    if (problem.setting == setting) return &problem;
  }
  return nullptr;
}

HostSettings ParseHostSettings(const Environment& environment) {
  HostSettings settings;
  settings.drives_text = HostSetting(environment, kDrivesSetting).value_or(std::string());
  DriveMapParse drives = DriveMap::Parse(settings.drives_text);
  if (drives.ok()) {
    settings.drives = std::move(drives.map);
  } else {
    settings.problems.push_back({std::string(kDrivesSetting), drives.error});
  }
  // systemd cannot take a unit's working directory from its environment
  // file, so the job's directory (the one of config.tlk) may be named here.
  settings.job_directory = HostSetting(environment, kJobDirectorySetting).value_or(std::string());
  NewNameCaseSetting new_names = ParseNewNameCase(HostSetting(environment, kNewNamesSetting));
  if (new_names.ok()) {
    settings.new_names = new_names.letter_case;
  } else {
    settings.problems.push_back({std::string(kNewNamesSetting), new_names.error});
  }
  return settings;
}

void EnterWorkingDirectory(HostSettings& settings, JobDirectory job_directory) {
  if (job_directory == JobDirectory::kEnter && !settings.job_directory.empty() &&
      ::chdir(settings.job_directory.c_str()) != 0) {
    const int error = errno;
    settings.problems.push_back(
        {std::string(kJobDirectorySetting),
         "cannot change to " + settings.job_directory + ": " + std::strerror(error),
         kExitConfiguration});
  }
  char working_directory[PATH_MAX];
  if (::getcwd(working_directory, sizeof working_directory) == nullptr) {
    const int error = errno;
    settings.problems.push_back({std::string(kWorkingDirectoryProblem), std::strerror(error)});
    return;
  }
  settings.drives.LocateWorkingDirectory(working_directory, PhysicalPath);
}

}  // namespace tk::platform
