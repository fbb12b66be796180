#include "platform/temporary_files.h"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_exit.h"
#include "support/fake_file_system.h"

namespace tk::platform {
namespace {

constexpr std::string_view kList = "C:\\BBS\\TALLYKPR.LCK";
constexpr std::string_view kCopy = "C:\\BBS\\USERS.MON";
constexpr std::string_view kSwap = "C:\\TEMP\\TALLYKPR.SWP";
// The lines that note them, each with the CRC-32 of its name.
const std::string kCopyLine = "*1B2610A0 C:\\BBS\\USERS.MON\r\n";
const std::string kSwapLine = "*DC53F655 C:\\TEMP\\TALLYKPR.SWP\r\n";
const std::string kCopyXiLine = "*BDCBFC2A C:\\BBS\\USERSXI.MON\r\n";

class TemporaryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessStateForTesting();
    fs.AddDirectory("C:\\BBS");
    fs.AddDirectory("C:\\TEMP");
  }
  void TearDown() override { ResetProcessStateForTesting(); }

  // The list file as the run holds it: its lock file, open for the run.
  std::unique_ptr<File> OpenList(std::string_view contents = "") {
    fs.AddFile(kList, contents);
    return std::move(fs.Open(kList, OpenAccess::kReadWrite).value);
  }
  void Make(std::string_view name) { fs.AddFile(name, "temporary"); }

  testing::FakeFileSystem fs;
};

TEST_F(TemporaryFilesTest, EachNameIsInTheListBeforeItsFileIsMadeAndTheListEmptiesAtTheEnd) {
  auto list = OpenList();
  {
    TemporaryFiles temporaries(fs, list.get());
    ASSERT_TRUE(temporaries.Note(kCopy));
    EXPECT_EQ(fs.Contents(kList), kCopyLine);
    Make(kCopy);
    ASSERT_TRUE(temporaries.Note(kSwap));
    Make(kSwap);
    EXPECT_EQ(fs.Contents(kList), kCopyLine + kSwapLine);
    // The caller deletes the swap file itself; the copy is still there when
    // the run ends.
    ASSERT_EQ(fs.Delete(kSwap), DosError::kNone);
    temporaries.Forget(kSwap);
    EXPECT_EQ(temporaries.ListName(), "C:\\BBS\\TALLYKPR.LCK");
  }
  EXPECT_FALSE(fs.Exists(kCopy));
  EXPECT_EQ(fs.Contents(kList), "");
}

TEST_F(TemporaryFilesTest, TheNextRunRemovesWhatAKilledRunLeftAndKeepsWhatItCannotDelete) {
  // A killed run's list: a copy it made, a swap file it had deleted, a
  // line a kill cut short, and a file that cannot be deleted now; one line
  // as the version before wrote it, without a check sum.
  const std::string killed = kCopyLine + "C:\\TEMP\\TALLYKPR.SWP\r\n" + kCopyXiLine +
                             "not a name a run writes\r\n" + "*BDCBFC2A C:\\BBS\\USERSXI.M";
  auto list = OpenList(killed);
  Make(kCopy);
  Make("C:\\BBS\\USERSXI.MON");
  Make("C:\\BBS\\USERSXI.M");
  fs.FailNext("delete C:\\BBS\\USERSXI.MON", DosError::kAccessDenied);

  TemporaryFiles temporaries(fs, list.get());
  LeftoverReport report = temporaries.RemoveLeftovers();

  EXPECT_EQ(report.removed, (std::vector<std::string>{"C:\\BBS\\USERS.MON"}));
  ASSERT_EQ(report.kept.size(), 1u);
  EXPECT_EQ(report.kept[0].name, "C:\\BBS\\USERSXI.MON");
  EXPECT_EQ(report.kept[0].error, DosError::kAccessDenied);
  EXPECT_EQ(report.list_error, DosError::kNone);
  EXPECT_FALSE(fs.Exists(kCopy));
  EXPECT_TRUE(fs.Exists("C:\\BBS\\USERSXI.M")) << "a cut line names nothing that was made";
  // The list stays while a file it names is there, and this run's notes go
  // after it; at this run's end the kept file goes too.
  ASSERT_TRUE(temporaries.Note(kSwap));
  EXPECT_EQ(fs.Contents(kList), killed.substr(0, killed.rfind("\r\n") + 2) + kSwapLine);
  temporaries.RemoveAll();
  EXPECT_FALSE(fs.Exists("C:\\BBS\\USERSXI.MON"));
  EXPECT_EQ(fs.Contents(kList), "");
}

TEST_F(TemporaryFilesTest, AListThatCannotBeReadIsReportedAndKept) {
  auto list = OpenList(kCopyLine);
  Make(kCopy);
  fs.FailNext("read C:\\BBS\\TALLYKPR.LCK", DosError::kGeneralFailure);
  {
    TemporaryFiles temporaries(fs, list.get());
    EXPECT_EQ(temporaries.RemoveLeftovers().list_error, DosError::kGeneralFailure);
    ASSERT_TRUE(temporaries.Note(kSwap));
  }
  EXPECT_TRUE(fs.Exists(kCopy));
  EXPECT_EQ(fs.Contents(kList), kCopyLine + kSwapLine)
      << "what the list names is unknown, so it is not emptied";
}

