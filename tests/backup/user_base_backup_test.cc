#include "backup/user_base_backup.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/bbs_config.h"
#include "platform/diagnostics.h"
#include "platform/crc32.h"
#include "platform/dos_text.h"
#include "platform/process_exit.h"
#include "platform/screen_console.h"
#include "support/archive_builder.h"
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
  // Consecutive repeats are dropped, so a change elsewhere on the screen adds no entry.
  void Show(const platform::ScreenModel& screen) override {
    std::string row = screen.RowText(kBackupRow);
    if (rows.empty() || rows.back() != row) rows.push_back(row);
  }
};

// The filled cells come first: Bar(3) is the frame, three full cells, seventeen shaded ones and
// the closing frame.
std::string Bar(int cells) {
  std::string bar = "\u2502";
  for (int i = 0; i < 20; ++i) bar += i < cells ? "\u2588" : "\u2591";
  return bar + "\u2502";
}

// The pattern repeats after 23 bytes, which divides neither 1000 nor 1024, so a block of such a
// size that is lost or written twice shows up in a comparison, not just in the length.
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

// What the fake archiver has packed into each archive (by upper-case name).
using PackedArchives = std::map<std::string, std::vector<testing::ArchiveFile>>;

// The fake archiver's work: the copy (the last argument) added to the
// archive (the argument before it), a ZIP or ARJ archive by its extension,
// as a real one adds an entry.
void Pack(testing::FakeFileSystem& disk, const ChildRequest& request, PackedArchives& archives) {
  const std::vector<std::string>& words = request.arguments;
  if (words.size() < 3) return;
  const std::string archive = platform::UpperCaseAscii(words[words.size() - 2]);
  disk.AddFile(archive, testing::AddToArchive(archives[archive], words.back(),
                                              disk.Contents(words.back()),
                                              archive.ends_with(".ZIP")));
}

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
      Pack(fs, request, archives);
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
  // Looks through the recorded history for an exact match; FinalRow instead reads what the screen
  // shows now.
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
  PackedArchives archives;
};

TEST(BackupExtensionTest, DayOfYearCountsLeapYearsAndWeekdaysAreLowerCaseNames) {
  struct Case {
    uint16_t year, month, day;
    bool by_day_of_year;
    std::string extension;
  };
  // 1 March is day 31 + 28 + 1 = 60 in 1995 and 61 in 1996. The years 1900 and 2000 test the
  // century rule: only 2000 has a day 366. Day numbers carry no leading zeros.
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
    // Taken after the date is set, so that the snapshot holds the date of this case.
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
  // A copy left from an earlier Monday has the same name as today's; the contents checked below
  // prove that it is replaced, not appended to or kept.
  fs.AddFile("C:\\BBS\\MSG\\USERS.MON", "last week's copy");
  // Set after the log was opened, so the expected time appears only if the event line reads the
  // clock anew.
  clock.Set(1996, 2, 5, 23, 59, 58);

  BackUp();

  EXPECT_EQ(testing::LogEventLines(fs, kLog).back(),
            "> 05-Feb 23:59:58 TLKP Starting to backup your usersbase");
  ASSERT_EQ(calls.size(), 2u);
  // The redirection to NUL is not among the arguments: the runner takes it off the command text
  // and passes it on as the output, which is checked separately.
  EXPECT_EQ(calls[0].arguments,
            (Strings{"C:\\TOOLS\\pkzip.EXE", "D:\\SAVE\\u_backup.zip", "C:\\BBS\\MSG\\users.mon"}));
  EXPECT_EQ(calls[1].arguments, (Strings{"C:\\TOOLS\\pkzip.EXE", "D:\\SAVE\\u_backup.zip",
                                         "C:\\BBS\\MSG\\usersxi.mon"}));
  for (const ArchiverCall& call : calls) EXPECT_EQ(call.output, "NUL");
  // Each copy exists, whole, while its archiver runs, and only then.
  EXPECT_EQ(calls[0].copy_contents, Bytes(3000));
  // No USERSXI.MON yet here and no USERS.MON in the second call: the first copy is packed and
  // deleted before the second is made, so the disk needs room for one copy at a time.
  EXPECT_EQ(calls[0].message_base_files, (Strings{"USERS.BBS", "USERS.MON", "USERSXI.BBS"}));
  EXPECT_EQ(calls[1].copy_contents, Bytes(1500));
  EXPECT_EQ(calls[1].message_base_files, (Strings{"USERS.BBS", "USERSXI.BBS", "USERSXI.MON"}));
  EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
  EXPECT_EQ(fs.Contents("C:\\BBS\\MSG\\USERS.BBS"), Bytes(3000));
  EXPECT_EQ(fs.open_files(), 1);  // the log

  // The empty bar is drawn before any cell is filled, so it must be in the history even for a file
  // that copies quickly.
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Copying Users.bbs " + Bar(0)));
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Packing Users.mon"));
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Copying Usersxi.bbs " + Bar(0)));
  EXPECT_TRUE(RowSeen(kRowStart + std::string(kArrow) + "Packing Usersxi.mon"));
  EXPECT_EQ(FinalRow(), kRowStart + std::string(kArrow) + "Done");
  // The steady white mark replaces the blinking one.
  EXPECT_EQ(console.screen().At(1, kBackupRow).attribute, 15);
  // Column 29 is the D of "Done": mark and blank take columns 1 and 2, the label 3 to 22, two
  // blanks follow, and the arrow with its blank takes 25 to 28.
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
    // The fixture is shared by the cases, so the rows and calls of the case before must go, or the
    // search below could find an old bar.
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
    // USERSXI.BBS was never added, so USERS.BBS gives the only call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].copy_contents.size(), c.size);
    EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS"}));
  }
}

