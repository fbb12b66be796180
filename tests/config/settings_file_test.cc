#include "config/settings_file.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/exit_codes.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/fake_file_system.h"
#include "support/recording_console_device.h"

namespace tk {
namespace {

constexpr char kMissingLine[] = "Could not find configuration file!!";
constexpr char kMalformedLine[] = "Please run SETUP.EXE, incorrect configuration file!";

// Uses the real encoder, so joining two results makes a two-record file. These tests therefore do
// not check the byte layout on their own.
std::string Bytes(const SettingsRecord& record) {
  auto bytes = EncodeSettingsRecord(record);
  return std::string(bytes.begin(), bytes.end());
}

// The default date has no zero part, so a load leaves it alone; tests of the date defaults pass
// zeros.
SettingsRecord SampleSettings(std::string_view log_path, uint16_t year = 1995,
                              uint16_t month = 11, uint16_t day = 20) {
  SettingsRecord record;
  record.raw.fill(0x33);  // bytes nobody owns must come back as they were
  record.upload_table[0] = {10, 20, 500};
  record.check_uploads = true;
  record.back_up_user_base = true;
  record.message_board = 7;
  record.last_run_year = year;
  record.last_run_month = month;
  record.last_run_day = day;
  record.log_path = std::string(log_path);
  record.template_directory = "C:\\TLKP\\TPL\\";
  record.netmail_directory = "\\FD\\NETMAIL";
  return record;
}

ClockSnapshot Today(uint16_t year, uint16_t month, uint16_t day) {
  ClockSnapshot today;
  today.Year = year;
  today.Month = month;
  today.Day = day;
  return today;
}

class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LoadSettings takes no path, so the current directory decides which config.tlk it sees.
    fs.AddDirectory("C:\\TLKP");
    fs.SetCurrentDirectory("C:\\TLKP");
  }
  std::optional<SettingsRecord> Load() {
    // Today is pinned to 3 February 1996, so a day filled in from it is 2.
    return LoadSettings(fs, console.console, Today(1996, 2, 3));
  }

  testing::FakeFileSystem fs;
  testing::TestConsole console;
};

TEST_F(LoadSettingsTest, TheFileLengthDecidesBetweenALoadAndTheSetupMessage) {
  SettingsRecord first = SampleSettings("C:\\LOGS\\FIRST.LOG");
  SettingsRecord second = SampleSettings("C:\\LOGS\\SECOND.LOG");
  struct Case {
    const char* what;
    std::string contents;
    bool loads;
    const char* log_path;  // of the record that counts
  };
  // Only a whole number of records loads, and zero counts as whole. With one record and 100 bytes
  // even the complete first record is refused.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"1000 bytes", std::string(1000, '\1'), false, nullptr},
      {"one record", Bytes(first), true, "C:\\LOGS\\FIRST.LOG"},
      {"two records", Bytes(first) + Bytes(second), true, "C:\\LOGS\\SECOND.LOG"},
      {"one record and 100 bytes", Bytes(first) + std::string(100, '\1'), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop shares the console; a rejected case's message would otherwise fail the next case,
    // which expects an empty screen.
    console.console.ClearScreen();
    console.device.events.clear();
    fs.AddFile("C:\\TLKP\\config.tlk", c.contents);

    std::optional<SettingsRecord> settings = Load();

    EXPECT_EQ(fs.open_files(), 0);
    EXPECT_TRUE(console.device.events.empty());  // no tone for a malformed file
    if (!c.loads) {
      EXPECT_FALSE(settings.has_value());
      EXPECT_EQ(console.screen().Text(), std::string(kMalformedLine) + "\n");
      continue;
    }
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(console.screen().Text(), "");
    EXPECT_EQ(settings->log_path, c.log_path);
  }
}

TEST_F(LoadSettingsTest, AnEmptyFileGivesAllSwitchesOffAndTodaysDefaults) {
  fs.AddFile("C:\\TLKP\\CONFIG.TLK", "");
  std::optional<SettingsRecord> settings = Load();
  ASSERT_TRUE(settings.has_value());
  EXPECT_FALSE(settings->check_uploads || settings->check_messages || settings->check_calls ||
               settings->check_new_users || settings->check_expiry || settings->check_birthdays ||
               settings->purge_deleted_users || settings->back_up_user_base ||
               settings->send_new_user_netmail);
  EXPECT_EQ(settings->upload_table[4].threshold, 0);
  EXPECT_EQ(settings->template_directory, "");
  // A blank record has a zero date, so year and month are today's and the day is 3 - 1 = 2.
  EXPECT_EQ(settings->last_run_year, 1996);
  EXPECT_EQ(settings->last_run_month, 2);
  EXPECT_EQ(settings->last_run_day, 2);
}

