#include "preview/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_file_system.h"

namespace tk::preview {
namespace {

struct LinesCase {
  const char* name;
  std::string bytes;
  uint64_t from, to;
  std::vector<std::string> lines;
};

std::vector<std::string> ReadAll(platform::FileSystem& fs, const LinesCase& c, size_t block) {
  LineReader reader(fs, "C:\\LOG\\TALLY.LOG", c.from, c.to, block);
  std::vector<std::string> lines;
  while (auto line = reader.Next()) lines.push_back(*line);
  return lines;
}

// Every case is read with blocks of every size from one byte up, so a line
// end (a CR LF above all) that a block boundary splits is met everywhere.
TEST(LineReader, SplitsTheRangeAtEveryKindOfLineEndWhereverTheBlocksEnd) {
  const std::vector<LinesCase> cases = {
      {"CrLf", "one\r\ntwo\r\n", 0, 10, {"one", "two"}},
      {"LastLineWithoutEnd", "one\r\ntwo", 0, 8, {"one", "two"}},
      {"EmptyLines", "\r\n\r\nx\r\n", 0, 7, {"", "", "x"}},
      {"LoneCrAndLoneLf", "a\rb\nc\r\rd", 0, 9, {"a", "b", "c", "", "d"}},
      {"LfCrIsTwoEnds", "a\n\rb", 0, 4, {"a", "", "b"}},
      {"AppendedPartOnly", "old\r\nnew 1\r\nnew 2\r\n", 5, 19, {"new 1", "new 2"}},
      {"RangeEndsInsideALine", "abc\r\ndefgh", 0, 7, {"abc", "de"}},
      {"RangeBeyondTheFile", "abc\r\n", 0, 100, {"abc"}},
      {"EmptyRange", "abc\r\n", 5, 5, {}},
  };
  for (const LinesCase& c : cases) {
    testing::FakeFileSystem fs;
    fs.AddFile("C:\\LOG\\TALLY.LOG", c.bytes);
    for (size_t block = 1; block <= c.bytes.size() + 1; ++block)
      EXPECT_EQ(ReadAll(fs, c, block), c.lines) << c.name << ", blocks of " << block;
  }
}

TEST(LineReader, AMissingFileHasNoLines) {
  testing::FakeFileSystem fs;
  LineReader reader(fs, "C:\\LOG\\NONE.LOG", 0, 100);
  EXPECT_EQ(reader.Next(), std::nullopt);
}

}  // namespace
}  // namespace tk::preview