TEST_F(UserBaseBackupTest, TheUsersxiBarStartsTwoColumnsFurtherRight) {
  AddUserFiles(0, 3000);
  BackUp();
  // The 3000 bytes reach 33, 67 and 100 per cent, and only 100 is a multiple of five, hence one
  // cell.
  std::string cells_at_50 = kRowStart + std::string(kArrow) + "Copying Usersxi.bbs " + Bar(1);
  EXPECT_TRUE(RowSeen(cells_at_50));
  // Both sides count UTF-8 bytes, not columns. Equality means that the first full cell comes right
  // after the frame, with no gap left by the longer file name.
  EXPECT_EQ(cells_at_50.find("\u2588"), std::string(kRowStart + std::string(kArrow) +
                                                    "Copying Usersxi.bbs \u2502")
                                            .size());
}

// A user file that is not there is skipped without a word; one that is
// there but cannot be opened leaves the backup not made, said on row 16,
// in the log and on standard error.
TEST_F(UserBaseBackupTest, AMissingFileIsSkippedAndAnUnreadableOneFailsTheBackup) {
  struct Case {
    const char* what;
    bool users;
    bool usersxi;
    bool users_unreadable;
    Strings copies_packed;
    std::string row;
    std::string failure;  ///< after "Backup not made: ", or "": made
  };
  const std::string error = "\u25A0 An error occured!";
  const Case cases[] = {
      {"USERSXI.BBS absent", true, false, false, {"C:\\BBS\\MSG\\users.mon"},
       kRowStart + std::string(kArrow) + "Done", ""},
      {"USERS.BBS cannot be opened", true, true, true, {}, kRowStart + std::string("    ") + error,
       "C:\\BBS\\MSG\\users.bbs -> /fake/C/BBS/MSG/USERS.BBS cannot be opened (DOS error 5, "
       "access denied)"},
      {"both absent: nothing to pack", false, false, false, {},
       kRowStart + std::string("    ") + error,
       "nothing to pack, neither users.bbs nor usersxi.bbs is there: C:\\BBS\\MSG\\users.bbs -> "
       "/fake/C/BBS/MSG/USERS.BBS: DOS error 2, file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory(kMessageBase);
    disk.AddDirectory("C:\\TEMP");
    disk.AddDirectory("C:\\WORK");
    disk.AddDirectory("D:\\SAVE");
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
    PackedArchives disk_archives;
    children.while_running = [&](const ChildRequest& request) {
      Pack(disk, request, disk_archives);
    };
    CommandRunner disk_runner(disk, environment, children);
    platform::TemporaryFiles disk_temporaries(disk, nullptr);
    UserBaseBackup disk_backup(disk, screen.console, run_clock, disk_log, disk_runner,
                               disk_temporaries);
    std::vector<std::string> diagnostics;
    platform::CaptureDiagnosticsForTesting(&diagnostics);

    bool made = disk_backup.BackUpUserBase(settings, bbs, DaysInMonthOfYear(1996));

    platform::CaptureDiagnosticsForTesting(nullptr);
    Strings packed;
    for (const ChildRequest& request : children.requests) packed.push_back(request.arguments.back());
    EXPECT_EQ(packed, c.copies_packed);
    EXPECT_EQ(made, c.failure.empty());
    EXPECT_EQ(screen.screen().RowText(kBackupRow), c.row);
    EXPECT_EQ(screen.screen().RowText(kBackupRow + 1), "");
    std::vector<std::string> events = testing::LogEventLines(disk, kLog);
    if (c.failure.empty()) {
      EXPECT_EQ(events.back(), "> 05-Feb 09:05:07 TLKP Starting to backup your usersbase");
      EXPECT_TRUE(diagnostics.empty());
    } else {
      EXPECT_EQ(events.back(), "! 05-Feb 09:05:07 TLKP Backup not made: " + c.failure);
      EXPECT_EQ(diagnostics, Strings{"backup not made: " + c.failure});
    }
    EXPECT_EQ(disk.List(kMessageBase).size(), (c.users ? 1u : 0u) + (c.usersxi ? 1u : 0u));
  }
}

// The archiver's outcome, and what the archive holds afterwards, decide:
// one that cannot be found or started, exits non-zero, or leaves the archive
// missing, damaged or without the copy just made fails the backup, and each
// way says what was run and why. An archive that holds the copy is a backup
// made even when its bytes are the same as before: a second night within the
// two seconds of an archive's time stamps packs the same bytes. The copies
// go in every case.
TEST_F(UserBaseBackupTest, AnArchiverThatFailsInAnyWayIsReportedAndLeavesNoCopy) {
  const std::string call = "'pkzip D:\\SAVE\\u_backup.zip C:\\BBS\\MSG\\users.mon > NUL'";
  const std::string archive = "D:\\SAVE\\u_backup.zip -> /fake/D/SAVE/U_BACKUP.ZIP";
  const std::string copy = Bytes(100);
  enum class Packs { kNothing, kTheCopy, kGarbage };
  struct Case {
    const char* what;
    bool on_path;
    ChildOutcome outcome;
    Packs packs;
    std::string archive_before;  ///< empty: none
    size_t calls;
    std::string failure;
  };
  const std::string old_copy = testing::BuildZip({{"USERS.MON", "last week's users"}});
  const std::string same_copy =
      testing::BuildZip({{"USERS.MON", copy}, {"USERSXI.MON", copy}});
  const Case cases[] = {
      {"not on PATH", false, {}, Packs::kTheCopy, "", 0,
       call + ": the program was not found on PATH"},
      {"cannot start", true, {ChildOutcome::Kind::kCouldNotExecute, 0, DosError::kInvalidFormat},
       Packs::kTheCopy, "", 1, call + ": it could not be started: DOS error 11, invalid format"},
      {"exits with 3", true, {ChildOutcome::Kind::kExited, 3, DosError::kNone}, Packs::kTheCopy,
       "", 1, call + ": it exited with code 3"},
      {"writes nothing", true, {}, Packs::kNothing, "", 1,
       call + " exited with 0 but made no archive " + archive},
      {"leaves last week's copy in the archive", true, {}, Packs::kNothing, old_copy, 1,
       call + " exited with 0 but the archive " + archive +
           " does not hold USERS.MON as it was copied (100 bytes, CRC-32 " +
           platform::Crc32Text(copy) +
           ")"},
      {"writes no ZIP archive", true, {}, Packs::kGarbage, "", 1,
       call + " exited with 0 but the archive " + archive + " has no ZIP end record"},
      {"adds to an archive", true, {}, Packs::kTheCopy, old_copy, 2, ""},
      {"packs the same bytes again", true, {}, Packs::kNothing, same_copy, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.Delete("D:\\SAVE\\U_BACKUP.ZIP");
    archives.clear();
    AddUserFiles(100, 100);
    if (!c.archive_before.empty()) fs.AddFile("D:\\SAVE\\U_BACKUP.ZIP", c.archive_before);
    if (!c.on_path) environment = testing::FakeEnvironment({"TMP=C:\\TEMP"});
    launcher.outcome = c.outcome;
    launcher.while_running = [&](const ChildRequest& request) {
      calls.push_back({request.arguments, "", {}, ""});
      if (c.packs == Packs::kTheCopy) Pack(fs, request, archives);
      if (c.packs == Packs::kGarbage) fs.AddFile("D:\\SAVE\\U_BACKUP.ZIP", "PK and nothing more, no directory, no end");
    };
    calls.clear();
    std::vector<std::string> diagnostics;
    platform::CaptureDiagnosticsForTesting(&diagnostics);

    bool made = backup.BackUpUserBase(settings, bbs, DaysInMonthOfYear(1996));

    platform::CaptureDiagnosticsForTesting(nullptr);
    EXPECT_EQ(made, c.failure.empty());
    EXPECT_EQ(calls.size(), c.calls);
    EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
    EXPECT_EQ(FinalRow(), kRowStart + std::string(kArrow) +
                              (c.failure.empty() ? "Done" : "\u25A0 An error occured!"));
    std::vector<std::string> events = testing::LogEventLines(fs, kLog);
    if (c.failure.empty()) {
      EXPECT_TRUE(diagnostics.empty());
    } else {
      EXPECT_EQ(events.back(), "! 05-Feb 09:05:07 TLKP Backup not made: " + c.failure);
      EXPECT_EQ(diagnostics, Strings{"backup not made: " + c.failure});
    }
    environment = testing::FakeEnvironment({"PATH=C:\\TOOLS", "TMP=C:\\TEMP"});
  }
}

// An archive can only go into a backup directory that is there: without one
// no archiver runs (a host archiver would otherwise make a file of the DOS
// name in its working directory) and no copy is made.
TEST_F(UserBaseBackupTest, AMissingBackupDirectoryRunsNoArchiverAndMakesNoCopy) {
  struct Case {
    const char* what;
    bool pkzip;
    std::string backup_directory;
    std::string failure;
  };
  const Case cases[] = {
      {"PKZIP", true, "D:\\GONE\\",
       "the backup directory cannot take the archive: D:\\GONE\\u_backup.zip -> "
       "/fake/D/GONE/U_BACKUP.ZIP: DOS error 2, file not found"},
      {"ARJ", false, "D:\\GONE\\",
       "the backup directory cannot take the archive: D:\\GONE\\u_backup.arj -> "
       "/fake/D/GONE/U_BACKUP.ARJ: DOS error 2, file not found"},
      {"a file of the name", true, "D:\\SAVE\\FILE\\",
       "the backup directory D:\\SAVE\\FILE -> /fake/D/SAVE/FILE is a file, not a directory"},
  };
  fs.AddFile("D:\\SAVE\\FILE", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddUserFiles(100, 100);
    settings.archive_with_pkzip = c.pkzip;
    settings.backup_directory = c.backup_directory;
    calls.clear();
    std::vector<std::string> diagnostics;
    platform::CaptureDiagnosticsForTesting(&diagnostics);

    EXPECT_FALSE(backup.BackUpUserBase(settings, bbs, DaysInMonthOfYear(1996)));

    platform::CaptureDiagnosticsForTesting(nullptr);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(fs.List(kMessageBase), (Strings{"USERS.BBS", "USERSXI.BBS"}));
    EXPECT_EQ(fs.List("C:\\WORK"), (Strings{"TALLY.LOG"}));
    EXPECT_EQ(testing::LogEventLines(fs, kLog).back(),
              "! 05-Feb 09:05:07 TLKP Backup not made: " + c.failure);
    EXPECT_EQ(diagnostics, Strings{"backup not made: " + c.failure});
  }
}

// EXPECT_EXIT runs its statement in a child process, so changes to the fixture are lost to the
// parent, which sees only the exit code and the error output.
class UserBaseBackupExitTest : public UserBaseBackupTest {
 protected:
  // Reports, at the way out, what the screen and the disk then hold.
  void ReportStateAtExit() {
    // Must be installed before the backup starts. It runs after the backup has cleaned up, so the
    // file list shows whether the partial copy is gone, and open=1 means that only the log is
    // still open.
    platform::InstallExitProcedure([this] {
      std::fprintf(stderr, "row16=[%s] row17=[%s] files=[", FinalRow().c_str(),
                   console.screen().RowText(kBackupRow + 1).c_str());
      // A blank follows each name, the last one included, which is why the expected patterns have
      // one before the closing bracket.
      for (const std::string& name : fs.List(kMessageBase)) std::fprintf(stderr, "%s ", name.c_str());
      std::fprintf(stderr, "] open=%d archiver=%zu\n", fs.open_files(), launcher.requests.size());
    });
  }
};

// The log is closed by then, with its "! " line and the closing line.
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
      "backup not made: the copy C:\\\\BBS\\\\MSG\\\\users\\.mon -> /fake/C/BBS/MSG/USERS\\.MON "
      "could not be written whole \\(0 bytes free there\\)\n.*"
      "row16=\\[" + frame + Bar(0) + "\\] row17=\\[" + error +
          "\\] files=\\[USERS.BBS USERSXI.BBS \\] open=0 archiver=0");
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
          "\\] row17=\\[\\] files=\\[USERS.BBS USERSXI.BBS \\] open=0 archiver=0");
}

// Unlike an archiver that fails, a copy that stays behind ends the program. The exit code is the
// DOS error number, 5 for access denied. The failure is set for the upper-case name while the
// message shows the lower-case one the backup built, as DOS names ignore case.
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
