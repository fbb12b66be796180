/*
 * Tests the two steps that decide where a swap file goes: `ChooseSwapDirectory` picks a writable
 * directory from the environment and the disk, and `UniqueSwapFileName` finds a free name in a
 * directory. The name search asks a callback whether a candidate is taken, so these tests need no
 * disk for it.
 */
#include "runner/swap_directory.h"

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "runner_fixture.h"

namespace tk {
namespace {

TEST(ChooseSwapDirectoryTest, TakesTheFirstWritableDirectoryOfTmpTempCurrentAndRoot) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool work_read_only;
    std::string chosen;
  };
  // An unusable candidate, whether missing, read-only, a file or on an unknown drive, passes the
  // choice to the next one. The result is absolute and ends in one backslash, whether or not the
  // variable had it; "SCRATCH" is taken from C:\WORK.
  const Case cases[] = {
      {"TMP", {"TMP=C:\\TMP", "TEMP=C:\\TEMP\\"}, false, "C:\\TMP\\"},
      {"TMP missing, TEMP", {"TMP=C:\\NOWHERE", "TEMP=C:\\TEMP\\"}, false, "C:\\TEMP\\"},
      {"TMP read-only, TEMP", {"TMP=C:\\LOCKED", "TEMP=C:\\TEMP"}, false, "C:\\TEMP\\"},
      {"TMP a file, TEMP", {"TMP=C:\\TMP\\FILE.TXT", "TEMP=c:\\temp"}, false, "C:\\temp\\"},
      {"TMP empty, TEMP relative", {"TMP=", "TEMP=SCRATCH"}, false, "C:\\WORK\\SCRATCH\\"},
      {"neither usable: the current directory", {"TMP=C:\\LOCKED", "TEMP=E:\\"}, false,
       "C:\\WORK\\"},
      {"current directory read-only: the root", {}, true, "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunnerFixture fixture;
    fixture.fs.AddDirectory("C:\\TMP");
    fixture.fs.AddFile("C:\\TMP\\FILE.TXT", "");
    fixture.fs.AddDirectory("C:\\TEMP");
    fixture.fs.AddDirectory("C:\\LOCKED");
    fixture.fs.SetDirectoryAttributes("C:\\LOCKED", platform::kAttrReadOnly);
    fixture.fs.AddDirectory("C:\\WORK\\SCRATCH");
    if (c.work_read_only) fixture.fs.SetDirectoryAttributes("C:\\WORK", platform::kAttrReadOnly);
    fixture.fs.SetCurrentDirectory("C:\\WORK");
    for (const auto& entry : c.entries) fixture.environment.Add(entry);
    EXPECT_EQ(ChooseSwapDirectory(fixture.services), std::optional<std::string>(c.chosen));
  }
}

TEST(UniqueSwapFileNameTest, RaisesTheNameFromItsEndWhileAFileOfThatNameExists) {
  struct Case {
    int taken;  // how many names in the sequence already exist
    std::string name;
  };
  // The last letter climbs from A to Z in 25 steps and then stays at Z while its left neighbour
  // climbs. So 25 taken names give "AAZ", 26 give "ABZ" and 75 give "ZZZ"; the next step passes
  // over the dot to "AAAAAB.ZZZ".
  const Case cases[] = {
      {0, "$$AAAAAA.AAA"}, {1, "$$AAAAAA.AAB"},  {25, "$$AAAAAA.AAZ"}, {26, "$$AAAAAA.ABZ"},
      {50, "$$AAAAAA.AZZ"}, {51, "$$AAAAAA.BZZ"}, {75, "$$AAAAAA.ZZZ"}, {76, "$$AAAAAB.ZZZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    std::set<std::string> seen;
    int asked = 0;
    std::string name = UniqueSwapFileName("C:\\TEMP\\", [&](const std::string& candidate) {
      EXPECT_TRUE(seen.insert(candidate).second) << candidate << " asked twice";
      return asked++ < c.taken;
    });
    EXPECT_EQ(name, "C:\\TEMP\\" + c.name);
  }
}

TEST(UniqueSwapFileNameTest, CutsTheNameTo81CharactersAndEndsWhenTheNameIsUsedUp) {
  // The directory takes 3 + 71 + 1 = 75 characters, which leaves 6 of the 81 for the name:
  // "$$AAAA".
  std::string directory = "C:\\" + std::string(71, 'D') + "\\";
  std::string name = UniqueSwapFileName(directory, [](const std::string&) { return false; });
  EXPECT_EQ(name, directory + "$$AAAA");
  EXPECT_EQ(name.size(), 81u);
  // If every candidate is taken, the search must end and return an empty string rather than loop.
  EXPECT_EQ(UniqueSwapFileName("C:\\", [](const std::string&) { return true; }), "");
}

}  // namespace
}  // namespace tk