TEST_F(LoadSettingsTest, AMissingOrReadOnlyFileHasTheMissingScreenButItsOwnReason) {
  struct Case {
    const char* what;
    bool present;
    uint8_t attributes;
    const char* diagnostic;
    const char* log_text;
  };
  const Case cases[] = {
      {"absent", false, 0,
       "config.tlk not found in the working directory: config.tlk -> /fake/C/CONFIG.TLK: DOS "
       "error 2, file not found",
       " TLKP Could not find configuration file!! (config.tlk -> /fake/C/CONFIG.TLK: DOS error 2, "
       "file not found)"},
      // Only "not found" is missing: a file that is there but cannot be
      // rewritten at the end says so.
      {"read-only", true, platform::kAttrReadOnly | platform::kAttrArchive,
       "config.tlk in /fake/C cannot be written (DOS error 5, access denied)",
       " TLKP config.tlk cannot be written (config.tlk -> /fake/C/config.tlk: DOS error 5, access "
       "denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    testing::TestConsole screen;
    if (c.present) disk.AddFile("C:\\config.tlk", Bytes(SampleSettings("X.LOG")), c.attributes);

    EarlyEnd failure;
    EXPECT_FALSE(LoadSettings(disk, screen.console, Today(1996, 2, 3), &failure).has_value());

    EXPECT_EQ(failure.exit_code, platform::kExitConfiguration);
    EXPECT_EQ(failure.diagnostic, c.diagnostic);
    EXPECT_EQ(failure.log_text, c.log_text);
    EXPECT_EQ(screen.screen().Text(), std::string(kMissingLine) + "\n");
    EXPECT_EQ(screen.device.events, std::vector<std::string>{"220Hz/200ms"});
    EXPECT_EQ(disk.Contents("C:\\config.tlk").size(), c.present ? SettingsRecord::kSize : 0u);
  }
}

TEST_F(LoadSettingsTest, ReadsFromTheCurrentDirectoryOnly) {
  // A search that fell back to the root would find this file, and the first load would succeed.
  fs.AddFile("C:\\config.tlk", Bytes(SampleSettings("ROOT.LOG")));
  EXPECT_FALSE(Load().has_value());
  fs.AddFile("C:\\TLKP\\config.tlk", Bytes(SampleSettings("HERE.LOG")));
  std::optional<SettingsRecord> settings = Load();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->log_path, "HERE.LOG");
}

TEST_F(LoadSettingsTest, AppliesTheDateDefaultsAndTheLogPathEdit) {
  // Year 0 and day 0 are filled while the stored month 5 stays, giving 2 May 1996. The path loses
  // the two characters *1.
  fs.AddFile("C:\\TLKP\\config.tlk", Bytes(SampleSettings("C:\\LOGS\\BBS*1.LOG", 0, 5, 0)));
  std::optional<SettingsRecord> settings = Load();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->log_path, "C:\\LOGS\\BBS.LOG");
  EXPECT_EQ(settings->last_run_year, 1996);
  EXPECT_EQ(settings->last_run_month, 5);
  EXPECT_EQ(settings->last_run_day, 2);
}

