#include "runner/command_runner.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/swap_file.h"
#include "support/fault_injecting_file_system.h"
#include "runner_fixture.h"

namespace tk {
namespace {

using platform::ChildOutcome;
using platform::ChildRequest;
using platform::DosError;
using Strings = std::vector<std::string>;

class CommandRunnerTest : public ::testing::Test, public testing::RunnerFixture {
 protected:
  void SetUp() override {
    fs.AddDirectory("C:\\WORK");
    fs.AddDirectory("C:\\TEMP");
    fs.AddDirectory("C:\\BBS\\MSG");
    fs.AddDirectory("D:\\SAVE");
    fs.SetCurrentDirectory("C:\\WORK");
    // Sends the swap file to C:\TEMP, the directory the tests list to see whether it is there.
    environment.Add("TMP=C:\\TEMP");
    // Has no ";", so it is split at ":"; `pkzip` is then found in the second element.
    environment.Add("PATH=/usr/local/bin:/usr/bin");
    launcher.AddExecutable("/usr/bin/pkzip");
  }

  RunStatus Run(std::string_view program, std::string_view arguments) {
    return runner.RunCommand(program, arguments, swap_methods::kBackup, kAlwaysSwap, false);
  }

  // Constructed after the `RunnerFixture` base, so the three fakes already exist. Files and
  // variables added later, in `SetUp` or in a test, must still be visible to it.
  CommandRunner runner{fs, environment, launcher};
};

TEST_F(CommandRunnerTest, TheBackupsArchiverRunsOnTheHostWithHostPathsAndOutputToNul) {
  std::vector<std::string> swap_files_while_running;
  launcher.while_running = [&](const ChildRequest&) {
    swap_files_while_running = fs.List("C:\\TEMP");
  };
  launcher.outcome = {ChildOutcome::Kind::kExited, 12, DosError::kNone};

  RunStatus status = Run("pkzip ", "D:\\SAVE\\u_backup.zip C:\\BBS\\MSG\\users.mon > NUL");

  EXPECT_EQ(status, 0x000C);
  ASSERT_EQ(launcher.requests.size(), 1u);
  const ChildRequest& request = launcher.requests[0];
  EXPECT_EQ(request.program, "/usr/bin/pkzip");
  EXPECT_EQ(request.arguments,
            (Strings{"pkzip", "/fake/D/SAVE/U_BACKUP.ZIP", "/fake/C/BBS/MSG/USERS.MON"}));
  EXPECT_EQ(request.output.dos_name, "NUL");
  EXPECT_FALSE(request.output.append);
  EXPECT_EQ(request.input.dos_name, "");
  EXPECT_EQ(request.error.dos_name, "");
  EXPECT_EQ(request.environment, environment.Entries());
  // The swap file stands in the swap directory while the child runs and is
  // gone afterwards.
  EXPECT_EQ(swap_files_while_running, (Strings{"TALLYKPR.SWP"}));
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());
}

// The swap file's name is in the run's list of temporaries before the file
// exists, so a kill while the archiver runs leaves nothing the next run
// does not know of; a list that cannot be written keeps the child from
// running rather than making a file no one would find.
TEST_F(CommandRunnerTest, TheSwapFileIsNotedBeforeItIsMadeOrNotMadeAtAll) {
  fs.AddFile("C:\\BBS\\MSG\\TALLYKPR.LCK", "");
  auto list = std::move(fs.Open("C:\\BBS\\MSG\\TALLYKPR.LCK", platform::OpenAccess::kReadWrite).value);
  platform::TemporaryFiles temporaries(fs, list.get());
  CommandRunner noting(fs, environment, launcher, &temporaries);
  std::string list_while_running;
  launcher.while_running = [&](const ChildRequest&) {
    list_while_running = fs.Contents("C:\\BBS\\MSG\\TALLYKPR.LCK");
  };
  EXPECT_EQ(noting.RunCommand("pkzip ", "a > NUL", swap_methods::kBackup, kAlwaysSwap, false), 0);
  EXPECT_EQ(list_while_running, "*DC53F655 C:\\TEMP\\TALLYKPR.SWP\r\n");
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());

  launcher.requests.clear();
  fs.FailNext("write C:\\BBS\\MSG\\TALLYKPR.LCK", DosError::kGeneralFailure);
  EXPECT_EQ(noting.RunCommand("pkzip ", "a > NUL", swap_methods::kBackup, kAlwaysSwap, false),
            run_status::kNoSwapSpace);
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());
}

