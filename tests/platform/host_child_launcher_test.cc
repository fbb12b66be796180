// Children on the host: real programs, real files, each test in a directory
// of its own mapped as drive C:.

#include "platform/host_child_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "support/host_temp_directory.h"

namespace tk::platform {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Reads the bytes unchanged up to the end of the stream, which the {} stands for. A file that
// cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// child can open the file.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same directory is also the working directory, so C: is the current drive and stands at its
// root.
DriveMap DriveCAt(const std::string& directory) {
  DriveMapParse parsed = DriveMap::Parse("C=" + directory);
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  parsed.map.LocateWorkingDirectory(directory);
  return parsed.map;
}

class HostChildLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launcher is built on the file system, so this one has to exist first.
    host = std::make_unique<HostFileSystem>(DriveCAt(dir.string()));
    launcher = std::make_unique<HostChildLauncher>(*host);
  }

  // A shell script run as a child program of its own (the launcher itself
  // never goes through a shell).
  ChildRequest Shell(const std::string& script) {
    ChildRequest request;
    request.program = "/bin/sh";
    // The program to start and the name it sees as argument zero are given separately; here they
    // are /bin/sh and sh.
    request.arguments = {"sh", "-c", script};
    return request;
  }

  tk::testing::HostTempDirectory temp;
  // Has to stay below temp, because members are initialised in the order they are declared and
  // this one reads temp.root().
  fs::path dir{temp.root()};
  // Declared before the launcher and so destroyed after it.
  std::unique_ptr<HostFileSystem> host;
  std::unique_ptr<HostChildLauncher> launcher;
};

