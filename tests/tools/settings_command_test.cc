#include "tools/tlkutil/settings_command.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings_record.h"
#include "tools/bbs_fixture.h"
#include "tools/tlkutil/settings_text.h"
#include "tools/tlkutil/tool_files.h"
#include "tools/tool_test_context.h"

namespace tk::tlkutil {
namespace {

using testing::ToolHarness;

constexpr char kSettings[] = "C:\\WORK\\CONFIG.TLK";
constexpr char kText[] = "C:\\WORK\\SETTINGS.TXT";

// Builds the same bytes on each call, so it serves both as the starting file and as the expected
// result. Birthdays are switched on so that a test can switch them off and see a change.
std::string FixtureFile() {
  SettingsRecord settings = fixture::FixtureSettings(1996, 2, 1);
  settings.check_birthdays = true;
  return fixture::BuildSettingsFile(settings);
}

int Settings(ToolHarness& h, Arguments arguments) {
  return RunSettingsCommand(arguments, h.context);
}

// Recognises a change by the first word of a journal line. The journal also covers what the test
// itself did, so a test that prepares files clears it before running the command.
bool JournalWrites(const ToolHarness& h) {
  for (const std::string& line : h.fs.journal()) {
    if (line.starts_with("create") || line.starts_with("replace") || line.starts_with("delete")) {
      return true;
    }
  }
  return false;
}

TEST(SettingsCommandTest, ShowThenApplyKeepsTheFileByteForByte) {
  ToolHarness h;
  h.fs.AddFile(kSettings, FixtureFile());
  ASSERT_EQ(Settings(h, {"show", kSettings}), kExitOk) << h.err.str();
  // The output of show is used unedited as the input of apply, so everything show prints must be
  // readable by apply and no field may be lost on the way.
  h.fs.AddFile(kText, h.out.str());
  ASSERT_EQ(Settings(h, {"apply", kText, kSettings}), kExitOk) << h.err.str();
  EXPECT_EQ(h.fs.Contents(kSettings), FixtureFile());
}

TEST(SettingsCommandTest, ApplyChangesTheNamedFieldAndKeepsTheRest) {
  ToolHarness h;
  h.fs.AddFile(kSettings, FixtureFile());
  h.fs.AddFile(kText, "[checks]\nbirthdays = off\n");
  ASSERT_EQ(Settings(h, {"apply", kText, kSettings}), kExitOk) << h.err.str();
  std::string expected = FixtureFile();
  // The file is a single record, so the layout offset is also the index into the string. All other
  // bytes must stay as they were.
  expected[settings_layout::kCheckBirthdays] = 0;
  EXPECT_EQ(h.fs.Contents(kSettings), expected);
  EXPECT_EQ(h.out.str(), std::string("Wrote ") + kSettings + ".\n");
}

TEST(SettingsCommandTest, ApplyToAMissingFileStartsFromZeros) {
  ToolHarness h;
  h.fs.AddFile(kText, "[notices]\nboard = 9\n");
  ASSERT_EQ(Settings(h, {"apply", kText, kSettings}), kExitOk) << h.err.str();
  // Fields the text does not name stay zero when there is no old file to take them from.
  std::string expected(SettingsRecord::kSize, '\0');
  expected[settings_layout::kMessageBoard] = 9;
  EXPECT_EQ(h.fs.Contents(kSettings), expected);
  EXPECT_NE(h.out.str().find("(new file)"), std::string::npos);
}

TEST(SettingsCommandTest, ABadTextWritesNothingAndSaysWhereItIsWrong) {
  ToolHarness h;
  h.fs.AddFile(kSettings, FixtureFile());
  h.fs.AddFile(kText, "[checks]\nbirthdays = on\n[upload_table]\nslot1 = 10 99999 5\n");
  h.fs.ClearJournal();
  EXPECT_EQ(Settings(h, {"apply", kText, kSettings}), kExitBadInput);
  EXPECT_EQ(h.err.str(),
            std::string("tlkutil settings: ") + kText +
                " line 4: [upload_table] slot1: to-level 99999 is outside 0 to 65535\n"
                "tlkutil settings: nothing written to " + kSettings + "\n");
  EXPECT_FALSE(JournalWrites(h));
  EXPECT_EQ(h.fs.Contents(kSettings), FixtureFile());
}

TEST(SettingsCommandTest, ATemplateDirectoryWithoutBackslashIsWrittenWithAWarning) {
  ToolHarness h;
  h.fs.AddFile(kSettings, FixtureFile());
  h.fs.AddFile(kText, "[notices]\ntemplate_directory = \"C:\\RA\\TXT\"\n");
  ASSERT_EQ(Settings(h, {"apply", kText, kSettings}), kExitOk) << h.err.str();
  EXPECT_EQ(h.out.str(), std::string("Wrote ") + kSettings + ".\n");
  EXPECT_EQ(h.err.str(),
            "tlkutil settings: warning: [notices] template_directory \"C:\\RA\\TXT\" does not "
            "end in \"\\\": tallykeeper would post no notices, looking for templates such as "
            "C:\\RA\\TXTHello.1\n");
  EXPECT_EQ(DecodeSettingsRecord(std::span<const uint8_t, SettingsRecord::kSize>(
                reinterpret_cast<const uint8_t*>(h.fs.Contents(kSettings).data()),
                SettingsRecord::kSize))
                .template_directory,
            "C:\\RA\\TXT");
}

TEST(SettingsCommandTest, RefusesToApplyOverAFileOfTheWrongLength) {
  ToolHarness h;
  h.fs.AddFile(kSettings, std::string(1000, 'x'));
  h.fs.AddFile(kText, "[notices]\nboard = 9\n");
  EXPECT_EQ(Settings(h, {"apply", kText, kSettings}), kExitBadInput);
  EXPECT_NE(h.err.str().find("1000 bytes long, not a whole number of 1417-byte"),
            std::string::npos)
      << h.err.str();
  EXPECT_EQ(h.fs.Contents(kSettings), std::string(1000, 'x'));
}

TEST(SettingsCommandTest, AFullDiskLeavesTheOldFileWhole) {
  ToolHarness h;
  h.fs.AddFile(kSettings, FixtureFile());
  h.fs.AddFile(kText, "[notices]\nboard = 9\n");
  h.fs.SetFreeBytes(100);
  EXPECT_EQ(Settings(h, {"apply", kText, kSettings}), kExitCannotWrite);
  EXPECT_NE(h.err.str().find("the disk is full"), std::string::npos) << h.err.str();
  EXPECT_EQ(h.fs.Contents(kSettings), FixtureFile());
  EXPECT_EQ(h.fs.List("C:\\WORK").size(), 2u);  // no temporary file left behind
}

TEST(SettingsCommandTest, ShowNamesAMissingFileAndReadsTheLastOfSeveralRecords) {
  ToolHarness h;
  EXPECT_EQ(Settings(h, {"show"}), kExitCannotRead);
  EXPECT_EQ(h.err.str(),
            "tlkutil settings: cannot open config.tlk: file not found (DOS error 2)\n");

  h.ClearOutput();
  SettingsRecord second = fixture::FixtureSettings(1997, 3, 4);
  h.fs.AddFile("C:\\CONFIG.TLK", std::string(SettingsRecord::kSize, '\0') +
                                     fixture::BuildSettingsFile(second));
  ASSERT_EQ(Settings(h, {"show"}), kExitOk) << h.err.str();
  EXPECT_NE(h.out.str().find("holds 2 records; the last one counts"), std::string::npos);
  EXPECT_NE(h.out.str().find("date = 1997-03-04"), std::string::npos);
}

TEST(SettingsCommandTest, InitWritesStartingSettingsAndNeverOverwrites) {
  ToolHarness h;
  h.fs.AddDirectory("C:\\WORK");
  ASSERT_EQ(Settings(h, {"init", kSettings}), kExitOk) << h.err.str();
  std::string written = h.fs.Contents(kSettings);
  ASSERT_EQ(written.size(), SettingsRecord::kSize);
  auto bytes = EncodeSettingsRecord(StartingSettings());
  EXPECT_EQ(written, std::string(bytes.begin(), bytes.end()));

  h.fs.AddFile(kSettings, FixtureFile());
  h.ClearOutput();
  EXPECT_EQ(Settings(h, {"init", kSettings}), kExitCannotWrite);
  EXPECT_NE(h.err.str().find("already exists"), std::string::npos) << h.err.str();
  EXPECT_EQ(h.fs.Contents(kSettings), FixtureFile());
}

TEST(SettingsCommandTest, BadUsageIsRefusedWithAHint) {
  struct Case {
    Arguments arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "show, apply or init expected"},
      {{"edit"}, "unknown action 'edit'"},
      {{"apply"}, "apply needs a TEXTFILE"},
      {{"show", "a", "b"}, "show takes at most one FILE"},
      {{"init", "a", "b"}, "init takes at most one FILE"},
  };
  for (const Case& c : cases) {
    ToolHarness h;
    EXPECT_EQ(Settings(h, c.arguments), kExitUsage);
    EXPECT_EQ(h.err.str(), "tlkutil settings: " + c.message +
                               "\nTry 'tlkutil settings --help'.\n");
    EXPECT_FALSE(JournalWrites(h));
  }
}

}  // namespace
}  // namespace tk::tlkutil
