/*
 * Exercises `ExaminePath`, which rewrites a path in place as an absolute DOS path and returns
 * flags for the parts it found, or a negative error. The fake disk built in `SetUp` decides which
 * files and directories exist, and relative paths are resolved from C:\WORK. An optional
 * `PathParts` receives the pieces separately. A rejected path comes back as an empty string, so
 * callers must keep their own copy if they still need the text.
 */
#include "runner/examine_path.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_file_system.h"

namespace tk {
namespace {

using platform::kAttrArchive;
using platform::kAttrHidden;
using platform::kAttrReadOnly;

constexpr int kName = path_flags::kNamePart;
constexpr int kExt = path_flags::kExtension;
constexpr int kDir = path_flags::kDirectory;
constexpr int kDrive = path_flags::kDrive;
constexpr int kFile = path_flags::kExistingFile;
constexpr int kWild = path_flags::kWildcards;
constexpr int kDirAttr = path_flags::kAttributeDirectory;
// The attributes of an existing file are returned in the high byte of the result, above the flags,
// hence the shift by 8.
constexpr int kArchiveAttr = kAttrArchive << 8;

class ExaminePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.AddFile("C:\\WORK\\PKZIP.EXE", "MZ");
    fs.AddFile("C:\\WORK\\HIDDEN.COM", "", kAttrHidden | kAttrArchive);
    fs.AddDirectory("C:\\WORK\\SUB");
    fs.AddFile("C:\\BIN\\ARJ.EXE", "MZ", kAttrReadOnly | kAttrArchive);
    fs.AddDirectory("D:\\SAVE");
    fs.SetCurrentDirectory("C:\\WORK");
  }

  testing::FakeFileSystem fs;
};

TEST_F(ExaminePathTest, SplitsMakesAbsoluteAndLooksUpWithFlagsAndAttributes) {
  struct Case {
    std::string path;
    bool keep_directory_names;
    int result;
    std::string full;
  };
  // Letters keep their typed case, while the lookup ignores case. Names are cut to 8 and 3
  // characters, so "longername.extension" becomes "longerna.ext". A result that is a directory
  // ends in a backslash. With `keep_directory_names` false, "SUB" is reported as a directory and
  // gets that backslash; with true it stays a plain name without the file flag.
  const Case cases[] = {
      {"pkzip.exe", true, kName | kExt | kFile | kArchiveAttr, "C:\\WORK\\pkzip.exe"},
      {" \tpkzip ", true, kName, "C:\\WORK\\pkzip"},
      {"HIDDEN.COM", true, kName | kExt | kFile | kArchiveAttr | (kAttrHidden << 8),
       "C:\\WORK\\HIDDEN.COM"},
      {"C:\\BIN\\arj.exe", true,
       kDrive | kDir | kName | kExt | kFile | kArchiveAttr | (kAttrReadOnly << 8),
       "C:\\BIN\\arj.exe"},
      {"/bin/arj.exe", true, kDir | kName | kExt | kFile | kArchiveAttr | (kAttrReadOnly << 8),
       "C:\\bin\\arj.exe"},
      {"SUB\\..\\pkzip.exe", true, kDir | kName | kExt | kFile | kArchiveAttr,
       "C:\\WORK\\pkzip.exe"},
      {"longername.extension", true, kName | kExt, "C:\\WORK\\longerna.ext"},
      {"*.exe", true, kWild | kName | kExt, "C:\\WORK\\*.exe"},
      {"pk?zip", true, kWild | kName, "C:\\WORK\\pk?zip"},
      // Directories given alone, by drive, root, "." and "..".
      {"C:", true, kDrive | kDirAttr, "C:\\WORK\\"},
      {"\\", true, kDir | kDirAttr, "C:\\"},
      {"d:\\", true, kDrive | kDir | kDirAttr, "D:\\"},
      {".", true, kDir | kDirAttr, "C:\\WORK\\"},
      {"..", true, kDir | kDirAttr, "C:\\"},
      {"SUB\\.", true, kDir | kDirAttr, "C:\\WORK\\SUB\\"},
      // A name that is a directory stays a name or joins the directory.
      {"SUB", true, kName, "C:\\WORK\\SUB"},
      {"SUB", false, kDir | kDirAttr, "C:\\WORK\\SUB\\"},
      {"D:SAVE", false, kDrive | kDir | kDirAttr, "D:\\SAVE\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The call overwrites its argument, so each case works on a copy.
    std::string path = c.path;
    EXPECT_EQ(ExaminePath(fs, path, c.keep_directory_names), c.result);
    EXPECT_EQ(path, c.full);
  }
}

TEST_F(ExaminePathTest, RejectedPathsGiveTheirNegativeResultAndAnEmptyPath) {
  struct Case {
    std::string path;
    int result;
  };
  // The long directories do not exist either, so their length has to be reported ahead of the
  // missing directory. In "..x" the text after the dots makes the name invalid, whereas "..." is a
  // climb that fails because C:\WORK is only one level deep.
  const Case cases[] = {
      {"1:PKZIP", path_errors::kBadDriveLetter},
      {"[:PKZIP", path_errors::kNoSuchDrive},  // passes as a letter, no such drive
      {"_:PKZIP", path_errors::kNoSuchDrive},
      {"E:PKZIP", path_errors::kNoSuchDrive},
      {"\\MISSING\\PKZIP", path_errors::kNoSuchDirectory},
      {"PKZIP.EXE\\X", path_errors::kNoSuchDirectory},  // a file is no directory
      {"...", path_errors::kNoSuchDirectory},           // climbs above the root
      {"..x", path_errors::kBadDotName},
      {"SUB\\..PKZIP", path_errors::kBadDotName},
      {"\\" + std::string(66, 'A') + "\\X", path_errors::kDirectoryTooLong},
      {std::string(64, 'A') + "\\...", path_errors::kDirectoryTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    EXPECT_EQ(ExaminePath(fs, path, true), c.result);
    EXPECT_EQ(path, "");
  }
}

TEST_F(ExaminePathTest, FillsThePartsWithoutChangingTheCurrentDirectory) {
  // From C:\WORK the ".." leads to the root, so the directory becomes "\bin\". The drive letter is
  // raised to upper case, and neither the blank after "ARJ" nor the text after ".EX" reaches the
  // parts.
  std::string path = "c:..\\bin\\ARJ .EX E";
  PathParts parts;
  ExaminePath(fs, path, true, &parts);
  EXPECT_EQ(parts.drive, "C:");
  EXPECT_EQ(parts.directory, "\\bin\\");
  EXPECT_EQ(parts.name, "ARJ");
  EXPECT_EQ(parts.extension, ".EX");
  // The ".." was resolved on the text alone; the drive's current directory must be what `SetUp`
  // made it.
  EXPECT_EQ(fs.CurrentDirectory('C').value, "\\WORK\\");
}

}  // namespace
}  // namespace tk
