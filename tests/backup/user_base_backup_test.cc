#include "backup/user_base_backup.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/bbs_config.h"
#include "platform/process_exit.h"
#include "platform/screen_console.h"
#include "support/fake_child_launcher.h"
#include "support/fake_clock.h"
#include "support/fake_environment.h"
#include "support/fake_file_system.h"
#include "support/recording_console_device.h"
#include "users/user_fixture.h"

namespace tk {
namespace {

using platform::ChildOutcome;
using platform::ChildRequest;
using platform::DosError;
using Strings = std::vector<std::string>;

constexpr char kMessageBase[] = "C:\\BBS\\MSG";
constexpr char kLog[] = "C:\\WORK\\TALLY.LOG";

// Row 16 as the check list leaves it for the backup (blinking mark and
// label), in UTF-8 as the screen text shows it.
constexpr char kRowStart[] = "\u221A Backing up Usersbase  ";
constexpr char kArrow[] = "\u2500\u2500> ";

// Keeps row 16 after every change, so the bar can be seen before the
// packing line clears it.
class Row16Device : public testing::RecordingConsoleDevice {
 public:
  Strings rows;
  void Show(const platform::ScreenModel& screen) override {
    std::string row = screen.RowText(kBackupRow);
    if (rows.empty() || rows.back() != row) rows.push_back(row);
  }
};

std::string Bar(int cells) {
  std::string bar = "\u2502";
  for (int i = 0; i < 20; ++i) bar += i < cells ? "\u2588" : "\u2591";
  return bar + "\u2502";
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + i % 23);
  return bytes;
}

// What the fake archiver found on the disk while it "ran".
struct ArchiverCall {
  Strings arguments;
  std::string output;
  Strings message_base_files;
  std::string copy_contents;
};

class UserBaseBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
    fs.AddDirectory(kMessageBase);
    fs.AddDirectory("D:\\SAVE");
    fs.AddDirectory("C:\\TEMP");
    fs.AddDirectory("C:\\WORK");
    fs.AddDirectory("C:\\TOOLS");
    fs.SetCurrentDirectory("C:\\WORK");
    // DOS archivers on a DOS PATH: the runner hands their command text on
    // word by word, so the test sees the backup's own names.
    fs.AddFile("C:\\TOOLS\\PKZIP.EXE", "MZ");
    fs.AddFile("C:\\TOOLS\\ARJ.EXE", "MZ");
    clock.Set(1996, 2, 5);  // a Monday, day 36
    settings.backup_directory = "D:\\SAVE\\";
    settings.archive_with_pkzip = true;
    bbs.MessageBaseDir = kMessageBase;
    log.OpenActivityLog(kLog, kLog);
    launcher.while_running = [this](const ChildRequest& request) {
      std::string copy = request.arguments.back();
      calls.push_back({request.arguments, request.output.dos_name, fs.List(kMessageBase),
                       fs.Contents(copy)});
    };
    // The check list's backup line as the run draws it.
    console.SetTextColour(143);
    console.GotoXY(1, kBackupRow);
    console.Write("\xFB");
    console.SetTextColour(7);
    console.GotoXY(3, kBackupRow);
    console.Write("Backing up Usersbase");
    device.rows.clear();
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  void AddUserFiles(size_t users_size, size_t usersxi_size) {
    fs.AddFile("C:\\BBS\\MSG\\USERS.BBS", Bytes(users_size));
    fs.AddFile("C:\\BBS\\MSG\\USERSXI.BBS", Bytes(usersxi_size));
  }
  void BackUp() {
    backup.BackUpUserBase(settings, bbs, DaysInMonthOfYear(clock.now.year));
  }
  bool RowSeen(const std::string& row) const {
    return std::find(device.rows.begin(), device.rows.end(), row) != device.rows.end();
  }
  std::string FinalRow() const { return console.screen().RowText(kBackupRow); }

