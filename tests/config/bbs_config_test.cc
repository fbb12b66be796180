#include "config/bbs_config.h"


#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exit_codes.h"
#include "support/fake_clock.h"
#include "support/fake_environment.h"
#include "support/fake_file_system.h"
#include "support/recording_console_device.h"

namespace tk {
namespace {

using platform::DosError;
using platform::DosResult;
using platform::File;
using platform::OpenAccess;

constexpr char kMissingLine[] = "-!- Couldn't find config.ra file!, please check your autoexec.bat!";

// Passes every call to the fake disk and keeps the names exactly as the
// caller gave them, which the fake's journal (canonical names) cannot show.
class NameRecordingFileSystem : public testing::FakeFileSystem {
 public:
  struct OpenCall {
    std::string name;
    OpenAccess access;
  };
  std::vector<OpenCall> opens;
  std::vector<std::string> creates;

  DosResult<std::unique_ptr<File>> Open(std::string_view dos_name, OpenAccess access) override {
    // The name is copied and stored before the call is passed on, so a failed open is recorded
    // too.
    opens.push_back({std::string(dos_name), access});
    return FakeFileSystem::Open(dos_name, access);
  }
  DosResult<std::unique_ptr<File>> Create(std::string_view dos_name) override {
    creates.emplace_back(dos_name);
    return FakeFileSystem::Create(dos_name);
  }
};

// Stores a length byte at offset and the text right behind it: "Night Owl" at 1258 puts 9 there
// and the letters in 1259 to 1267. Replacing equal lengths keeps the record size and the later
// offsets. The length is one byte, so text must stay within 255 characters.
void PutText(std::string& record, size_t offset, std::string_view text) {
  record[offset] = static_cast<char>(text.size());
  record.replace(offset + 1, text.size(), text);
}

// A CONFIG.RA record whose bytes outside the three fields are not zero, so a
// field read at a wrong offset shows.
std::string ConfigRecord(std::string_view message_base, std::string_view system,
                         std::string_view sysop) {
  // A length byte taken from this filler would read as 90 and yield a run of Z characters.
  std::string record(kBbsConfigRecordSize, '\x5A');
  PutText(record, 995, message_base);
  PutText(record, 1258, system);
  PutText(record, 1374, sysop);
  return record;
}

class ReadBbsConfigTest : public ::testing::Test {
 protected:
  // Uses the fixture's own disk; loops that need a disk without an earlier case's files and
  // recorded names pass a local one to the overload below.
  std::optional<BbsSetup> Read() { return Read(fs); }
  std::optional<BbsSetup> Read(NameRecordingFileSystem& disk) {
    return ReadBbsConfig(environment, disk, console.console, clock);
  }

