#include "runner/program_search.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/examine_path.h"
#include "runner_fixture.h"

namespace tk {
namespace {

using platform::kAttrArchive;
using platform::kAttrHidden;
using platform::kAttrSystem;

class ProgramSearchTest : public ::testing::Test, public testing::RunnerFixture {
 protected:
  void SetUp() override {
    fs.AddDirectory("C:\\WORK");
    fs.SetCurrentDirectory("C:\\WORK");
  }

  // Overwrites `name` with the path found and leaves the host flag in `host_native` for the test
  // to read.
  int Resolve(std::string& name, bool interpreter_known = false) {
    return ResolveProgram(services, name, interpreter_known, &host_native);
  }

  bool host_native = false;
};

TEST_F(ProgramSearchTest, TriesComExeBatInTheCurrentDirectoryThenInPathOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string found;
    int kind;
  };
  // In the PATH order case C:\UTIL holds only an .EXE and D:\TOOLS a .COM. The .EXE wins because
  // all extensions are tried in one element before the next element is looked at. When nothing is
  // found, the name still comes back as an absolute path in the current directory.
  const Case cases[] = {
      {".COM before .EXE and .BAT",
       {"C:\\WORK\\PKZIP.COM", "C:\\WORK\\PKZIP.EXE", "C:\\WORK\\PKZIP.BAT"},
       "C:\\WORK\\pkzip.COM", program_kind::kProgram},
      {".EXE before .BAT", {"C:\\WORK\\PKZIP.BAT", "C:\\WORK\\PKZIP.EXE"},
       "C:\\WORK\\pkzip.EXE", program_kind::kProgram},
      {"a batch file", {"C:\\WORK\\PKZIP.BAT"}, "C:\\WORK\\pkzip.BAT",
       program_kind::kBatchFile},
      {"current directory before PATH", {"C:\\UTIL\\PKZIP.COM", "C:\\WORK\\PKZIP.BAT"},
       "C:\\WORK\\pkzip.BAT", program_kind::kBatchFile},
      {"PATH in its order, each element with all candidates",
       {"D:\\TOOLS\\PKZIP.COM", "C:\\UTIL\\PKZIP.EXE"}, "C:\\UTIL\\pkzip.EXE",
       program_kind::kProgram},
      {"an element ending in a separator", {"D:\\TOOLS\\PKZIP.EXE"}, "D:\\TOOLS\\pkzip.EXE",
       program_kind::kProgram},
      {"hidden and system files count", {"C:\\UTIL\\PKZIP.EXE"}, "C:\\UTIL\\pkzip.EXE",
       program_kind::kProgram},
      {"nothing there", {}, "C:\\WORK\\pkzip", program_kind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh disk for each case, since files left from an earlier one would change which
    // candidate wins.
    testing::RunnerFixture fixture;
    fixture.fs.AddDirectory("C:\\WORK");
    fixture.fs.AddDirectory("C:\\UTIL");
    fixture.fs.AddDirectory("D:\\TOOLS");
    fixture.fs.SetCurrentDirectory("C:\\WORK");
    // Two empty elements and a missing directory are passed over.
    fixture.environment.Add("PATH=;C:\\MISSING;;C:\\UTIL;D:\\TOOLS\\");
    // The attributes depend on the wording of `what`: a case whose text no longer starts with
    // "hidden" gets plain archive files and stops covering hidden and system ones.
    uint8_t attributes = std::string(c.what).starts_with("hidden")
                             ? kAttrHidden | kAttrSystem | kAttrArchive
                             : kAttrArchive;
    for (const auto& file : c.files) fixture.fs.AddFile(file, "MZ", attributes);
    std::string name = "pkzip ";
    // Starts as true so that the check below proves the call writes false for a DOS program.
    bool native = true;
    EXPECT_EQ(ResolveProgram(fixture.services, name, false, &native), c.kind);
    EXPECT_EQ(name, c.found);
    EXPECT_FALSE(native);
  }
}

TEST_F(ProgramSearchTest, ExplicitExtensionsMustExistAndBatIsABatchFileInEitherCase) {
  fs.AddFile("C:\\WORK\\GO.BAT", "@echo off");
  fs.AddFile("C:\\WORK\\TOOL.EXE", "MZ");
  fs.AddFile("C:\\UTIL\\PACK.OVL", "");
  // The closing ";" makes this a DOS list. Without it the value would be split at the colon into
  // "C" and "\UTIL".
  environment.Add("PATH=C:\\UTIL;");
  struct Case {
    std::string name;
    int kind;
    std::string found;
  };
  // A given extension is final: "tool.com" is not found although TOOL.EXE exists. An extension
  // other than .BAT counts as a program, as PACK.OVL shows. Wildcards and a path without a name
  // share one error and still return the absolute path, while a missing directory empties the
  // name.
  const Case cases[] = {
      {"go.bat", program_kind::kBatchFile, "C:\\WORK\\go.bat"},
      {"GO.BAT", program_kind::kBatchFile, "C:\\WORK\\GO.BAT"},
      {"tool.exe", program_kind::kProgram, "C:\\WORK\\tool.exe"},
      {"pack.ovl", program_kind::kProgram, "C:\\UTIL\\pack.ovl"},
      {"tool.com", program_kind::kNotFound, "C:\\WORK\\tool.com"},
      {"tool.*", path_errors::kBadDotName, "C:\\WORK\\tool.*"},
      {"C:\\UTIL\\", path_errors::kBadDotName, "C:\\UTIL\\"},
      {"C:\\NOWHERE\\TOOL", path_errors::kNoSuchDirectory, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    EXPECT_EQ(Resolve(name), c.kind);
    EXPECT_EQ(name, c.found);
  }
}

TEST_F(ProgramSearchTest, ANameWithADriveOrDirectoryIsNeverSearchedInPath) {
  fs.AddFile("C:\\UTIL\\PKZIP.EXE", "MZ");
  fs.AddDirectory("C:\\WORK\\BIN");
  environment.Add("PATH=C:\\UTIL;/usr/bin");
  launcher.AddExecutable("/usr/bin/pkzip");
  // A drive, a subdirectory, "." and the root each count as a given place. PATH offers both a DOS
  // and a host `pkzip`, so a search by mistake would succeed and be noticed.
  for (std::string given : {"C:pkzip", "BIN\\pkzip", ".\\pkzip", "\\pkzip"}) {
    SCOPED_TRACE(given);
    std::string name = given;
    EXPECT_EQ(Resolve(name), program_kind::kNotFound);
  }
  // The host lookup must be skipped as well, not just fail.
  EXPECT_TRUE(launcher.looked_up().empty());
}

TEST_F(ProgramSearchTest, ACandidateLongerThan81CharactersIsCutAndSoNotFound) {
  // "C:\" + directory + "\" + "PKZIP" + ".COM": 81 characters with a
  // 68-character directory name, 82 with 69.
  for (size_t length : {68u, 69u}) {
    SCOPED_TRACE(length);
    testing::RunnerFixture fixture;
    std::string directory = "C:\\" + std::string(length, 'D');
    fixture.fs.AddFile(directory + "\\PKZIP.COM", "MZ");
    fixture.fs.SetCurrentDirectory(directory);
    std::string name = "PKZIP";
    int kind = ResolveProgram(fixture.services, name, false, nullptr);
    // With 69 characters the cut drops the last letter and the disk is asked for "PKZIP.CO", which
    // does not exist. The null pointer above shows that callers may leave out the host flag.
    EXPECT_EQ(kind, length == 68 ? program_kind::kProgram : program_kind::kNotFound);
  }
}

TEST_F(ProgramSearchTest, AnEmptyNameIsTheInterpreterAloneOrNoProgram) {
  std::string name;
  // With an empty name the result rests on `interpreter_known` alone; PATH is not set here.
  EXPECT_EQ(Resolve(name, true), program_kind::kInterpreterOnly);
  EXPECT_EQ(Resolve(name, false), program_kind::kNoProgram);
}

TEST_F(ProgramSearchTest, AHostExecutableIsFoundInAbsolutePathDirectoriesAfterTheDosSearch) {
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> executables;
    std::vector<std::string> dos_files;
    std::string found;
    bool native;
    std::vector<std::string> looked_up;
  };
  // A host PATH as long as the ones Linux desktops and toolchains make:
  // /usr/bin lies well past 255 characters.
  std::string long_path;
  std::vector<std::string> long_path_looked_up;
  for (int i = 10; i < 30; ++i) {
    long_path += "/opt/archivers-" + std::to_string(i) + ":";
    long_path_looked_up.push_back("/opt/archivers-" + std::to_string(i) + "/pkzip");
  }
  long_path += "/usr/bin";
  long_path_looked_up.push_back("/usr/bin/pkzip");
  const Case cases[] = {
      {"a PATH searched whole, past 255 characters", long_path, {"/usr/bin/pkzip"}, {},
       "/usr/bin/pkzip", true, long_path_looked_up},
      {"host PATH split at ':'", "/usr/local/bin:/usr/bin", {"/usr/bin/pkzip"}, {},
       "/usr/bin/pkzip", true, {"/usr/local/bin/pkzip", "/usr/bin/pkzip"}},
      {"earlier directory wins", "/opt/tk/scripts:/usr/bin",
       {"/usr/bin/pkzip", "/opt/tk/scripts/pkzip"}, {}, "/opt/tk/scripts/pkzip", true,
       {"/opt/tk/scripts/pkzip"}},
      {"relative and empty elements never searched", "bin::.:/usr/bin", {"/usr/bin/pkzip"}, {},
       "/usr/bin/pkzip", true, {"/usr/bin/pkzip"}},
      {"a DOS candidate anywhere comes first", "/usr/bin:/opt/dos", {"/usr/bin/pkzip"},
       {"C:\\OPT\\DOS\\PKZIP.EXE"}, "C:\\opt\\dos\\pkzip.EXE", false, {}},
      {"DOS PATH elements through the drive map", "C:\\TOOLS;relative;\\ROOTED", 
       {"/fake/C/ROOTED/pkzip"}, {}, "/fake/C/ROOTED/pkzip", true,
       {"/fake/C/TOOLS/pkzip", "/fake/C/ROOTED/pkzip"}},
      {"not in the current directory", "", {"/fake/C/WORK/pkzip"}, {}, "C:\\WORK\\pkzip", false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunnerFixture fixture;
    fixture.fs.AddDirectory("C:\\WORK");
    fixture.fs.AddDirectory("C:\\TOOLS");
    fixture.fs.AddDirectory("C:\\ROOTED");
    fixture.fs.SetCurrentDirectory("C:\\WORK");
    fixture.environment.Add("PATH=" + c.path);
    for (const auto& file : c.executables) fixture.launcher.AddExecutable(file);
    for (const auto& file : c.dos_files) fixture.fs.AddFile(file, "MZ");
    std::string name = "pkzip ";
    bool native = false;
    int kind = ResolveProgram(fixture.services, name, false, &native);
    EXPECT_EQ(kind, c.found.starts_with("C:\\WORK") ? program_kind::kNotFound
                                                    : program_kind::kProgram);
    EXPECT_EQ(name, c.found);
    EXPECT_EQ(native, c.native);
    EXPECT_EQ(fixture.launcher.looked_up(), c.looked_up);
  }
}

TEST_F(ProgramSearchTest, AHostProgramNameIsNotCutToEightCharacters) {
  environment.Add("PATH=/usr/bin");
  launcher.AddExecutable("/usr/bin/longarchiver");
  // As a DOS name this would be cut to "longarch" and miss. The host lookup has to use the typed
  // text, with only the surrounding blanks removed.
  std::string name = " longarchiver ";
  EXPECT_EQ(Resolve(name), program_kind::kProgram);
  EXPECT_EQ(name, "/usr/bin/longarchiver");
  EXPECT_TRUE(host_native);
}

TEST(ProgramSearchHelperTest, TheInstalledHelperComesOnlyAfterEveryPathDirectory) {
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> executables;
    std::vector<std::string> dos_files;
    std::string found;
    bool helper_asked;
  };
  const std::string helper = "/usr/libexec/tallykeeper/pkzip";
  const Case cases[] = {
      {"nothing on a host PATH: the helper", "/usr/local/bin:/usr/bin", {}, {}, helper, true},
      {"nothing on a DOS PATH: the helper", "C:\\TOOLS;", {}, {}, helper, true},
      {"a host pkzip on PATH wins", "/usr/local/bin:/usr/bin", {"/usr/bin/pkzip"}, {},
       "/usr/bin/pkzip", false},
      {"a DOS PKZIP.EXE on PATH wins", "C:\\TOOLS;", {}, {"C:\\TOOLS\\PKZIP.EXE"},
       "C:\\TOOLS\\pkzip.EXE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RunnerFixture fixture;
    fixture.fs.AddDirectory("C:\\WORK");
    fixture.fs.AddDirectory("C:\\TOOLS");
    fixture.fs.SetCurrentDirectory("C:\\WORK");
    fixture.environment.Add("PATH=" + c.path);
    fixture.launcher.AddInstalledHelper(helper);
    for (const auto& file : c.executables) fixture.launcher.AddExecutable(file);
    for (const auto& file : c.dos_files) fixture.fs.AddFile(file, "MZ");
    std::string name = "pkzip";
    bool native = false;
    EXPECT_EQ(ResolveProgram(fixture.services, name, false, &native), program_kind::kProgram);
    EXPECT_EQ(name, c.found);
    EXPECT_EQ(native, c.found.front() == '/');
    EXPECT_EQ(!fixture.launcher.helpers_looked_up().empty(), c.helper_asked);
  }

  // A name with a directory of its own is never taken from the helpers.
  testing::RunnerFixture fixture;
  fixture.fs.AddDirectory("C:\\WORK");
  fixture.fs.SetCurrentDirectory("C:\\WORK");
  fixture.launcher.AddInstalledHelper(helper);
  std::string name = "C:\\WORK\\PKZIP";
  EXPECT_EQ(ResolveProgram(fixture.services, name, false, nullptr), program_kind::kNotFound);
  EXPECT_TRUE(fixture.launcher.helpers_looked_up().empty());
}

TEST(SplitSearchPathTest, SplitsAtSemicolonsWhenThereAreAnyElseAtColons) {
  struct Case {
    std::string value;
    std::vector<std::string> elements;
  };
  // Empty elements are dropped with either separator. One semicolon anywhere is enough to keep the
  // drive colons intact, which is why "C:\BIN;" yields one element and "C:\BIN" two.
  const Case cases[] = {
      {"C:\\BIN;D:\\UTIL", {"C:\\BIN", "D:\\UTIL"}},
      {"C:\\BIN;", {"C:\\BIN"}},
      {";;C:\\BIN;;", {"C:\\BIN"}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"/usr/bin::/bin:", {"/usr/bin", "/bin"}},
      {"C:\\BIN", {"C", "\\BIN"}},  // a single DOS element needs its ";"
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(SplitSearchPath(c.value), c.elements);
  }
}

}  // namespace
}  // namespace tk