  testing::FakeFileSystem fs;
  testing::FakeClock clock;
  testing::FakeEnvironment environment{{"PATH=C:\\TOOLS", "TMP=C:\\TEMP"}};
  testing::FakeChildLauncher launcher;
  Row16Device device;
  platform::ScreenConsole console{device};
  RunClock run_clock{clock};
  ActivityLog log{fs, run_clock};
  CommandRunner runner{fs, environment, launcher};
  platform::TemporaryFiles temporaries{fs, nullptr};
  UserBaseBackup backup{fs, console, run_clock, log, runner, temporaries};
  SettingsRecord settings;
  BbsConfig bbs;
  std::vector<ArchiverCall> calls;
};

TEST(BackupExtensionTest, DayOfYearCountsLeapYearsAndWeekdaysAreLowerCaseNames) {
  struct Case {
    uint16_t year, month, day;
    bool by_day_of_year;
    std::string extension;
  };
  const Case cases[] = {
      {1996, 1, 1, true, "1"},      {1995, 12, 31, true, "365"}, {1996, 12, 31, true, "366"},
      {1995, 3, 1, true, "60"},     {1996, 3, 1, true, "61"},    {1996, 2, 29, true, "60"},
      {1996, 2, 4, false, "sun"},   {1996, 2, 5, false, "mon"},  {1996, 2, 3, false, "sat"},
      {2000, 12, 31, true, "366"},  {1900, 12, 31, true, "365"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    testing::FakeClock clock;
    clock.Set(c.year, c.month, c.day);
    RunClock run_clock(clock);
    run_clock.TakeClockSnapshot();
    EXPECT_EQ(BackupExtension(run_clock.snapshot(), DaysInMonthOfYear(c.year), c.by_day_of_year),
              c.extension);
  }
}

TEST(ArchiverCommandTest, PkzipAndArjPackIntoTheBackupDirectoryWithOutputToNul) {
  struct Case {
    bool pkzip;
    std::string backup_directory;
    std::string copy;
    ArchiverCommand command;
  };
  const Case cases[] = {
      {true, "D:\\SAVE\\", "C:\\BBS\\MSG\\users.mon",
       {"pkzip ", "D:\\SAVE\\u_backup.zip C:\\BBS\\MSG\\users.mon > NUL", ""}},
      // ARJ starts in the root of the copy's drive, where the copy's name
      // below the root is the path DOS ARJ would store.
      {false, "D:\\SAVE\\", "C:\\BBS\\MSG\\users.mon",
       {"arj ", "a D:\\SAVE\\u_backup.arj C:\\BBS\\MSG\\users.mon > NUL", "C:\\"}},
      // The copy of USERSXI.BBS named by the day of the year goes into the
      // backup directory like every other copy.
      {true, "D:\\SAVE\\", "C:\\BBS\\MSG\\usersxi.36",
       {"pkzip ", "D:\\SAVE\\u_backup.zip C:\\BBS\\MSG\\usersxi.36 > NUL", ""}},
      {false, "D:\\SAVE\\", "C:\\BBS\\MSG\\usersxi.36",
       {"arj ", "a D:\\SAVE\\u_backup.arj C:\\BBS\\MSG\\usersxi.36 > NUL", "C:\\"}},
      {true, "", "C:\\BBS\\MSG\\users.sun",
       {"pkzip ", "u_backup.zip C:\\BBS\\MSG\\users.sun > NUL", ""}},
      // Names relative to the current directory C:\WORK are written out, so
      // ARJ's other start changes neither the archive nor the copy.
      {false, "", "C:\\BBS\\MSG\\users.sun",
       {"arj ", "a C:\\WORK\\u_backup.arj C:\\BBS\\MSG\\users.sun > NUL", "C:\\"}},
      {false, "SAVE\\", "\\BBS\\MSG\\users.sun",
       {"arj ", "a C:\\WORK\\SAVE\\u_backup.arj C:\\BBS\\MSG\\users.sun > NUL", "C:\\"}},
      {false, "D:", "MSG\\users.sun",
       {"arj ", "a D:\\u_backup.arj C:\\WORK\\MSG\\users.sun > NUL", "C:\\"}},
  };
  testing::FakeFileSystem fs;
  fs.AddDirectory("C:\\WORK");
  fs.AddDirectory("D:\\SAVE");
  fs.SetCurrentDirectory("C:\\WORK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.arguments);
    SettingsRecord settings;
    settings.archive_with_pkzip = c.pkzip;
    settings.backup_directory = c.backup_directory;
    ArchiverCommand command = ArchiverCommandFor(settings, c.copy, fs);
    EXPECT_EQ(command.program, c.command.program);
    EXPECT_EQ(command.arguments, c.command.arguments);
    EXPECT_EQ(command.start_directory, c.command.start_directory);
  }
}

TEST_F(UserBaseBackupTest, CopiesPacksAndDeletesBothFilesAndEndsRow16WithDone) {
  AddUserFiles(3000, 1500);
  fs.AddFile("C:\\BBS\\MSG\\USERS.MON", "last week's copy");
  clock.Set(1996, 2, 5, 23, 59, 58);

  BackUp();

  EXPECT_EQ(testing::LogEventLines(fs, kLog).back(),
            "> 05-Feb 23:59:58 TLKP Starting to backup your usersbase");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments,
            (Strings{"C:\\TOOLS\\pkzip.EXE", "D:\\SAVE\\u_backup.zip", "C:\\BBS\\MSG\\users.mon"}));
  EXPECT_EQ(calls[1].arguments, (Strings{"C:\\TOOLS\\pkzip.EXE", "D:\\SAVE\\u_backup.zip",
                                         "C:\\BBS\\MSG\\usersxi.mon"}));
  for (const ArchiverCall& call : calls) EXPECT_EQ(call.output, "NUL");
  // Each copy exists, whole, while its archiver runs, and only then.
  EXPECT_EQ(calls[0].copy_contents, Bytes(3000));
  EXPECT_EQ(calls[0].message_base_files, (Strings{"USERS.BBS", "USERS.MON", "USERSXI.BBS"}));
  EXPECT_EQ(calls[1].copy_contents, Bytes(1500));
  EXPECT_EQ(calls[1].message_base_files, (Strings{"USERS.BBS", "USERSXI.BBS", "USERSXI.MON"}));
  EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
  EXPECT_EQ(fs.Contents("C:\\BBS\\MSG\\USERS.BBS"), Bytes(3000));
  EXPECT_EQ(fs.open_files(), 1);  // the log

  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Copying Users.bbs " + Bar(0)));
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Packing Users.mon"));
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Copying Usersxi.bbs " + Bar(0)));
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Packing Usersxi.mon"));
  EXPECT_EQ(FinalRow(), kRowStart + std::string(kArrow) + "Done");
  // The steady white mark replaces the blinking one.
  EXPECT_EQ(console.screen().At(1, kBackupRow).attribute, 15);
  EXPECT_EQ(console.screen().At(29, kBackupRow).attribute, 15);
  EXPECT_EQ(console.screen().At(3, kBackupRow).attribute, 7);
}