  NameRecordingFileSystem fs;
  testing::FakeEnvironment environment;
  testing::TestConsole console;
  testing::FakeClock fake_clock;
  // Must stay below fake_clock: members are built in order of declaration, and this one is built
  // from it.
  RunClock clock{fake_clock};
};

TEST_F(ReadBbsConfigTest, FindsConfigRaThroughTheExactRaEntry) {
  struct Case {
    std::vector<std::string> entries;
    std::string opened_name;  // exactly as handed to the file system
    std::string file_on_disk;
    std::string drive_prefix;
  };
  // The name is the RA value plus "\config.ra" with no tidying, so a value ending in a backslash
  // gives two in a row. Without an RA entry the value counts as empty and the name points at the
  // root directory.
  const Case cases[] = {
      {{"PATH=C:\\DOS", "RA=C:\\RA"}, "C:\\RA\\config.ra", "C:\\RA\\CONFIG.RA", "C:"},
      {{"RA=D:\\BBS\\RA\\"}, "D:\\BBS\\RA\\\\config.ra", "D:\\BBS\\RA\\CONFIG.RA", "D:"},
      {{"RA=\\RA"}, "\\RA\\config.ra", "C:\\RA\\CONFIG.RA", ""},
      {{}, "\\config.ra", "C:\\CONFIG.RA", ""},
      // Neither a lower-case name nor a longer name that begins with RA is RA.
      {{"ra=D:\\LOWER", "RAPATH=D:\\LONGER"}, "\\config.ra", "C:\\CONFIG.RA", ""},
      {{"ra=D:\\LOWER", "RA=C:\\RA"}, "C:\\RA\\config.ra", "C:\\RA\\CONFIG.RA", "C:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened_name);
    NameRecordingFileSystem disk;
    environment = testing::FakeEnvironment(c.entries);
    disk.AddFile(c.file_on_disk, ConfigRecord("C:\\RA\\MSGBASE", "Night Owl", "Sam Sysop"));

    std::optional<BbsSetup> setup = Read(disk);

    ASSERT_TRUE(setup.has_value());
    // Stops here if the count is off, since the next lines index the first entry. A single open
    // also means that no second location was tried.
    ASSERT_EQ(disk.opens.size(), 1u);
    EXPECT_EQ(disk.opens[0].name, c.opened_name);
    EXPECT_EQ(disk.opens[0].access, OpenAccess::kRead);
    EXPECT_TRUE(disk.creates.empty());
    EXPECT_EQ(setup->drive_prefix, c.drive_prefix);
    EXPECT_EQ(setup->config.MessageBaseDir, "C:\\RA\\MSGBASE");
    EXPECT_EQ(setup->config.SystemName, "Night Owl");
    EXPECT_EQ(setup->config.SysopName, "Sam Sysop");
    EXPECT_EQ(disk.open_files(), 0);
  }
}

TEST_F(ReadBbsConfigTest, TheLastOfSeveralRecordsCountsAndAnEmptyFileGivesEmptyFields) {
  environment.Add("RA=C:\\RA");
  fs.AddFile("C:\\RA\\CONFIG.RA", ConfigRecord("C:\\OLD", "Old Board", "Old Sysop") +
                                      ConfigRecord("D:\\NEW", "New Board", "New Sysop"));
  std::optional<BbsSetup> two = Read();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->config.MessageBaseDir, "D:\\NEW");
  EXPECT_EQ(two->config.SystemName, "New Board");
  EXPECT_EQ(two->config.SysopName, "New Sysop");

  // Zero bytes are zero whole records, so this is a success with empty fields. The drive prefix
  // comes from the RA value, not from the file, and is still C:.
  fs.AddFile("C:\\RA\\CONFIG.RA", "");
  std::optional<BbsSetup> empty = Read();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->config.MessageBaseDir, "");
  EXPECT_EQ(empty->config.SystemName, "");
  EXPECT_EQ(empty->config.SysopName, "");
  EXPECT_EQ(empty->drive_prefix, "C:");
  EXPECT_EQ(fs.open_files(), 0);
}

TEST_F(ReadBbsConfigTest, FieldsAreTakenByTheirLengthBytesAndTheSysopNameStopsAt35) {
  environment.Add("RA=C:\\RA");
  // Three characters plus 200 make a length byte of 203. Code that took it as a signed 8-bit value
  // would see -53.
  std::string long_dir = "C:\\" + std::string(200, 'D');
  std::string record = ConfigRecord(long_dir, "Board", "");
  record[1374] = 60;  // more than the field holds: only 35 characters are the name
  // Forty characters overwrite forty, so the record keeps its size. The first 35 are the 26
  // letters and the digits 0 to 8; the 9 and the x's lie past the limit.
  record.replace(1375, 40, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789xxxx");
  fs.AddFile("C:\\RA\\CONFIG.RA", record);

  std::optional<BbsSetup> setup = Read();

  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->config.MessageBaseDir, long_dir);
  EXPECT_EQ(setup->config.SysopName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
}

TEST_F(ReadBbsConfigTest, AReadOnlyConfigRaIsRead) {
  environment.Add("RA=C:\\RA");
  fs.AddFile("C:\\RA\\CONFIG.RA", ConfigRecord("C:\\MB", "Board", "Sysop"),
             platform::kAttrReadOnly | platform::kAttrArchive);
  std::optional<BbsSetup> setup = Read();
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->config.SystemName, "Board");
}

TEST_F(ReadBbsConfigTest, AConfigRaThatCannotBeOpenedIsReportedOnTheConsoleOnly) {
  struct Case {
    const char* what;
    std::string ra;
    DosError failure;  // kNone: the file simply is not there
  };
  const Case cases[] = {
      {"missing file", "RA=C:\\RA", DosError::kNone},
      {"missing directory", "RA=C:\\NOWHERE", DosError::kNone},
      {"locked by the BBS", "RA=C:\\RA", DosError::kSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameRecordingFileSystem disk;
    // The loop shares one console, and the text and cursor position are compared exactly, so the
    // previous message has to go first.
    console.console.ClearScreen();
    environment = testing::FakeEnvironment({c.ra});
    disk.AddDirectory("C:\\RA");
    if (c.failure != DosError::kNone) {
      disk.AddFile("C:\\RA\\CONFIG.RA", ConfigRecord("C:\\MB", "Board", "Sysop"));
      // The failure is keyed by the canonical upper-case name, although config.ra is asked for in
      // lower case.
      disk.FailNext("open C:\\RA\\CONFIG.RA", c.failure);
    }

    EXPECT_FALSE(Read(disk).has_value());

    EXPECT_EQ(console.screen().Text(), std::string(kMissingLine) + "\n");
    EXPECT_EQ(console.screen().row(), 2);
    EXPECT_EQ(console.screen().column(), 1);
    EXPECT_TRUE(disk.creates.empty());
    EXPECT_EQ(disk.List("C:\\RA").size(), c.failure == DosError::kNone ? 0u : 1u);
  }
}

// With no RA entry and an empty disk the open fails, so the hidden cursor and the filled snapshot
// cannot depend on a successful read.
TEST_F(ReadBbsConfigTest, HidesTheCursorAndTakesTheFirstSnapshotEvenWhenConfigRaIsMissing) {
  fake_clock.Set(1997, 4, 12, 23, 58, 1);
  EXPECT_FALSE(Read().has_value());
  EXPECT_FALSE(console.device.cursor_visible);
  EXPECT_EQ(clock.snapshot().Year, 1997);
  EXPECT_EQ(clock.snapshot().Day, 12);
  EXPECT_EQ(clock.snapshot().MinuteText, "58");
}

TEST_F(ReadBbsConfigTest, FebruaryHas29DaysInALeapYearOfTheSnapshot) {
  environment.Add("RA=C:\\RA");
  fs.AddFile("C:\\RA\\CONFIG.RA", "");
  const std::pair<uint16_t, uint16_t> cases[] = {
      {1900, 28}, {1995, 28}, {1996, 29}, {2000, 29}, {2023, 28}, {2024, 29}};
  for (auto [year, february] : cases) {
    SCOPED_TRACE(year);
    // Has to come before Read, which takes the snapshot the table is built from. The June date
    // shows that February's length follows the year, not the current month.
    fake_clock.Set(year, 6, 15);
    std::optional<BbsSetup> setup = Read();
    ASSERT_TRUE(setup.has_value());
    DaysInMonthTable expected{31, february, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    EXPECT_EQ(setup->days_in_month, expected);
  }
}

TEST_F(ReadBbsConfigTest, AConfigRaThatCannotBeOpenedOrReadIsAConfigurationEndWithItsReason) {
  environment.Add("RA=C:\\RA");
  struct Case {
    const char* what;
    std::optional<size_t> size;  // nullopt: no CONFIG.RA
    std::optional<DosError> open_error;
    const char* diagnostic;
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt,
       "CONFIG.RA not found: RA is 'C:\\RA'; C:\\RA\\config.ra -> /fake/C/RA/CONFIG.RA: DOS error "
       "2, file not found"},
      {"cannot be opened", 0, DosError::kTooManyOpenFiles,
       "CONFIG.RA cannot be opened: RA is 'C:\\RA'; C:\\RA\\config.ra -> /fake/C/RA/CONFIG.RA: "
       "DOS error 4, too many open files"},
      {"one byte short", kBbsConfigRecordSize - 1, std::nullopt,
       "CONFIG.RA cannot be read: C:\\RA\\config.ra -> /fake/C/RA/CONFIG.RA: 6330 bytes, not a "
       "whole number of 6331-byte records"},
      {"one record and 100 bytes", kBbsConfigRecordSize + 100, std::nullopt,
       "CONFIG.RA cannot be read: C:\\RA\\config.ra -> /fake/C/RA/CONFIG.RA: 6431 bytes, not a "
       "whole number of 6331-byte records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\RA");
    if (c.size) disk.AddFile("C:\\RA\\CONFIG.RA", std::string(*c.size, 'x'));
    if (c.open_error) disk.FailNext("open C:\\RA\\CONFIG.RA", *c.open_error);
    testing::TestConsole screen;
    EarlyEnd failure;
    EXPECT_FALSE(ReadBbsConfig(environment, disk, screen.console, clock, &failure).has_value());
    EXPECT_EQ(failure.exit_code, platform::kExitConfiguration);
    EXPECT_EQ(failure.diagnostic, c.diagnostic);
    EXPECT_TRUE(failure.log_text.starts_with(" TLKP ")) << failure.log_text;
    EXPECT_NE(failure.log_text.find("C:\\RA\\config.ra -> /fake/C/RA/CONFIG.RA"),
              std::string::npos)
        << failure.log_text;
  }
}

TEST(DrivePrefixTest, IsTheRaValueUpToItsFirstBackslash) {
  // The cut is made whether or not a colon comes before it: RA\SUB gives RA. A value with no
  // backslash gives an empty prefix, even C: itself.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\RA", "C:"},     {"D:\\BBS\\RA\\", "D:"}, {"\\RA", ""},
      {"", ""},             {"C:", ""},              {"/srv/bbs/ra", ""},
      {"RA\\SUB", "RA"},
  };
  for (auto [value, prefix] : cases) EXPECT_EQ(DrivePrefixOf(value), prefix) << value;
}

TEST(DrivePrefixTest, IsPutInFrontOfPathsWithoutAColon) {
  struct Case {
    const char* prefix;
    const char* path;
    const char* result;
  };
  // A colon at any position, not just the second, leaves the path alone, as \MAIL\A:B shows. An
  // empty path has no colon and becomes the bare prefix.
  const Case cases[] = {
      {"C:", "\\MAIL", "C:\\MAIL"},   {"C:", "MAIL", "C:MAIL"},
      {"C:", "D:\\MAIL", "D:\\MAIL"}, {"C:", "\\MAIL\\A:B", "\\MAIL\\A:B"},
      {"C:", "", "C:"},               {"", "\\MAIL", "\\MAIL"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithDrivePrefix(c.prefix, c.path), c.result) << c.path;
}

TEST(CalendarTest, LeapYearsAndMonthLengths) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(1995));
  EXPECT_TRUE(IsLeapYear(1996));
  EXPECT_TRUE(IsLeapYear(2000));
  // Divides by 100 but not by 400, like 1900, so a plain divide-by-4 rule would get it wrong.
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInMonth(1996, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(1995, 4), 30);
  EXPECT_EQ(DaysInMonth(1995, 12), 31);
  EXPECT_EQ(DaysInMonth(1995, 13), 31);  // a stored month out of range does not index past the table
}

}  // namespace
}  // namespace tk