// ARJ keeps a name's directories as given: started in the root of drive C:,
// a name beneath it is handed over relative to it (DOS ARJ stores
// C:\BBS\MSG\users.mon as BBS\MSG\USERS.MON), one elsewhere in full.
TEST_F(CommandRunnerTest, AHostChildStartedInADirectoryGetsTheNamesBeneathItRelativeToIt) {
  launcher.AddExecutable("/usr/bin/arj");
  RunStatus status =
      runner.RunCommand("arj ", "a D:\\SAVE\\u_backup.arj C:\\BBS\\MSG\\users.mon > NUL",
                        swap_methods::kBackup, kAlwaysSwap, false, "C:\\");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].working_directory, "/fake/C");
  EXPECT_EQ(launcher.requests[0].arguments,
            (Strings{"arj", "a", "/fake/D/SAVE/U_BACKUP.ARJ", "BBS/MSG/USERS.MON"}));

  // Without a start directory nothing changes; a missing one runs nothing.
  EXPECT_EQ(Run("arj ", "a C:\\BBS\\MSG\\users.mon"), 0);
  ASSERT_EQ(launcher.requests.size(), 2u);
  EXPECT_EQ(launcher.requests[1].working_directory, "");
  EXPECT_EQ(launcher.requests[1].arguments, (Strings{"arj", "a", "/fake/C/BBS/MSG/USERS.MON"}));
  EXPECT_EQ(runner.RunCommand("arj ", "a x", swap_methods::kBackup, kAlwaysSwap, false,
                              "C:\\NONE\\"),
            0x0303);
  EXPECT_EQ(launcher.requests.size(), 2u);
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());
}

TEST_F(CommandRunnerTest, TheChildsEndBecomesTheDosRunStatus) {
  struct Case {
    const char* what;
    ChildOutcome outcome;
    RunStatus status;
  };
  // An exit code keeps its low byte, so 0x1FF gives 0x00FF. A signal sets the high byte to 1, so
  // SIGINT (2) gives 0x0102. A failed start uses 3 and a failed redirection 6, each with the DOS
  // error below it: path not found (3) gives 0x0603.
  const Case cases[] = {
      {"normal end", {ChildOutcome::Kind::kExited, 0, DosError::kNone}, 0x0000},
      {"exit code in the low byte", {ChildOutcome::Kind::kExited, 0x1FF, DosError::kNone}, 0x00FF},
      {"ended by a signal", {ChildOutcome::Kind::kKilled, SIGINT, DosError::kNone}, 0x0102},
      {"no host program", {ChildOutcome::Kind::kCouldNotExecute, 0, DosError::kInvalidFormat},
       0x030B},
      {"program gone", {ChildOutcome::Kind::kCouldNotExecute, 0, DosError::kFileNotFound}, 0x0302},
      {"redirection into a missing directory",
       {ChildOutcome::Kind::kRedirectionFailed, 0, DosError::kPathNotFound}, 0x0603},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher.outcome = c.outcome;
    EXPECT_EQ(Run("pkzip ", "a > NUL"), c.status);
    // The cases share one disk, so a swap file left by one of them would show up here.
    EXPECT_TRUE(fs.List("C:\\TEMP").empty());
  }
}

TEST_F(CommandRunnerTest, ADosProgramGetsItsDosCommandTextWordByWord) {
  // This file in the current directory wins over the host's /usr/bin/pkzip, because the DOS search
  // comes first.
  fs.AddFile("C:\\WORK\\PKZIP.EXE", "MZ");
  EXPECT_EQ(Run("pkzip ", "D:\\SAVE\\u_backup.zip C:\\BBS\\MSG\\users.mon > NUL"), 0);
  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].program, "/fake/C/WORK/PKZIP.EXE");
  // A DOS program sees DOS paths exactly as typed. Only `program` is translated for the host; the
  // first argument keeps the typed "pkzip" with the extension the search added.
  EXPECT_EQ(launcher.requests[0].arguments,
            (Strings{"C:\\WORK\\pkzip.EXE", "D:\\SAVE\\u_backup.zip", "C:\\BBS\\MSG\\users.mon"}));
}

TEST_F(CommandRunnerTest, ABatchFileRunsThroughTheInterpreterWithItsSwitches) {
  fs.AddFile("C:\\DOS\\COMMAND.COM", "MZ");
  fs.AddFile("C:\\WORK\\NIGHTLY.BAT", "@echo off");
  // The value holds a switch after the path. It must arrive as an argument of its own, ahead of
  // the "/c" that introduces the batch file.
  environment.Add("COMSPEC=C:\\DOS\\COMMAND.COM /E:1024");

  EXPECT_EQ(Run("nightly.bat", "one two >> C:\\WORK\\OUT.TXT"), 0);

  ASSERT_EQ(launcher.requests.size(), 1u);
  EXPECT_EQ(launcher.requests[0].program, "/fake/C/DOS/COMMAND.COM");
  EXPECT_EQ(launcher.requests[0].arguments,
            (Strings{"C:\\DOS\\COMMAND.COM", "/E:1024", "/c", "C:\\WORK\\nightly.bat", "one",
                     "two"}));
  EXPECT_EQ(launcher.requests[0].output.dos_name, "C:\\WORK\\OUT.TXT");
  EXPECT_TRUE(launcher.requests[0].output.append);
}