// A run that ends before it comes to the leftovers (a commit record it
// refuses) leaves the list as it found it, for the run after it.
TEST_F(TemporaryFilesTest, AListNotYetReadIsKeptOnTheWayOut) {
  auto list = OpenList(kCopyLine + kSwapLine);
  Make(kCopy);
  { TemporaryFiles temporaries(fs, list.get()); }
  EXPECT_TRUE(fs.Exists(kCopy));
  EXPECT_EQ(fs.Contents(kList), kCopyLine + kSwapLine);
}

// A line that fails its check could name any file: nothing the list names
// is deleted, not even what the whole lines name, and the list stays for
// the sysop.
TEST_F(TemporaryFilesTest, ADamagedListDeletesNothingAndIsKept) {
  std::string flipped = kCopyXiLine;
  flipped[17] ^= 0x02;  // C:\BBS\USERSXI.MON becomes C:\BBS\WSERSXI.MON
  for (const std::string& line :
       {flipped, std::string("*BDCBFC2A\r\n"), std::string("*BDCBFC2AC:\\BBS\\USERSXI.MON\r\n"),
        std::string("*BDCBFC2A \r\n"), std::string("*\r\n")}) {
    SCOPED_TRACE(line);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\BBS");
    disk.AddDirectory("C:\\TEMP");
    const std::string text = kCopyLine + line + kSwapLine;
    disk.AddFile(kList, text);
    auto list = std::move(disk.Open(kList, OpenAccess::kReadWrite).value);
    for (std::string_view name : {kCopy, kSwap, std::string_view("C:\\BBS\\WSERSXI.MON")})
      disk.AddFile(name, "a file");
    {
      TemporaryFiles temporaries(disk, list.get());
      LeftoverReport report = temporaries.RemoveLeftovers();
      EXPECT_EQ(report.damage, "line 2 does not match its check sum");
      EXPECT_TRUE(report.removed.empty());
    }
    EXPECT_TRUE(disk.Exists(kCopy));
    EXPECT_TRUE(disk.Exists(kSwap));
    EXPECT_TRUE(disk.Exists("C:\\BBS\\WSERSXI.MON"));
    EXPECT_EQ(disk.Contents(kList), text);
  }
}

TEST_F(TemporaryFilesTest, ANoteThatCannotBeWrittenLeavesTheListAsItWas) {
  struct Case {
    const char* what;
    bool write_fails;
    uint64_t free_bytes;
  };
  const Case cases[] = {
      {"the write fails", true, 1000},
      {"the disk fills in the middle of the line", false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeFileSystem disk;
    disk.AddDirectory("C:\\BBS");
    disk.AddFile(kList, "");
    auto list = std::move(disk.Open(kList, OpenAccess::kReadWrite).value);
    TemporaryFiles temporaries(disk, list.get());
    ASSERT_TRUE(temporaries.Note(kCopy));
    disk.SetFreeBytes(c.free_bytes);
    if (c.write_fails) disk.FailNext("write C:\\BBS\\TALLYKPR.LCK", DosError::kGeneralFailure);
    NoteResult refused = temporaries.Note(kSwap);
    EXPECT_FALSE(refused);
    // Only the short write is a full disk, for the caller to end as one.
    EXPECT_EQ(refused.disk_full, !c.write_fails);
    EXPECT_EQ(disk.Contents(kList), kCopyLine);
    disk.SetFreeBytes(1000);
    ASSERT_TRUE(temporaries.Note("C:\\BBS\\USERSXI.MON"));
    EXPECT_EQ(disk.Contents(kList), kCopyLine + kCopyXiLine);
  }
}

TEST_F(TemporaryFilesTest, EveryWayOutDeletesTheFilesWithOrWithoutAList) {
  for (bool with_list : {true, false}) {
    SCOPED_TRACE(with_list ? "with a list" : "without a list");
    EXPECT_EXIT(
        {
          // Installed first, so it runs last and sees what the way out left.
          InstallExitProcedure([this] {
            std::fprintf(stderr, "copy=%d list=[%s]\n", fs.Exists(kCopy) ? 1 : 0,
                         fs.Contents(kList).c_str());
          });
          auto list = OpenList();
          auto* temporaries = new TemporaryFiles(fs, with_list ? list.get() : nullptr);
          temporaries->Note(kCopy);
          Make(kCopy);
          RunTimeError(101, ErrorPlace("writing", "C:\\BBS\\USERS.MON"));
        },
        ::testing::ExitedWithCode(101), "copy=0 list=\\[\\]");
  }
}

}  // namespace
}  // namespace tk::platform