TEST(LastRunDefaultsTest, EachZeroFieldTakesTodayAndADayZeroBecomesTheMonthBefore) {
  struct Case {
    const char* what;
    uint16_t stored[3];  // year, month, day
    uint16_t today[3];
    uint16_t expected[3];
  };
  // A zero year or month takes today's, and a zero day takes today's day minus one. If that is 0,
  // the date moves to the last day of the month before the filled-in month, not before today's:
  // stored {0, 3, 0} on 1 October 2000 becomes 2000-3-0 and then 29 February 2000. From January it
  // moves to 31 December and the year drops by one, even a stored year.
  const Case cases[] = {
      {"nothing zero", {1995, 11, 20}, {1996, 3, 14}, {1995, 11, 20}},
      {"all zero mid-month", {0, 0, 0}, {1996, 3, 14}, {1996, 3, 13}},
      {"only the day", {1995, 11, 0}, {1996, 3, 14}, {1995, 11, 13}},
      {"only the month", {1995, 0, 20}, {1996, 3, 14}, {1995, 3, 20}},
      {"only the year", {0, 11, 20}, {1996, 3, 14}, {1996, 11, 20}},
      {"all zero on 1 March of a leap year", {0, 0, 0}, {1996, 3, 1}, {1996, 2, 29}},
      {"all zero on 1 March", {0, 0, 0}, {1995, 3, 1}, {1995, 2, 28}},
      {"all zero on 1 May", {0, 0, 0}, {1995, 5, 1}, {1995, 4, 30}},
      {"all zero on 1 January", {0, 0, 0}, {1997, 1, 1}, {1996, 12, 31}},
      {"only the day, on the 1st", {1995, 7, 0}, {1996, 3, 1}, {1995, 6, 30}},
      {"only the day in January, on the 1st", {1995, 1, 0}, {1996, 3, 1}, {1994, 12, 31}},
      {"year and day, on the 1st", {0, 3, 0}, {2000, 10, 1}, {2000, 2, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRecord settings;
    settings.last_run_year = c.stored[0];
    settings.last_run_month = c.stored[1];
    settings.last_run_day = c.stored[2];
    ApplyLastRunDefaults(settings, Today(c.today[0], c.today[1], c.today[2]));
    EXPECT_EQ(settings.last_run_year, c.expected[0]);
    EXPECT_EQ(settings.last_run_month, c.expected[1]);
    EXPECT_EQ(settings.last_run_day, c.expected[2]);
  }
}

TEST(LogPathEditTest, RemovesTheFirstAsteriskAndTheCharacterAfterIt) {
  // An asterisk at the end goes alone. The character after it may itself be an asterisk, so **
  // goes in one cut. One call makes one cut: A*B*C.LOG keeps its second asterisk.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\LOGS\\BBS*1.LOG", "C:\\LOGS\\BBS.LOG"},
      {"C:\\LOGS\\BBS.LOG*", "C:\\LOGS\\BBS.LOG"},
      {"A*B*C.LOG", "A*C.LOG"},
      {"**X.LOG", "X.LOG"},
      {"*", ""},
      {"C:\\LOGS\\BBS.LOG", "C:\\LOGS\\BBS.LOG"},
  };
  for (auto [path, edited] : cases) {
    std::string text = path;
    RemoveLogPathWildcard(text);
    EXPECT_EQ(text, edited) << path;
  }
}

class SaveSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.AddDirectory("C:\\TLKP");
    fs.SetCurrentDirectory("C:\\TLKP");
    fake_clock.Set(1996, 2, 3);
  }

  testing::FakeFileSystem fs;
  testing::TestConsole console;
  testing::FakeClock fake_clock;
  // Declared after fake_clock because it is built from it. Setting fake_clock again in a test
  // stands for time passing during the run.
  RunClock clock{fake_clock};
};

TEST_F(SaveSettingsTest, ALoadedFileIsStoredAsOneRecordWithTodayAndTheEditedLogPath) {
  SettingsRecord first = SampleSettings("FIRST.LOG");
  // This record carries what a load changes: an asterisk in the path and a zero day.
  SettingsRecord second = SampleSettings("C:\\LOGS\\BBS*1.LOG", 1995, 12, 0);
  fs.AddFile("C:\\TLKP\\config.tlk", Bytes(first) + Bytes(second));
  std::optional<SettingsRecord> settings = LoadSettings(fs, console.console, Today(1996, 2, 3));
  ASSERT_TRUE(settings.has_value());

  // The load used 3 February, but the 4th must be saved, so SaveSettings has to take a new
  // snapshot.
  fake_clock.Set(1996, 2, 4, 0, 1, 2);  // the run went past midnight
  SaveSettings(fs, clock, *settings);

  std::string saved = fs.Contents("C:\\TLKP\\config.tlk");
  ASSERT_EQ(saved.size(), SettingsRecord::kSize);
  // The edit shortens the text; the bytes behind it stay as the setup program left them.
  SettingsRecord expected = DecodeSettingsRecord(EncodeSettingsRecord(second));
  // Starting from the stored record and changing just the path and date lets the whole-record
  // comparison catch a change to bytes no field covers.
  expected.log_path = "C:\\LOGS\\BBS.LOG";
  expected.last_run_year = 1996;
  expected.last_run_month = 2;
  expected.last_run_day = 4;
  EXPECT_EQ(saved, Bytes(expected));
  // The caller's record and the clock's snapshot move to the new date along with the file.
  EXPECT_EQ(settings->last_run_day, 4);
  EXPECT_EQ(clock.snapshot().Day, 4);
  // The sysop's own file keeps its name; nothing else is left behind.
  EXPECT_EQ(fs.List("C:\\TLKP"), std::vector<std::string>{"config.tlk"});
  EXPECT_EQ(fs.open_files(), 0);

  // The next run sees the edited path and nothing more is cut from it.
  std::optional<SettingsRecord> next = LoadSettings(fs, console.console, Today(1996, 2, 5));
  ASSERT_TRUE(next.has_value());
  // This path had a single asterisk; one with two would be cut again at the next load.
  EXPECT_EQ(next->log_path, "C:\\LOGS\\BBS.LOG");
}

