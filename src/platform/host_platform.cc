#include "platform/host_platform.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ansi_terminal_device.h"
#include "platform/diagnostics.h"
#include "platform/dos_text.h"
#include "platform/drive_map.h"
#include "platform/exit_codes.h"
#include "platform/host_child_launcher.h"
#include "platform/host_clock.h"
#include "platform/host_environment.h"
#include "platform/host_file_system.h"
#include "platform/new_name_case.h"
#include "platform/no_screen_device.h"
#include "platform/process_exit.h"
#include "platform/screen_console.h"
#include "platform/signals.h"
#include "platform/text_dump_device.h"

namespace tk::platform {

struct HostPlatform::Parts {
  HostEnvironment environment;
  HostClock clock;
  std::unique_ptr<HostFileSystem> files;
  std::unique_ptr<HostChildLauncher> launcher;
  std::unique_ptr<ConsoleDevice> device;
  std::unique_ptr<ScreenConsole> console;
};

namespace {

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base.empty() ? std::string("tallykeeper") : std::string(base);
}

[[noreturn]] void StopForSetting(const std::string& program, std::string_view setting,
                                 const std::string& problem,
                                 int exit_code = kHostSettingExitCode) {
  std::fprintf(stderr, "%s: %.*s: %s\n", program.c_str(), static_cast<int>(setting.size()),
               setting.data(), problem.c_str());
  EndProgram(exit_code);
}

std::string PhysicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::unique_ptr<ConsoleDevice> MakeDevice(const ScreenChoice& choice, Clock& clock) {
  switch (choice.kind) {
    case ScreenKind::kAnsi:
      return std::make_unique<AnsiTerminalDevice>(STDOUT_FILENO, STDIN_FILENO, clock,
                                                  choice.colour);
    case ScreenKind::kText:
      return std::make_unique<TextDumpDevice>(STDOUT_FILENO, STDIN_FILENO, clock);
    case ScreenKind::kNone:
      break;
  }
  return std::make_unique<NoScreenDevice>(STDIN_FILENO, clock);
}

TerminalFacts ReadTerminalFacts(const Environment& environment) {
  TerminalFacts facts;
  facts.screen_setting = HostSetting(environment, "TALLYKEEPER_SCREEN");
  facts.output_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  facts.no_color = HostSetting(environment, "NO_COLOR");
  facts.term = HostSetting(environment, "TERM");
  winsize size{};
  if (facts.output_is_terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    facts.columns = size.ws_col;
    facts.rows = size.ws_row;
  }
  return facts;
}

}  // namespace

std::unique_ptr<HostPlatform> HostPlatform::Start(std::string_view program_name,
                                                  bool without_screen) {
  const std::string program = BaseName(program_name);
  SetDiagnosticProgramName(program);
  auto parts = std::make_shared<Parts>();

  DriveMapParse drives = DriveMap::Parse(
      HostSetting(parts->environment, "TALLYKEEPER_DRIVES").value_or(std::string()));
  if (!drives.ok()) StopForSetting(program, "TALLYKEEPER_DRIVES", drives.error);
  // systemd cannot take a unit's working directory from its environment
  // file, so the job's directory (the one of config.tlk) may be named here.
  if (auto job_directory = HostSetting(parts->environment, "TALLYKEEPER_WORKDIR");
      job_directory && !job_directory->empty() && ::chdir(job_directory->c_str()) != 0) {
    StopForSetting(program, "TALLYKEEPER_WORKDIR",
                   "cannot change to " + *job_directory + ": " + std::strerror(errno),
                   kExitConfiguration);
  }
  char working_directory[PATH_MAX];
  if (::getcwd(working_directory, sizeof working_directory) == nullptr)
    StopForSetting(program, "working directory", std::strerror(errno));
  drives.map.LocateWorkingDirectory(working_directory, PhysicalPath);
  NewNameCaseSetting new_names =
      ParseNewNameCase(HostSetting(parts->environment, "TALLYKEEPER_NEW_NAMES"));
  if (!new_names.ok()) StopForSetting(program, "TALLYKEEPER_NEW_NAMES", new_names.error);
  parts->files = std::make_unique<HostFileSystem>(std::move(drives.map), new_names.letter_case);
  parts->launcher = std::make_unique<HostChildLauncher>(*parts->files);

  InstallSignalHandlers();

  ScreenChoice screen;
  if (without_screen) screen.kind = ScreenKind::kNone;
  else screen = ChooseScreen(ReadTerminalFacts(parts->environment));
  if (!screen.warning.empty())
    std::fprintf(stderr, "%s: TALLYKEEPER_SCREEN: %s\n", program.c_str(), screen.warning.c_str());
  if (!screen.downgrade.empty())
    std::fprintf(stderr, "%s: %s\n", program.c_str(), screen.downgrade.c_str());
  parts->device = MakeDevice(screen, parts->clock);
  if (screen.kind == ScreenKind::kAnsi && ::isatty(STDERR_FILENO) == 1) HoldDiagnostics();
  parts->console = std::make_unique<ScreenConsole>(*parts->device);

  // Installed first so it runs last: the final screen then holds whatever
  // the other exit procedures wrote, and the cursor comes back on every way
  // out.
  InstallExitProcedure([parts] {
    parts->device->SetCursorVisible(true);
    parts->console->Finish();
    ReleaseHeldDiagnostics();
  });
  return std::unique_ptr<HostPlatform>(new HostPlatform(std::move(parts)));
}

HostPlatform::HostPlatform(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}

HostPlatform::~HostPlatform() = default;

FileSystem& HostPlatform::files() { return *parts_->files; }

Console& HostPlatform::console() { return *parts_->console; }

Clock& HostPlatform::clock() { return parts_->clock; }

const Environment& HostPlatform::environment() { return parts_->environment; }

ChildLauncher& HostPlatform::launcher() { return *parts_->launcher; }

}  // namespace tk::platform