TEST_F(CommandRunnerTest, FailuresBeforeTheChildStartsAreStatusesAndLeaveNoTrace) {
  struct Case {
    const char* what;
    std::string program;
    std::string arguments;
    RunStatus status;
  };
  // High byte 2 marks a failed program lookup and 6 a bad redirection. C:\WORK\pkzip fails
  // although the host has a `pkzip` in PATH, since a directory part rules out that search.
  const Case cases[] = {
      {"not found", "unzipper", "x", 0x0200},
      {"a directory part is never searched in PATH", "C:\\WORK\\pkzip", "x", 0x0200},
      {"missing directory", "C:\\NONE\\pkzip", "x", 0x0202},
      {"wildcards", "pk*", "x", 0x0203},
      {"a batch file without an interpreter", "nightly", "x", 0x0207},
      {"no program and no interpreter", "", "x", 0x0207},
      {"redirection without a name", "pkzip ", "a >", 0x0600},
      {"output redirected twice", "pkzip ", "a > NUL > X", 0x0600},
  };
  // Lets the "nightly" case get past the lookup; without the file it would end as 0x0200 instead
  // of the missing interpreter's 0x0207.
  fs.AddFile("C:\\WORK\\NIGHTLY.BAT", "@echo off");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.program, c.arguments), c.status);
  }
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());
}

// A host child handed "C:\RA\BACKUP\u_backup.zip" as it stands would write a
// file of that name into its working directory, so a DOS path the host
// cannot name, for whatever reason, keeps the child from running: a drive
// that is not mapped, or a failure while the host path is worked out.
TEST_F(CommandRunnerTest, ADosPathTheHostCannotNameKeepsTheChildFromRunning) {
  const std::string arguments = "D:\\SAVE\\u_backup.zip C:\\WORK\\users.mon > NUL";
  // Which call names the archive's host path, counted on a clean run.
  uint64_t naming_call = 0;
  {
    testing::FaultInjectingFileSystem counting(fs, {}, true);
    CommandRunner counted(counting, environment, launcher);
    ASSERT_EQ(counted.RunCommand("pkzip ", arguments, swap_methods::kBackup, kAlwaysSwap, false), 0);
    for (size_t i = 0; i < counting.recorded().size(); ++i)
      if (counting.recorded()[i].method == "HostPath" &&
          counting.recorded()[i].name == "D:\\SAVE\\u_backup.zip")
        naming_call = i + 1;
    ASSERT_NE(naming_call, 0u);
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].arguments,
              (Strings{"pkzip", "/fake/D/SAVE/U_BACKUP.ZIP", "/fake/C/WORK/USERS.MON"}));
  }
  launcher.requests.clear();
  testing::FaultInjectingFileSystem failing(
      fs, {naming_call, testing::FaultKind::kFail, DosError::kTooManyOpenFiles});
  CommandRunner runner_over_failing(failing, environment, launcher);
  EXPECT_EQ(runner_over_failing.RunCommand("pkzip ", arguments, swap_methods::kBackup,
                                           kAlwaysSwap, false),
            0x0304);
  // The word of a drive that is not mapped is no host file either.
  EXPECT_EQ(Run("pkzip ", "D:\\SAVE\\u_backup.zip Q:\\users.mon > NUL"), 0x0303);
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());
}

TEST_F(CommandRunnerTest, WithoutASwapFileTheChildIsNotRunAnd0101IsTheResult) {
  testing::RunnerFixture bare;
  bare.fs.AddDirectory("C:\\WORK");
  bare.fs.SetCurrentDirectory("C:\\WORK");
  bare.fs.SetDirectoryAttributes("C:\\WORK", platform::kAttrReadOnly);
  bare.environment.Add("PATH=/usr/bin");
  bare.launcher.AddExecutable("/usr/bin/pkzip");
  // The root is the last candidate; the file cannot be created there.
  bare.fs.FailNext("create C:\\TALLYKPR.SWP", DosError::kAccessDenied);
  CommandRunner bare_runner(bare.fs, bare.environment, bare.launcher);

  EXPECT_EQ(bare_runner.RunCommand("pkzip ", "a > NUL", swap_methods::kBackup, kAlwaysSwap, false),
            run_status::kNoSwapSpace);
  EXPECT_TRUE(bare.launcher.requests.empty());
}

}  // namespace
}  // namespace tk