TEST_F(SaveSettingsTest, CreatesTheFileWhenItIsGone) {
  SettingsRecord settings = SampleSettings("X.LOG");
  // SetUp makes the directory but no file, so the save must not depend on an old one.
  SaveSettings(fs, clock, settings);
  EXPECT_EQ(fs.Contents("C:\\TLKP\\CONFIG.TLK").size(), SettingsRecord::kSize);
}

TEST_F(SaveSettingsTest, ADirectoryThatRefusesTheTemporaryFileGetsTheFileRewrittenInPlace) {
  fs.AddFile("C:\\TLKP\\config.tlk", Bytes(SampleSettings("OLD.LOG")));
  // Only the creation of the temporary file is refused; writing to config.tlk itself still works.
  fs.FailNext("create C:\\TLKP\\CONFIG.TL$", platform::DosError::kAccessDenied);
  SettingsRecord settings = SampleSettings("NEW.LOG");
  SaveSettings(fs, clock, settings);
  // Bytes is taken after the save, which has put today's date into settings; bytes taken earlier
  // would differ.
  EXPECT_EQ(fs.Contents("C:\\TLKP\\config.tlk"), Bytes(settings));
  EXPECT_EQ(fs.List("C:\\TLKP"), std::vector<std::string>{"config.tlk"});
  for (const std::string& line : fs.journal()) EXPECT_FALSE(line.starts_with("replace ")) << line;
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(SaveSettingsTest, AFileOnAnotherFileSystemIsRewrittenInPlace) {
  fs.AddFile("C:\\TLKP\\config.tlk", Bytes(SampleSettings("OLD.LOG")));
  // Here the temporary file is already written and the final swap fails, so the fallback also has
  // to remove it, as the listing below checks.
  fs.FailNext("replace C:\\TLKP\\CONFIG.TL$", platform::DosError::kNotSameDevice);
  SettingsRecord settings = SampleSettings("NEW.LOG");
  SaveSettings(fs, clock, settings);
  EXPECT_EQ(fs.Contents("C:\\TLKP\\config.tlk"), Bytes(settings));
  // The journal holds canonical upper-case names; creating CONFIG.TLK itself is the mark of the
  // rewrite in place.
  EXPECT_TRUE(std::find(fs.journal().begin(), fs.journal().end(),
                        "create C:\\TLKP\\CONFIG.TLK") != fs.journal().end());
  EXPECT_EQ(fs.List("C:\\TLKP"), std::vector<std::string>{"config.tlk"});
  EXPECT_EQ(fs.open_files(), 0);
}

using SaveSettingsDeathTest = SaveSettingsTest;

TEST_F(SaveSettingsDeathTest, AFullDiskStopsWithError101AndKeepsTheOldFile) {
  std::string old = Bytes(SampleSettings("OLD.LOG"));
  fs.AddFile("C:\\TLKP\\config.tlk", old);
  // Too little for one record. A full disk must not lead to the rewrite in place used in the two
  // tests above, since that would destroy the old settings.
  fs.SetFreeBytes(100);
  SettingsRecord settings = SampleSettings("NEW.LOG");
  // The save runs in a child process whose in-memory disk is gone when it ends, so the parent
  // cannot inspect it. The exit procedure prints the disk's state from inside the child, and the
  // pattern matches it on stderr. "files: 1" means that no temporary file was left at exit.
  EXPECT_EXIT(
      {
        platform::InstallExitProcedure([&] {
          std::fprintf(stderr, "old file kept: %s, files: %zu\n",
                       fs.Contents("C:\\TLKP\\config.tlk") == old ? "yes" : "no",
                       fs.List("C:\\TLKP").size());
        });
        SaveSettings(fs, clock, settings);
      },
      ::testing::ExitedWithCode(101), "Runtime error 101 at writing .*old file kept: yes, files: 1");
}

TEST_F(SaveSettingsDeathTest, AFailedCloseOfTheNewFileStopsAndLeavesOnlyTheOldFile) {
  std::string old = Bytes(SampleSettings("OLD.LOG"));
  fs.AddFile("C:\\TLKP\\config.tlk", old);
  SettingsRecord settings = SampleSettings("NEW.LOG");
  EXPECT_EXIT(
      {
        fs.FailNext("close C:\\TLKP\\CONFIG.TL$", platform::DosError::kGeneralFailure);
        platform::InstallExitProcedure([&] {
          std::fprintf(stderr, "old file kept: %s, files: %zu\n",
                       fs.Contents("C:\\TLKP\\config.tlk") == old ? "yes" : "no",
                       fs.List("C:\\TLKP").size());
        });
        SaveSettings(fs, clock, settings);
      },
      ::testing::ExitedWithCode(31), "Runtime error 31 at closing .*old file kept: yes, files: 1");
}

}  // namespace
}  // namespace tk
