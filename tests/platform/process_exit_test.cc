#include "platform/process_exit.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/diagnostics.h"

namespace tk::platform {
namespace {

// Exit procedures and a pending stop request outlive a single test, so the state is cleared on
// both sides of each one.
class ProcessExitDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessStateForTesting(); }
  void TearDown() override { ResetProcessStateForTesting(); }
};

TEST_F(ProcessExitDeathTest, ExitProceduresRunLastInstalledFirstAndEachOnce) {
  EXPECT_EXIT(
      {
        InstallExitProcedure([] { std::fputs("first installed\n", stderr); });
        InstallExitProcedure([] {
          std::fputs("second installed\n", stderr);
          // A procedure that stops again must not run the others twice.
          RunTimeError(101, ErrorPlace("writing", "C:\\RA\\MSGBASE\\MsgTxt.Bbs"));
        });
        InstallExitProcedure([] { std::fputs("last installed\n", stderr); });
        EndProgram(3);
      },
      ::testing::ExitedWithCode(101),
      "^last installed\nsecond installed\n"
      "Runtime error 101 at writing C:\\\\RA\\\\MSGBASE\\\\MsgTxt\\.Bbs\\.\nfirst installed\n$");
}

TEST_F(ProcessExitDeathTest, ARunTimeErrorNamesItsPlaceAndEndsWithItsNumber) {
  EXPECT_EQ(ErrorPlace("reading", "C:\\RA\\CONFIG.RA").Text(), "reading C:\\RA\\CONFIG.RA");
  EXPECT_EXIT(RunTimeError(100, ErrorPlace("reading", "C:\\RA\\CONFIG.RA")),
              ::testing::ExitedWithCode(100), "^Runtime error 100 at reading C:\\\\RA\\\\CONFIG\\.RA\\.\n$");
}

// A DOS name comes from the BBS's files; what it holds must not command the
// terminal or split the line on standard error.
TEST_F(ProcessExitDeathTest, TheStandardErrorLinesShowControlCharactersInCaretForm) {
  EXPECT_EXIT(RunTimeError(2, ErrorPlace("opening", "C:\\RA\\A\x1B[2J\r\nB.BBS")),
              ::testing::ExitedWithCode(2),
              "^Runtime error 2 at opening C:\\\\RA\\\\A\\^\\[\\[2J\\^M\\^JB\\.BBS\\.\n$");
  std::vector<std::string> lines;
  CaptureDiagnosticsForTesting(&lines);
  Diagnose("USERS.BBS not found: C:\\RA\\\x1B]0;owned\x07\\USERS.BBS");
  CaptureDiagnosticsForTesting(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"USERS.BBS not found: C:\\RA\\^[]0;owned^G\\USERS.BBS"});
}

TEST_F(ProcessExitDeathTest, AStopRequestEndsWith255OnlyWhereItIsActedOn) {
  EXPECT_EXIT(
      {
        InstallExitProcedure([] { std::fputs("closed the base\n", stderr); });
        RequestStop();
        std::fputs("still running\n", stderr);
        ActOnStopRequest();
        std::fputs("not reached\n", stderr);
        EndProgram(0);
      },
      ::testing::ExitedWithCode(kBreakExitCode), "^still running\nclosed the base\n$");
}

TEST_F(ProcessExitDeathTest, AStopRequestDuringTheExitProceduresDoesNotCutThemShort) {
  EXPECT_EXIT(
      {
        InstallExitProcedure([] { std::fputs("ran to the end\n", stderr); });
        InstallExitProcedure([] {
          // Installed last, so it runs first, with the other procedure still waiting; code 7 must
          // survive the request.
          RequestStop();
          ActOnStopRequest();
        });
        EndProgram(7);
      },
      ::testing::ExitedWithCode(7), "^ran to the end\n$");
}

}  // namespace
}  // namespace tk::platform
