#include "messages/template_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/process_exit.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

std::vector<std::string> ReadAll(testing::FakeFileSystem& fs, std::string_view name) {
  auto opened = TemplateFile::Open(fs, name);
  EXPECT_TRUE(opened.ok());
  std::vector<std::string> lines;
  if (!opened.ok()) return lines;
  std::unique_ptr<TemplateFile>& file = opened.value;
  for (std::string line; file->ReadLine(line);) lines.push_back(line);
  file->Close();
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TemplateFileTest, ReadsDosTextLines) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines expected;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"CR LF lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"last line without an end", "one\r\ntwo", {"one", "two"}},
      {"CR alone ends a line", "one\rtwo\r", {"one", "two"}},
      {"only one LF after CR is skipped", "a\r\n\nb", {"a", "", "b"}},
      {"LF lines as a host editor saves them", "one\ntwo\n", {"one", "two"}},
      {"LF and CR LF mixed", "one\r\ntwo\nthree\r\n\nfour", {"one", "two", "three", "", "four"}},
      {"LF before CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"Ctrl-Z ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z at a line start", "one\r\n\x1A", {"one"}},
      {"other control bytes pass", std::string("a\0b\tc\r\n", 7), {std::string("a\0b\tc", 5)}},
  };
  for (const Case& c : cases) {
    testing::FakeFileSystem fs;
    fs.AddFile("C:\\TXT\\HELLO.1", c.bytes);
    EXPECT_EQ(ReadAll(fs, "c:\\txt\\Hello.1"), c.expected) << c.what;
    EXPECT_EQ(fs.open_files(), 0) << c.what;
  }
}

TEST(TemplateFileTest, KeepsThe255FirstCharactersOfALongLine) {
  testing::FakeFileSystem fs;
  // Longer than one read block, so a line is split across reads.
  std::string long_line = std::string(255, 'a') + std::string(5000, 'b');
  fs.AddFile("C:\\T.1", long_line + "\r\n" + "next\r\n" + std::string(4094, 'c') + "\r\nend");
  EXPECT_EQ(ReadAll(fs, "C:\\T.1"),
            (Lines{std::string(255, 'a'), "next", std::string(255, 'c'), "end"}));
}

TEST(TemplateFileTest, LfLinesKeepThe255FirstCharactersAcrossReadBlocks) {
  testing::FakeFileSystem fs;
  std::string first(4095, 'x');  // its LF is the last byte of the first block
  fs.AddFile("C:\\T.1", first + "\nsecond\n" + std::string(300, 'y') + "\nend");
  EXPECT_EQ(ReadAll(fs, "C:\\T.1"),
            (Lines{std::string(255, 'x'), "second", std::string(255, 'y'), "end"}));
}

TEST(TemplateFileTest, CrLfSplitAcrossReadBlocksIsOneLineEnd) {
  testing::FakeFileSystem fs;
  std::string first(4095, 'x');  // its CR is the last byte of the first block
  fs.AddFile("C:\\T.1", first + "\r\nsecond\r\n");
  Lines lines = ReadAll(fs, "C:\\T.1");
  ASSERT_EQ(lines.size(), 2u);
  // If the LF at the start of the second block were not tied to the CR before it, it would count
  // as a character and give "\nsecond".
  EXPECT_EQ(lines[1], "second");
}

TEST(TemplateFileTest, AFileThatCannotBeOpenedGivesItsError) {
  testing::FakeFileSystem fs;
  fs.AddFile("C:\\TXT\\Calls.1", "x");
  fs.FailNext("open C:\\TXT\\Calls.1", platform::DosError::kTooManyOpenFiles);
  EXPECT_EQ(TemplateFile::Open(fs, "C:\\TXT\\Hello.1").error, platform::DosError::kFileNotFound);
  EXPECT_EQ(TemplateFile::Open(fs, "Q:\\Hello.1").error, platform::DosError::kPathNotFound);
  EXPECT_EQ(TemplateFile::Open(fs, "C:\\TXT\\Calls.1").error,
            platform::DosError::kTooManyOpenFiles);
}

TEST(TemplateFileDeathTest, ReadErrorStopsWithRunTimeError100) {
  testing::FakeFileSystem fs;
  fs.AddFile("C:\\T.1", "line\r\n");
  std::unique_ptr<TemplateFile> file = std::move(TemplateFile::Open(fs, "C:\\T.1").value);
  fs.FailNext("read C:\\T.1", platform::DosError::kAccessDenied);
  std::string line;
  EXPECT_EXIT(file->ReadLine(line), ::testing::ExitedWithCode(100),
              "Runtime error 100 at reading C:\\\\T.1");
}

}  // namespace
}  // namespace tk