TEST_F(UserBaseBackupTest, ArjAndNamingByDayOfYearPackBothCopiesIntoTheBackupDirectory) {
  AddUserFiles(10, 10);
  settings.archive_with_pkzip = false;
  settings.name_backup_by_day_of_year = true;

  BackUp();

  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(launcher.requests.size(), 2u);
  EXPECT_EQ(launcher.requests[0].working_directory, "/fake/C");
  EXPECT_EQ(calls[0].arguments, (Strings{"C:\\TOOLS\\arj.EXE", "a", "D:\\SAVE\\u_backup.arj",
                                         "C:\\BBS\\MSG\\users.36"}));
  EXPECT_EQ(calls[1].arguments, (Strings{"C:\\TOOLS\\arj.EXE", "a", "D:\\SAVE\\u_backup.arj",
                                         "C:\\BBS\\MSG\\usersxi.36"}));
  EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
}

TEST_F(UserBaseBackupTest, TheBarDrawsACellOnEachNewMultipleOfFiveAndNeverMoreThanTwenty) {
  struct Case {
    size_t size;
    int cells;
  };
  // 3000 bytes reach 33, 67 and 100 per cent; 200,000 bytes reach 5 twice
  // (4.5 rounds up) and still draw one cell for it.
  const Case cases[] = {{0, 0},       {1000, 1},    {3000, 1},      {10000, 10},
                        {19000, 3},   {100000, 20}, {200000, 20},   {1234567, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    device.rows.clear();
    calls.clear();
    fs.AddFile("C:\\BBS\\MSG\\USERS.BBS", Bytes(c.size));
    BackUp();
    std::string frame = kRowStart + std::string(kArrow) + "Copying Users.bbs ";
    // The bar as the copy leaves it, before the packing line clears it.
    auto last_bar = std::find_if(device.rows.rbegin(), device.rows.rend(),
                                 [&](const std::string& row) { return row.starts_with(frame); });
    ASSERT_NE(last_bar, device.rows.rend());
    EXPECT_EQ(*last_bar, frame + Bar(c.cells));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].copy_contents.size(), c.size);
    EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS"}));
  }
}

