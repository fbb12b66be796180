/*
 * Follows a swap file from `PrepareSwap`, which creates it and fills in a `SwapSpace`, to
 * `RunChild`, which closes it, runs the child through the launcher and deletes it. The fake disk
 * shows whether the file exists and how many files are open at each stage, and it can be told to
 * fail a chosen operation. The child's end is turned into a status word, with the kind of ending
 * in the high byte.
 */
#include "runner/swap_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_child_launcher.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

using platform::ChildOutcome;
using platform::DosError;

// With the create-unique flag the path given to `PrepareSwap` is a directory ending in a
// backslash, and the file name is made up there.
constexpr uint16_t kBackupUnique = swap_methods::kBackup | swap_methods::kCreateUnique |
                                   swap_methods::kKeepEnvironment;

class SwapFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs.AddDirectory("C:\\TEMP"); }

  testing::FakeFileSystem fs;
  testing::FakeChildLauncher launcher;
  // Left untouched by `PrepareSwap` it means that there is no swap file, which the last test
  // relies on.
  SwapSpace space;
};

TEST_F(SwapFileTest, TheSwapFileIsCreatedUniqueInTheDirectoryAndPreallocated) {
  ASSERT_EQ(PrepareSwap(fs, kBackupUnique, "C:\\TEMP\\", &space), SwapMethod::kSwapFile);
  EXPECT_TRUE(space.file_name.starts_with("C:\\TEMP\\"));
  EXPECT_EQ(fs.List("C:\\TEMP").size(), 1u);
  // The size is counted in paragraphs of 16 bytes.
  EXPECT_EQ(fs.Contents(space.file_name).size(), kHostSwapParagraphs * 16);
  // Filling the file moves the position to its end, so it has to be set back to the start.
  EXPECT_EQ(space.file->Position().value, 0u);
}

TEST_F(SwapFileTest, APlainCreateUsesThePathAndNeverPreallocateLeavesItEmpty) {
  // Without the create-unique flag the path is the complete file name and is used as it stands.
  uint16_t methods = swap_methods::kSwapFile | swap_methods::kNeverPreallocate;
  ASSERT_EQ(PrepareSwap(fs, methods, "C:\\TEMP\\$$AAAAAA.AAA", &space), SwapMethod::kSwapFile);
  EXPECT_EQ(space.file_name, "C:\\TEMP\\$$AAAAAA.AAA");
  EXPECT_TRUE(fs.Exists("C:\\TEMP\\$$AAAAAA.AAA"));
  EXPECT_EQ(fs.Contents("C:\\TEMP\\$$AAAAAA.AAA"), "");
}

TEST_F(SwapFileTest, NoMethodCanBeSetUpWithoutTheFileOrWhenTheFileFails) {
  struct Case {
    const char* what;
    uint16_t methods;
    std::string path;
    bool disk_full;
  };
  const Case cases[] = {
      {"memory methods only (no drivers on the host)",
       swap_methods::kExpandedMemory | swap_methods::kExtendedMemory, "C:\\TEMP\\", false},
      {"extended first, memory only",
       swap_methods::kExtendedMemory | swap_methods::kExtendedFirst, "C:\\TEMP\\", false},
      {"missing directory", kBackupUnique, "C:\\NOWHERE\\", false},
      {"preallocation fails", kBackupUnique, "C:\\TEMP\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\TEMP");
    // With no free space the file can be created but not filled, so `PrepareSwap` has to close and
    // delete what it has begun. The two checks after the call cover both steps.
    if (c.disk_full) disk.SetFreeBytes(0);
    SwapSpace none;
    EXPECT_EQ(PrepareSwap(disk, c.methods, c.path, &none), SwapMethod::kNone);
    EXPECT_TRUE(disk.List("C:\\TEMP").empty());
    EXPECT_EQ(disk.open_files(), 0);
  }
}

TEST_F(SwapFileTest, RunChildGivesTheDosStatusAndDeletesTheSwapFileOnEveryPath) {
  struct Case {
    ChildOutcome outcome;
    RunStatus status;
  };
  // Exit code 300 is 0x12C and keeps only its low byte, 0x2C. The other endings put 1, 3 or 6 in
  // the high byte and the signal or DOS error in the low one.
  const Case cases[] = {
      {{ChildOutcome::Kind::kExited, 0, DosError::kNone}, 0x0000},
      {{ChildOutcome::Kind::kExited, 12, DosError::kNone}, 0x000C},
      {{ChildOutcome::Kind::kExited, 300, DosError::kNone}, 0x002C},
      {{ChildOutcome::Kind::kKilled, 2, DosError::kNone}, 0x0102},
      {{ChildOutcome::Kind::kCouldNotExecute, 0, DosError::kInvalidFormat}, 0x030B},
      {{ChildOutcome::Kind::kCouldNotExecute, 0, DosError::kFileNotFound}, 0x0302},
      {{ChildOutcome::Kind::kRedirectionFailed, 0, DosError::kPathNotFound}, 0x0603},
      {{ChildOutcome::Kind::kRedirectionFailed, 0, DosError::kAccessDenied}, 0x0605},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    SwapSpace swap;
    ASSERT_EQ(PrepareSwap(fs, kBackupUnique, "C:\\TEMP\\", &swap), SwapMethod::kSwapFile);
    // Copied before the run, so the checks do not depend on what `RunChild` leaves in `swap`.
    std::string swap_name = swap.file_name;
    bool present_while_running = false;
    launcher.outcome = c.outcome;
    launcher.while_running = [&](const platform::ChildRequest&) {
      present_while_running = fs.Exists(swap_name);
      EXPECT_EQ(fs.open_files(), 0) << "the swap file is closed before the child runs";
    };
    EXPECT_EQ(RunChild(fs, launcher, swap, {}), c.status);
    EXPECT_TRUE(present_while_running);
    EXPECT_FALSE(fs.Exists(swap_name));
  }
}

TEST_F(SwapFileTest, ASwapFileThatCannotBeClosedGives0502AndTheChildIsNotRun) {
  ASSERT_EQ(PrepareSwap(fs, kBackupUnique, "C:\\TEMP\\", &space), SwapMethod::kSwapFile);
  // Fails the close that `RunChild` must do before starting the child. The file still has to be
  // deleted, although the run is given up.
  fs.FailNext("close " + space.file_name, DosError::kAccessDenied);
  std::string swap_name = space.file_name;
  EXPECT_EQ(RunChild(fs, launcher, space, {}), run_status::kSwapWriteFailed);
  EXPECT_TRUE(launcher.requests.empty());
  EXPECT_FALSE(fs.Exists(swap_name));
}

TEST_F(SwapFileTest, WithoutASwapTheChildRunsAndNothingIsCreated) {
  launcher.outcome = {ChildOutcome::Kind::kExited, 1, DosError::kNone};
  EXPECT_EQ(RunChild(fs, launcher, space, {}), 0x0001);
  EXPECT_EQ(launcher.requests.size(), 1u);
  EXPECT_TRUE(fs.List("C:\\TEMP").empty());
}

}  // namespace
}  // namespace tk
