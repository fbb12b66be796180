#include "platform/host_platform.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/ansi_terminal_device.h"
#include "platform/diagnostics.h"
#include "platform/dos_text.h"
#include "platform/exit_codes.h"
#include "platform/host_child_launcher.h"
#include "platform/host_clock.h"
#include "platform/host_environment.h"
#include "platform/host_file_system.h"
#include "platform/host_settings.h"
#include "platform/no_screen_device.h"
#include "platform/process_exit.h"
#include "platform/screen_console.h"
#include "platform/signals.h"
#include "platform/text_dump_device.h"

namespace tk::platform {

// Members are destroyed in reverse order, so the console goes before the device it was built on
// and the launcher before the file system. Keep `clock` above `device`, which is given a reference
// to it.
struct HostPlatform::Parts {
  HostEnvironment environment;
  HostClock clock;
  std::unique_ptr<HostFileSystem> files;
  std::unique_ptr<HostChildLauncher> launcher;
  std::unique_ptr<ConsoleDevice> device;
  std::unique_ptr<ScreenConsole> console;
};

namespace {

// Takes what follows the last slash, so "/usr/bin/tk" gives "tk". An empty path or one ending in a
// slash falls back to the fixed name, so messages never start with a bare colon.
std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base.empty() ? std::string("tallykeeper") : std::string(base);
}

[[noreturn]] void StopForSetting(const std::string& program, const HostSettingProblem& problem) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.Text().c_str());
  EndProgram(problem.exit_code);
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

  HostSettings settings = ParseHostSettings(parts->environment);
  EnterWorkingDirectory(settings, JobDirectory::kEnter);
  if (!settings.ok()) StopForSetting(program, settings.problems.front());
  parts->files = std::make_unique<HostFileSystem>(std::move(settings.drives), settings.new_names);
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

// Gives up only this object's share; the copy captured by the exit procedure keeps the console and
// device alive until that has run.
HostPlatform::~HostPlatform() = default;

FileSystem& HostPlatform::files() { return *parts_->files; }

Console& HostPlatform::console() { return *parts_->console; }

Clock& HostPlatform::clock() { return parts_->clock; }

const Environment& HostPlatform::environment() { return parts_->environment; }

ChildLauncher& HostPlatform::launcher() { return *parts_->launcher; }

}  // namespace tk::platform
