#include "msgbase/msgid_counter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "platform/crc32.h"
#include "platform/diagnostics.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using platform::DosError;

constexpr char kState[] = "C:\\BBS\\MSG\\tallykpr.mid";
constexpr char kLog[] = "C:\\BBS\\TALLY.LOG";
constexpr uint32_t k0905 = 0x31132543;  // 1996-02-03 09:05:07

// A whole line of the state file holding `serial`.
std::string Line(uint32_t serial) {
  std::string text = "MSGID " + platform::CrcValueText(serial) + " ";
  return text + platform::Crc32Text(text) + "\r\n";
}

class MsgIdStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    fs.AddDirectory("C:\\BBS\\MSG");
    clock.Set(1996, 2, 3, 9, 5, 7);
    log.OpenActivityLog(kLog, kLog);
    platform::CaptureDiagnosticsForTesting(&diagnostics);
  }
  void TearDown() override {
    platform::CaptureDiagnosticsForTesting(nullptr);
    platform::ResetProcessStateForTesting();
  }
  std::vector<std::string> FailureLines() {
    std::vector<std::string> lines;
    for (const std::string& line : testing::LogEventLines(fs, kLog))
      if (line.starts_with("! ")) lines.push_back(line);
    return lines;
  }

  testing::FakeFileSystem fs;
  testing::FakeClock clock;
  RunClock run_clock{clock};
  ActivityLog log{fs, run_clock};
  std::vector<std::string> diagnostics;
};

// The first serial of a run is one above the last one the state file holds,
// or the clock's when that is higher; a line that does not check is not
// believed, so it can neither lower nor raise the serial.
TEST_F(MsgIdStateTest, TheFirstSerialIsAboveTheStoredOneAndAtLeastTheClocks) {
  struct Case {
    const char* what;
    std::optional<std::string> state;  ///< nullopt: no file
    uint32_t serial;
    bool damaged;  ///< a "! " line says the file is not believed
  };
  std::string wrong_crc = Line(0x7FFFFFFF);
  wrong_crc[20] = wrong_crc[20] == '0' ? '1' : '0';
  const Case cases[] = {
      {"no state file yet", std::nullopt, k0905, false},
      {"an empty state file", "", k0905, false},
      {"an earlier run of the same second", Line(k0905 + 4), k0905 + 5, false},
      {"the clock went back an hour", Line(k0905 + 3600), k0905 + 3601, false},
      {"a serial of long ago", Line(1000), k0905, false},
      {"two lines, the higher counts", Line(k0905 + 9) + Line(k0905 + 10), k0905 + 11, false},
      {"the higher line first", Line(k0905 + 10) + Line(k0905 + 9), k0905 + 11, false},
      {"a line cut short beside a whole one", Line(k0905 + 7) + Line(k0905 + 8).substr(0, 11),
       k0905 + 8, false},
      {"a wrong CRC-32 claiming a high serial", wrong_crc, k0905, true},
      {"lower-case digits", "msgid 31132600 00000000\r\n", k0905, true},
      {"garbage", std::string(300, '\xFF'), k0905, true},
      {"the highest serial there is", Line(0xFFFFFFFF), k0905, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.Delete(kState);
    if (c.state) fs.AddFile(kState, *c.state);
    const size_t failures_before = FailureLines().size();
    MsgIdCounter counter(clock, fs, kState, log);

    EXPECT_EQ(counter.Advance(), c.serial);
    EXPECT_EQ(counter.Advance(), c.serial + 1);

    EXPECT_EQ(FailureLines().size() - failures_before, c.damaged ? 1u : 0u);
    if (c.damaged) {
      EXPECT_EQ(FailureLines().back(),
                "! 03-Feb 09:05:07 TLKP MSGID state C:\\BBS\\MSG\\tallykpr.mid is damaged and not "
                "believed; MSGID serials go on from the clock");
    }
    // What the file holds now is believed by the next run.
    MsgIdCounter next_run(clock, fs, kState, log);
    EXPECT_EQ(next_run.Advance(), c.serial + 2);
    EXPECT_EQ(FailureLines().size() - failures_before, c.damaged ? 1u : 0u);
    EXPECT_LE(fs.Contents(kState).size(), 50u);
    EXPECT_EQ(fs.open_files(), 1);  // the log
  }
}

// Runs one after the other within one second, and a clock that goes back
// between them, never give a serial twice; each serial is in the file, and
// synced, before it is handed out.
TEST_F(MsgIdStateTest, RunsInTheSameSecondOrAfterTheClockWentBackNeverRepeatASerial) {
  std::set<uint32_t> given;
  for (int run = 0; run < 4; ++run) {
    if (run == 2) clock.Set(1996, 2, 3, 8, 0, 0);
    MsgIdCounter counter(clock, fs, kState, log);
    for (int message = 0; message < 3; ++message) {
      fs.ClearJournal();
      uint32_t serial = counter.Advance();
      EXPECT_TRUE(given.insert(serial).second) << serial;
      EXPECT_EQ(*given.rbegin(), serial);
      const std::vector<std::string>& journal = fs.journal();
      EXPECT_NE(std::find(journal.begin(), journal.end(), "sync C:\\BBS\\MSG\\TALLYKPR.MID"),
                journal.end());
      const std::string contents = fs.Contents(kState);
      EXPECT_NE(contents.find(Line(serial)), std::string::npos);
    }
  }
  EXPECT_EQ(*given.begin(), k0905);
  EXPECT_EQ(*given.rbegin(), k0905 + 11);
  EXPECT_TRUE(FailureLines().empty());
}

// A serial that cannot be kept is never handed out.
TEST_F(MsgIdStateTest, AStateFileThatCannotBeKeptStopsTheRunBeforeTheSerialIsUsed) {
  struct Case {
    const char* what;
    const char* failing;
    DosError error;
    int exit_code;
    const char* place;
  };
  const Case cases[] = {
      {"refused", "open C:\\BBS\\MSG\\TALLYKPR.MID", DosError::kAccessDenied, 5, "opening"},
      {"write fails", "write C:\\BBS\\MSG\\TALLYKPR.MID", DosError::kAccessDenied, 101, "writing"},
      {"sync fails", "sync C:\\BBS\\MSG\\TALLYKPR.MID", DosError::kAccessDenied, 101, "writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.AddFile(kState, Line(k0905));
    MsgIdCounter counter(clock, fs, kState, log);
    EXPECT_EXIT(
        {
          fs.FailNext(c.failing, c.error);
          counter.Advance();
        },
        ::testing::ExitedWithCode(c.exit_code),
                std::string("Runtime error ") + std::to_string(c.exit_code) + " at " + c.place +
                    " C:\\\\BBS\\\\MSG\\\\tallykpr\\.mid\\.");
  }
}

}  // namespace
}  // namespace tk