TEST_F(UserBaseBackupTest, TheUsersxiBarStartsTwoColumnsFurtherRight) {
  AddUserFiles(0, 3000);
  BackUp();
  std::string cells_at_50 = kRowStart + std::string(kArrow) + "Copying Usersxi.bbs " + Bar(1);
  EXPECT_TRUE(RowSeen(cells_at_50));
  EXPECT_EQ(cells_at_50.find("\u2588"), std::string(kRowStart + std::string(kArrow) +
                                                    "Copying Usersxi.bbs \u2502")
                                            .size());
}

TEST_F(UserBaseBackupTest, MissingOrUnreadableFilesAreSkippedWithoutAWord) {
  struct Case {
    const char* what;
    bool users;
    bool usersxi;
    bool users_unreadable;
    Strings copies_packed;
    std::string row;
  };
  const Case cases[] = {
      {"USERSXI.BBS absent", true, false, false, {"C:\\BBS\\MSG\\users.mon"},
       kRowStart + std::string(kArrow) + "Done"},
      {"USERS.BBS cannot be opened", true, true, true, {"C:\\BBS\\MSG\\usersxi.mon"},
       kRowStart + std::string(kArrow) + "Done"},
      {"both absent", false, false, false, {}, kRowStart + std::string("    Done")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory(kMessageBase);
    disk.AddDirectory("C:\\TEMP");
    disk.AddDirectory("C:\\WORK");
    disk.AddFile("C:\\TOOLS\\PKZIP.EXE", "MZ");
    if (c.users) disk.AddFile("C:\\BBS\\MSG\\USERS.BBS", "u");
    if (c.usersxi) disk.AddFile("C:\\BBS\\MSG\\USERSXI.BBS", "x");
    if (c.users_unreadable) disk.FailNext("open C:\\BBS\\MSG\\USERS.BBS", DosError::kAccessDenied);
    testing::TestConsole screen;
    screen.console.GotoXY(1, kBackupRow);
    screen.console.Write("\xFB Backing up Usersbase");
    ActivityLog disk_log(disk, run_clock);
    disk_log.OpenActivityLog(kLog, kLog);
    testing::FakeChildLauncher children;
    CommandRunner disk_runner(disk, environment, children);
    platform::TemporaryFiles disk_temporaries(disk, nullptr);
    UserBaseBackup disk_backup(disk, screen.console, run_clock, disk_log, disk_runner,
                               disk_temporaries);

    size_t log_lines_before = testing::LogEventLines(disk, kLog).size();

    disk_backup.BackUpUserBase(settings, bbs, DaysInMonthOfYear(1996));

    Strings packed;
    for (const ChildRequest& request : children.requests) packed.push_back(request.arguments.back());
    EXPECT_EQ(packed, c.copies_packed);
    EXPECT_EQ(screen.screen().RowText(kBackupRow), c.row);
    EXPECT_EQ(screen.screen().RowText(kBackupRow + 1), "");
    EXPECT_EQ(testing::LogEventLines(disk, kLog).back(),
              "> 05-Feb 09:05:07 TLKP Starting to backup your usersbase");
    EXPECT_EQ(testing::LogEventLines(disk, kLog).size(), log_lines_before + 1);
  }
}

TEST_F(UserBaseBackupTest, AnArchiverThatCannotRunLeavesNoCopyAndNoMessage) {
  AddUserFiles(100, 100);
  environment = testing::FakeEnvironment({"TMP=C:\\TEMP"});  // no archiver on PATH
  BackUp();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
  EXPECT_EQ(FinalRow(), kRowStart + std::string(kArrow) + "Done");

  launcher.outcome = {ChildOutcome::Kind::kCouldNotExecute, 0, DosError::kInvalidFormat};
  environment = testing::FakeEnvironment({"PATH=C:\\TOOLS", "TMP=C:\\TEMP"});
  BackUp();
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
}

class UserBaseBackupExitTest : public UserBaseBackupTest {
 protected:
  // Reports, at the way out, what the screen and the disk then hold.
  void ReportStateAtExit() {
    platform::InstallExitProcedure([this] {
      std::fprintf(stderr, "row16=[%s] row17=[%s] files=[", FinalRow().c_str(),
                   console.screen().RowText(kBackupRow + 1).c_str());
      for (const std::string& name : fs.List(kMessageBase)) std::fprintf(stderr, "%s ", name.c_str());
      std::fprintf(stderr, "] open=%d archiver=%zu\n", fs.open_files(), launcher.requests.size());
    });
  }
};

TEST_F(UserBaseBackupExitTest, AShortWriteShowsTheErrorDeletesTheCopyAndEndsWithExitCode1) {
  const std::string frame = kRowStart + std::string(kArrow) + "Copying Users.bbs ";
  const std::string error = "\u25A0 An error occured!";
  // Full after 2500 bytes: no cell yet, so the message starts the next line.
  EXPECT_EXIT(
      {
        ReportStateAtExit();
        AddUserFiles(100000, 100);
        fs.SetFreeBytes(2500);
        BackUp();
      },
      ::testing::ExitedWithCode(1),
      "row16=\\[" + frame + Bar(0) + "\\] row17=\\[" + error +
          "\\] files=\\[USERS.BBS USERSXI.BBS \\] open=1 archiver=0");
  // Full in the 51st block: the message follows the tenth cell.
  std::string ten_cells = Bar(10).substr(0, Bar(10).find("\u2591"));
  EXPECT_EXIT(
      {
        ReportStateAtExit();
        AddUserFiles(100000, 100);
        fs.SetFreeBytes(50500);
        BackUp();
      },
      ::testing::ExitedWithCode(1),
      "row16=\\[" + frame + ten_cells + error +
          "\\] row17=\\[\\] files=\\[USERS.BBS USERSXI.BBS \\] open=1 archiver=0");
}

TEST_F(UserBaseBackupExitTest, ACopyThatCannotBeDeletedStopsWithTheRunTimeError) {
  EXPECT_EXIT(
      {
        AddUserFiles(10, 10);
        fs.FailNext("delete C:\\BBS\\MSG\\USERS.MON", DosError::kAccessDenied);
        BackUp();
      },
      ::testing::ExitedWithCode(5), "Runtime error 5 at deleting C:\\\\BBS\\\\MSG\\\\users.mon\\.");
}

}  // namespace
}  // namespace tk
