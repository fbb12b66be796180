// The host platform as the program starts it, and the ways out of the
// program. Each case runs in a child process (a death test), since it sets
// the environment, the signal handlers and the exit procedures of the
// process and ends it. The child's standard output goes to its standard
// error so that the final screen can be checked beside the messages.
#include "platform/exit_codes.h"
#include "platform/host_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/host_temp_directory.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"

namespace tk::platform {
namespace {

using tk::testing::HostTempDirectory;

void Say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// The child's setting: its environment, its working directory, standard
// output joined to standard error.
void Prepare(const std::string& drives, const char* screen, const std::string& working_directory) {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  if (drives.empty()) {
    ::unsetenv("TALLYKEEPER_DRIVES");
  } else {
    ::setenv("TALLYKEEPER_DRIVES", drives.c_str(), 1);
  }
  ::setenv("TALLYKEEPER_SCREEN", screen, 1);
  if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) std::_Exit(99);
}

[[noreturn]] void StartWithDrives(const std::string& drives) {
  Prepare(drives, "text", "");
  auto host = HostPlatform::Start("/usr/local/bin/tallykeeper");
  Say("started\n");
  std::_Exit(0);
}

TEST(HostPlatformStartTest, AMalformedDriveMapStopsWithItsEntryAndExitCode64) {
  struct Case {
    const char* drives;
    const char* message;
  };
  const Case cases[] = {
      {"C", "entry \"C\" has no \"=\" between drive letter and directory"},
      {"C=/srv;DD=/x", "entry \"DD=/x\": \"DD\" is not a drive letter"},
      {"C=relative/dir", "directory \"relative/dir\" is not an absolute path"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(StartWithDrives(c.drives), ::testing::ExitedWithCode(kHostSettingExitCode),
                std::string("^tallykeeper: TALLYKEEPER_DRIVES: .*") + c.message + "\n$")
        << c.drives;
  }
}

[[noreturn]] void StartWithNewNames(const char* value) {
  ::setenv("TALLYKEEPER_NEW_NAMES", value, 1);
  StartWithDrives("");
}

// A mistyped case is caught before any file is named, rather than quietly
// giving the BBS's other programs names they do not look for.
TEST(HostPlatformStartTest, ANewNamesValueOtherThanUpperOrLowerStopsWithExitCode64) {
  EXPECT_EXIT(StartWithNewNames("lowercase"), ::testing::ExitedWithCode(kHostSettingExitCode),
              "^tallykeeper: TALLYKEEPER_NEW_NAMES: 'lowercase' is neither upper nor lower\n$");
  EXPECT_EXIT(StartWithNewNames("Lower"), ::testing::ExitedWithCode(0), "^started\n$");
}

[[noreturn]] void ReportWhereTheProgramStands(const std::string& drives, const std::string& cwd) {
  Prepare(drives, "text", cwd);
  auto host = HostPlatform::Start("tallykeeper");
  auto directory = host->files().CurrentDirectory(host->files().CurrentDrive());
  std::fprintf(stderr, "%c:%s\n", host->files().CurrentDrive(), directory.value.c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(HostPlatformStartTest, TheWorkingDirectoryGivesTheCurrentDriveEvenThroughALink) {
  HostTempDirectory tree;
  tree.MakeDirectory("real");
  tree.MakeDirectory("real/Work");
  ASSERT_EQ(::symlink(tree.Path("real").c_str(), tree.Path("link").c_str()), 0);
  EXPECT_EXIT(ReportWhereTheProgramStands("C=" + tree.Path("link") + ";D=/", tree.Path("link/Work")),
              ::testing::ExitedWithCode(0), "^C:\\\\Work\\\\\n$");
  EXPECT_EXIT(ReportWhereTheProgramStands("", tree.Path("real/Work")),
              ::testing::ExitedWithCode(0), "^Z:\\\\.*\\\\real\\\\Work\\\\\n$");
}

[[noreturn]] void StandInJobDirectory(const std::string& drives, const std::string& cwd,
                                      const std::string& job_directory) {
  ::setenv("TALLYKEEPER_WORKDIR", job_directory.c_str(), 1);
  ReportWhereTheProgramStands(drives, cwd);
}

// The unit's working directory comes from its environment file: the named
// directory is where the run stands, whatever directory it was started in.
TEST(HostPlatformStartTest, TallykeeperWorkdirIsTheWorkingDirectoryOfTheRun) {
  HostTempDirectory tree;
  tree.MakeDirectory("c");
  tree.MakeDirectory("c/RA");
  tree.MakeDirectory("c/RA/Tally");
  tree.MakeDirectory("elsewhere");
  const std::string drives = "C=" + tree.Path("c");
  EXPECT_EXIT(StandInJobDirectory(drives, tree.Path("elsewhere"), tree.Path("c/RA/Tally")),
              ::testing::ExitedWithCode(0), "^C:\\\\RA\\\\Tally\\\\\n$");
  EXPECT_EXIT(StandInJobDirectory(drives, tree.Path("c/RA"), ""), ::testing::ExitedWithCode(0),
              "^C:\\\\RA\\\\\n$");
  EXPECT_EXIT(StandInJobDirectory(drives, tree.Path("c"), tree.Path("missing")),
              ::testing::ExitedWithCode(kExitConfiguration),
              "^tallykeeper: TALLYKEEPER_WORKDIR: cannot change to .*/missing: No such file or "
              "directory\n$");
}

[[noreturn]] void StartWithScreen(const char* screen) {
  Prepare("", screen, "");
  auto host = HostPlatform::Start("tallykeeper");
  host->console().WriteLine("Tallykeeper at work");
  EndProgram(0);
}

TEST(HostPlatformStartTest, TheTextScreenIsPrintedOnceAtTheEnd) {
  EXPECT_EXIT(StartWithScreen("text"), ::testing::ExitedWithCode(0), "^Tallykeeper at work\n$");
  EXPECT_EXIT(StartWithScreen("none"), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(StartWithScreen("vga"), ::testing::ExitedWithCode(0),
              "^tallykeeper: TALLYKEEPER_SCREEN: unknown value \"vga\".*\nTallykeeper at work\n$");
}

// Installs an exit procedure like the message base's, writes a line, gets
// `signal_number` and writes on: the next output stops the program.
[[noreturn]] void StopBySignal(int signal_number, const char* screen) {
  Prepare("", screen, "");
  auto host = HostPlatform::Start("tallykeeper");
  InstallExitProcedure([] { Say("closing the message base\n"); });
  host->console().HideCursor();
  host->console().WriteLine("Working");
  ::raise(signal_number);
  Say("the signal is only noted\n");
  host->console().WriteLine("never shown");
  Say("not reached\n");
  std::_Exit(0);
}

TEST(StopSignalTest, CtrlCSigtermAndAHangUpStopAtTheNextOutputThroughTheExitProcedures) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(StopBySignal(signal_number, "text"), ::testing::ExitedWithCode(kBreakExitCode),
                "^the signal is only noted\nclosing the message base\nWorking\n$")
        << signal_number;
  }
}

TEST(StopSignalTest, TheTerminalGetsItsCursorBackAfterAStop) {
  EXPECT_EXIT(StopBySignal(SIGTERM, "ansi"), ::testing::ExitedWithCode(kBreakExitCode),
              "^\x1b\\[\\?25l.*Working.*the signal is only noted\nclosing the message base\n"
              ".*\x1b\\[0m\x1b\\[2;1H\x1b\\[\\?25h$");
}

// Waits for a key on an input that never brings one while another process
// sends `signal_number`.
[[noreturn]] void StopWhileWaitingForAKey(int signal_number) {
  Prepare("", "none", "");
  int keys[2];
  if (::pipe(keys) != 0) std::_Exit(98);
  ::dup2(keys[0], STDIN_FILENO);
  auto host = HostPlatform::Start("tallykeeper");
  InstallExitProcedure([] { Say("exit procedure ran\n"); });
  if (::fork() == 0) {
    ::usleep(100'000);
    ::kill(::getppid(), signal_number);
    ::_exit(0);
  }
  ::alarm(10);
  host->console().ReadKey();
  Say("the wait went on\n");
  std::_Exit(0);
}

TEST(StopSignalTest, ASignalEndsTheWaitForAKey) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(StopWhileWaitingForAKey(signal_number), ::testing::ExitedWithCode(kBreakExitCode),
                "^exit procedure ran\n$")
        << signal_number;
  }
}

// Between two user records the pass asks whether to stop.
[[noreturn]] void StopBetweenRecords() {
  Prepare("", "none", "");
  auto host = HostPlatform::Start("tallykeeper");
  InstallExitProcedure([] { Say("USERS.BBS left whole\n"); });
  ActOnStopRequest();
  Say("first record\n");
  ::raise(SIGTERM);
  ActOnStopRequest();
  Say("second record\n");
  std::_Exit(0);
}

TEST(StopSignalTest, AStopRequestIsActedOnBetweenRecords) {
  EXPECT_EXIT(StopBetweenRecords(), ::testing::ExitedWithCode(kBreakExitCode),
              "^first record\nUSERS.BBS left whole\n$");
}

// Standard output read by a program that ends early (a pager, `head`).
[[noreturn]] void WriteTheScreenIntoAClosedPipe() {
  int out[2];
  if (::pipe(out) != 0) std::_Exit(98);
  ::setenv("TALLYKEEPER_SCREEN", "ansi", 1);
  ::dup2(out[1], STDOUT_FILENO);
  ::close(out[0]);
  auto host = HostPlatform::Start("tallykeeper");
  host->console().WriteLine("nobody reads this");
  Say("went on\n");
  EndProgram(0);
}

// A reader that has gone is no failure of the run: the screen is lost
// without a word, and the exit code stays the run's own.
TEST(StopSignalTest, AClosedStandardOutputLosesOnlyTheScreenQuietly) {
  EXPECT_EXIT(WriteTheScreenIntoAClosedPipe(), ::testing::ExitedWithCode(kExitDone),
              "^went on\n$");
}

}  // namespace
}  // namespace tk::platform