TEST_F(HostChildLauncherTest, TheArgumentVectorReachesTheChildWordForWordWithoutAShell) {
  // A shell would alter each of these: split at blanks and semicolons, run the substitutions,
  // expand the star, strip quotes and backslashes, drop the empty word or redirect.
  const Strings literal{"a b", "x;y", "$(touch PWNED)", "`touch PWNED`", "*", "'q'", "", "> f",
                        "C:\\DOS\\PATH"};
  ChildRequest request;
  request.program = "/usr/bin/printf";
  // printf receives a backslash and an n and makes the newline itself. It uses the format again
  // for each further argument, so every one gets a line of its own in brackets and an empty one
  // shows as [].
  request.arguments = {"printf", "[%s]\\n"};
  request.arguments.insert(request.arguments.end(), literal.begin(), literal.end());
  request.output.dos_name = "C:\\ARGS.TXT";

  ChildOutcome outcome = launcher->Run(request);

  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(outcome.code, 0);
  std::string expected;
  for (const std::string& argument : literal) expected += "[" + argument + "]\n";
  EXPECT_EQ(ReadAll(dir / "ARGS.TXT"), expected);
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

// The child starts in its own directory, with its redirections opened where
// the caller named them; a program named relative to the caller still runs.
TEST_F(HostChildLauncherTest, AChildStartsInItsWorkingDirectory) {
  fs::create_directory(dir / "ROOT DIR");
  fs::create_directory(dir / "bin");
  WriteAll(dir / "bin" / "where", "#!/bin/sh\npwd\n");
  fs::permissions(dir / "bin" / "where", fs::perms::owner_all);
  fs::path before = fs::current_path();
  fs::current_path(dir);
  ChildRequest request;
  request.program = "bin/where";
  request.arguments = {"where"};
  request.output.dos_name = "C:\\PWD.TXT";
  request.working_directory = (dir / "ROOT DIR").string();
  ChildOutcome outcome = launcher->Run(request);
  fs::current_path(before);

  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(ReadAll(dir / "PWD.TXT"), fs::canonical(dir / "ROOT DIR").string() + "\n");
}

TEST_F(HostChildLauncherTest, TheChildGetsExactlyTheGivenEnvironmentAndItsOwnArgumentZero) {
  ChildRequest request = Shell("printf '%s|' \"$0\" \"$TK_ONE\" \"$TK_TWO\" \"${HOME-unset}\"");
  request.arguments[0] = "ARCHIVER";
  // After sh -c and the script, the next argument becomes $0, which is the first field printed.
  // HOME prints as unset because the environment given is the whole environment, with nothing
  // added from the caller.
  request.arguments.push_back("ARCHIVER");
  request.environment = {"TK_ONE=1", "TK_TWO=two words"};
  request.output.dos_name = "C:\\ENV.TXT";
  ASSERT_EQ(launcher->Run(request).kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(ReadAll(dir / "ENV.TXT"), "ARCHIVER|1|two words|unset|");
}

TEST_F(HostChildLauncherTest, RedirectionsFollowTheDosRulesForEachStream) {
  WriteAll(dir / "IN.TXT", "from the input file\n");
  WriteAll(dir / "KEPT.TXT", "first\n");
  WriteAll(dir / "EMPTIED.TXT", "old contents that must go\n");
  fs::create_directory(dir / "SUB");
  struct Case {
    const char* what;
    std::string script;
    // The second member of a redirection, true in some rows, asks for appending; without it an
    // existing output file is emptied.
    StreamRedirection input, output, error;
    std::string file;  // host name in the test directory, checked afterwards when given
    std::string contents;
  };
  // The order of the rows matters: "error" creates ERR.TXT with oops, and "error appended" adds to
  // it. New files get upper-case names, so C:\cat.out is looked for as CAT.OUT, while C:\in.txt
  // finds the IN.TXT that exists.
  const Case cases[] = {
      {"input and output", "cat", {"C:\\in.txt"}, {"C:\\cat.out"}, {}, "CAT.OUT",
       "from the input file\n"},
      {"output empties an existing file", "echo new", {}, {"C:\\EMPTIED.TXT"}, {}, "EMPTIED.TXT",
       "new\n"},
      {"output appended keeps the file", "echo second", {}, {"C:\\kept.txt", true}, {}, "KEPT.TXT",
       "first\nsecond\n"},
      {"appending to a missing file creates it", "echo only", {}, {"C:\\SUB\\NEW.LOG", true}, {},
       "SUB/NEW.LOG", "only\n"},
      {"error", "echo oops >&2; echo out", {}, {"C:\\SUB\\OUT.TXT"}, {"C:\\SUB\\ERR.TXT"},
       "SUB/ERR.TXT", "oops\n"},
      {"error appended", "echo again >&2", {}, {}, {"C:\\SUB\\ERR.TXT", true}, "SUB/ERR.TXT",
       "oops\nagain\n"},
      {"NUL in any directory and with any extension", "echo gone; echo gone >&2", {},
       {"C:\\SUB\\nul.txt"}, {"NUL"}, "", ""},
      {"input from NUL reads nothing", "cat; echo end", {"NUL"}, {"C:\\SUB\\CAT2.TXT"}, {},
       "SUB/CAT2.TXT", "end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRequest request = Shell(c.script);
    request.input = c.input;
    request.output = c.output;
    request.error = c.error;
    ChildOutcome outcome = launcher->Run(request);
    EXPECT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
    EXPECT_EQ(outcome.code, 0);
    if (!c.file.empty()) {
      EXPECT_EQ(ReadAll(dir / c.file), c.contents);
    }
  }
  // The NUL row has no file to compare, so this shows that none was made, neither as spelled in
  // the request nor in the upper case used for new files.
  EXPECT_FALSE(fs::exists(dir / "SUB" / "nul.txt"));
  EXPECT_FALSE(fs::exists(dir / "SUB" / "NUL.TXT"));
}

TEST_F(HostChildLauncherTest, ARedirectionThatCannotBeOpenedStopsTheRunBeforeTheChild) {
  struct Case {
    const char* what;
    StreamRedirection input, output;
    DosError error;
  };
  // A missing output file would simply be created, so the output rows need a missing directory to
  // fail; for input the missing file is enough.
  const Case cases[] = {
      {"output into a missing directory", {}, {"C:\\MISSING\\OUT.TXT"}, DosError::kPathNotFound},
      {"NUL in a missing directory", {}, {"C:\\MISSING\\NUL"}, DosError::kPathNotFound},
      {"appending into a missing directory", {}, {"C:\\MISSING\\OUT.TXT", true},
       DosError::kPathNotFound},
      {"missing input file", {"C:\\NONE.TXT"}, {}, DosError::kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The child would leave RAN behind, so its absence shows that the script never ran. The script
    // gets a host path, since /bin/sh knows no drives.
    ChildRequest request = Shell("touch " + (dir / "RAN").string());
    request.input = c.input;
    request.output = c.output;
    ChildOutcome outcome = launcher->Run(request);
    EXPECT_EQ(outcome.kind, ChildOutcome::Kind::kRedirectionFailed);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_FALSE(fs::exists(dir / "RAN"));
  }
}

TEST_F(HostChildLauncherTest, AProgramThatCannotStartGivesTheDosExecError) {
  // WriteAll sets no execute bit, so the host by itself would answer with a denied access. The
  // expected answer is the invalid format, which tells the caller that this is not a program for
  // the host.
  WriteAll(dir / "PKZIP.EXE", "MZ\x90\x00 a DOS program");
  // This file gets the execute bit, so the host refuses it for its contents. Some exec functions,
  // execvp among them, would hand such a file to a shell instead.
  WriteAll(dir / "JUNK", "neither a script nor a host program");
  ::chmod((dir / "JUNK").c_str(), 0755);
  struct Case {
    const char* what;
    std::string program;
    DosError error;
  };
  const Case cases[] = {
      {"missing program", (dir / "NOSUCH").string(), DosError::kFileNotFound},
      {"missing directory", (dir / "NODIR" / "prog").string(), DosError::kFileNotFound},
      {"a DOS program without the execute bit", (dir / "PKZIP.EXE").string(),
       DosError::kInvalidFormat},
      {"an executable file the host cannot run", (dir / "JUNK").string(), DosError::kInvalidFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildRequest request;
    request.program = c.program;
    request.arguments = {"prog"};
    ChildOutcome outcome = launcher->Run(request);
    EXPECT_EQ(outcome.kind, ChildOutcome::Kind::kCouldNotExecute);
    EXPECT_EQ(outcome.error, c.error);
  }
}

// A caller that asks for the child's standard output gets all of it, more
// than a pipe holds at once, with the exit code; the output redirection is
// not used then.
TEST_F(HostChildLauncherTest, CapturedStandardOutputIsReadWholeBeforeTheWait) {
  ChildRequest request = Shell("head -c 200000 /dev/zero | tr '\\0' x; echo end; exit 3");
  request.output.dos_name = "C:\\OUT.TXT";
  std::string output;
  request.captured_output = &output;
  ChildOutcome outcome = launcher->Run(request);
  EXPECT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(output, std::string(200000, 'x') + "end\n");
  EXPECT_FALSE(fs::exists(dir / "OUT.TXT"));
}

TEST_F(HostChildLauncherTest, TheExitCodeAndTheEndingSignalAreReported) {
  ChildOutcome exited = launcher->Run(Shell("exit 7"));
  EXPECT_EQ(exited.kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(exited.code, 7);

  // The shell signals itself. If the signal did not end it, it would go on to the sleep and exit
  // normally, and the kind would be wrong. For a killed child, code holds the signal's number.
  ChildOutcome interrupted = launcher->Run(Shell("kill -INT $$; sleep 5"));
  EXPECT_EQ(interrupted.kind, ChildOutcome::Kind::kKilled);
  EXPECT_EQ(interrupted.code, SIGINT);

  // A signal the caller ignores is at its default action in the child.
  struct sigaction ignore {}, previous {};
  // Unlike a handler, an ignored signal stays ignored across exec, so the launcher has to reset it
  // for the child. The caller's own action is put back before the results are checked.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous);
  ChildOutcome terminated = launcher->Run(Shell("kill -TERM $$; sleep 5"));
  ::sigaction(SIGTERM, &previous, nullptr);
  EXPECT_EQ(terminated.kind, ChildOutcome::Kind::kKilled);
  EXPECT_EQ(terminated.code, SIGTERM);
}

TEST_F(HostChildLauncherTest, TheChildInheritsNoOtherDescriptorOfTheCaller) {
  // One descriptor opened without close-on-exec, as a library might.
  int plain = ::open((dir / "HELD.TXT").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(plain, 0);
  // dup2 leaves close-on-exec off on the copy, so 47 would also pass to a child. It lies well
  // above the low numbers, so closing just the first few descriptors would not be enough.
  int high = ::dup2(plain, 47);
  ASSERT_EQ(high, 47);
  // The shell asks for given numbers instead of listing /proc/self/fd, because reading that
  // directory opens a descriptor of its own.
  ChildRequest request = Shell(
      "for fd in 0 1 2 47 " + std::to_string(plain) +
      "; do if [ -e /proc/self/fd/$fd ]; then printf '%s ' $fd; fi; done");
  request.output.dos_name = "C:\\FDS.TXT";
  ChildOutcome outcome = launcher->Run(request);
  ::close(high);
  ::close(plain);
  // Stands after both closes, because a failed ASSERT leaves the test at once.
  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(ReadAll(dir / "FDS.TXT"), "0 1 2 ");
}

TEST_F(HostChildLauncherTest, FindExecutableAcceptsOnlyRegularFilesTheHostMayRun) {
  WriteAll(dir / "tool", "#!/bin/sh\n");
  ::chmod((dir / "tool").c_str(), 0755);
  WriteAll(dir / "plain", "data");
  // Has the execute bits a directory usually carries, so checking the permission alone would
  // accept it.
  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0755);
  EXPECT_EQ(launcher->FindExecutable(dir.string(), "tool"), (dir / "tool").string());
  // A separator at the end of the directory is not doubled in the result.
  EXPECT_EQ(launcher->FindExecutable(dir.string() + "/", "tool"), (dir / "tool").string());
  EXPECT_EQ(launcher->FindExecutable(dir.string(), "plain"), std::nullopt);
  EXPECT_EQ(launcher->FindExecutable(dir.string(), "folder"), std::nullopt);
  EXPECT_EQ(launcher->FindExecutable(dir.string(), "missing"), std::nullopt);
  EXPECT_EQ(launcher->FindExecutable("", "tool"), std::nullopt);
}

}  // namespace
}  // namespace tk::platform
