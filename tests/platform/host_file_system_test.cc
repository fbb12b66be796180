#include "platform/host_file_system.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host_directory.h"
#include "platform/new_name_case.h"
#include "support/host_temp_directory.h"
#include "platform/signals.h"

namespace tk::platform {
namespace {

using tk::testing::HostTempDirectory;

// Copies nothing, so the text must outlive the returned span. The closing zero of a literal is not
// counted: "gone" gives 4 bytes.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads on from the file's current position, not from its start, so a caller that has just written
// must seek first.
std::string ReadAll(File& file) {
  std::string text;
  uint8_t buffer[256];
  for (;;) {
    auto got = file.Read(buffer);
    // An error ends the loop just as the end of the file does; a failed read shows up only as
    // missing text.
    if (!got.ok() || got.value == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), got.value);
  }
  return text;
}

// C: is the temporary directory, the process stands in C:\RA.
class HostFileSystemTest : public ::testing::Test {
 protected:
  // M: points at a directory that is never made, which gives the tests a mapped drive whose root
  // is absent.
  HostFileSystemTest() {
    tree_.MakeDirectory("RA");
    tree_.MakeDirectory("RA/MsgBase");
    tree_.WriteFile("RA/Config.Ra", "config");
    tree_.WriteFile("RA/MsgBase/users.bbs", "old users");
    tree_.WriteFile("RA/ReadOnly.Dat", "keep", 0444);
    fs_ = MakeFileSystem("C=" + tree_.root() + ";M=" + tree_.Path("missing"));
  }

  std::unique_ptr<HostFileSystem> MakeFileSystem(const std::string& drives,
                                                 NewNameCase new_names = NewNameCase::kUpper) {
    DriveMapParse parse = DriveMap::Parse(drives);
    EXPECT_TRUE(parse.ok()) << parse.error;
    parse.map.LocateWorkingDirectory(tree_.Path("RA"));
    return std::make_unique<HostFileSystem>(parse.map, new_names);
  }

  // The names in a directory of the tree, sorted.
  std::vector<std::string> Names(const std::string& relative) const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(tree_.Path(relative).c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before fs_ and so destroyed after it: the tree outlives the file system that works on
  // it.
  HostTempDirectory tree_;
  std::unique_ptr<HostFileSystem> fs_;
};

TEST_F(HostFileSystemTest, FailedOpensAndCreatesGiveTheirDosErrors) {
  // The error here is the expected one; the second half of each pair below is what the call really
  // returned.
  struct Case {
    const char* what;
    DosError error;
  };
  // Only the error is kept; a file that did open is destroyed at the end of the statement.
  auto open = [&](std::string_view name, OpenAccess access) { return fs_->Open(name, access).error; };
  // The calls run while this list is being built, from top to bottom, so all of them are over
  // before the loop compares the first result.
  const std::vector<std::pair<Case, DosError>> cases = {
      {{"open missing file", DosError::kFileNotFound},
       open("C:\\RA\\MISSING.DAT", OpenAccess::kRead)},
      {{"open in missing directory", DosError::kPathNotFound},
       open("C:\\NOWHERE\\CONFIG.RA", OpenAccess::kRead)},
      {{"open through a file", DosError::kPathNotFound},
       open("C:\\RA\\CONFIG.RA\\X", OpenAccess::kRead)},
      {{"open on unmapped drive", DosError::kPathNotFound}, open("Q:\\X", OpenAccess::kRead)},
      {{"open read-only for writing", DosError::kAccessDenied},
       open("C:\\RA\\READONLY.DAT", OpenAccess::kWrite)},
      {{"open read-only for both", DosError::kAccessDenied},
       open("C:\\RA\\READONLY.DAT", OpenAccess::kReadWrite)},
      {{"open read-only for reading", DosError::kNone},
       open("C:\\RA\\READONLY.DAT", OpenAccess::kRead)},
      {{"open a directory", DosError::kAccessDenied}, open("C:\\RA\\MSGBASE", OpenAccess::kRead)},
      {{"create over read-only", DosError::kAccessDenied}, fs_->Create("READONLY.DAT").error},
      {{"create in missing directory", DosError::kPathNotFound},
       fs_->Create("C:\\NOWHERE\\NEW.DAT").error},
      {{"create on a drive whose directory is gone", DosError::kPathNotFound},
       fs_->Create("M:\\NEW.DAT").error},
      {{"create a directory's name", DosError::kAccessDenied}, fs_->Create("MSGBASE").error},
      {{"create new over existing", DosError::kFileExists}, fs_->CreateNew("config.ra").error},
      {{"create new over another case", DosError::kFileExists},
       fs_->CreateNew("C:\\RA\\CONFIG.RA").error},
      {{"delete missing", DosError::kFileNotFound}, fs_->Delete("MISSING.DAT")},
      {{"delete in missing directory", DosError::kPathNotFound}, fs_->Delete("C:\\NOWHERE\\X")},
      {{"delete read-only", DosError::kAccessDenied}, fs_->Delete("READONLY.DAT")},
      {{"delete a directory", DosError::kAccessDenied}, fs_->Delete("MSGBASE")},
  };
  for (const auto& [c, actual] : cases) EXPECT_EQ(actual, c.error) << c.what;
  // Root passes the host's permission checks; the read-only file is still whole.
  EXPECT_EQ(tree_.ReadFile("RA/ReadOnly.Dat"), "keep");
}

// The DOS name keeps the spelling the caller gave, "new.dat", while the host file is made as
// NEW.DAT.
TEST_F(HostFileSystemTest, AFileReadsWritesSeeksAndTruncates) {
  auto created = fs_->CreateNew("C:\\RA\\new.dat");
  ASSERT_TRUE(created.ok());
  File& file = *created.value;
  EXPECT_EQ(file.DosName(), "C:\\RA\\new.dat");
  EXPECT_EQ(file.Write(Bytes("0123456789")).value, 10u);
  EXPECT_EQ(file.Size().value, 10u);
  // The write left the position at 10, the end of the file; without this seek the read below would
  // return nothing.
  EXPECT_EQ(file.Seek(4), DosError::kNone);
  EXPECT_EQ(file.Position().value, 4u);
  EXPECT_EQ(ReadAll(file), "456789");
  // Truncate cuts at the current position, so seeking to 6 keeps bytes 0 to 5, "012345".
  EXPECT_EQ(file.Seek(6), DosError::kNone);
  EXPECT_EQ(file.Truncate(), DosError::kNone);
  EXPECT_EQ(file.Sync(), DosError::kNone);
  EXPECT_EQ(file.Close(), DosError::kNone);
  EXPECT_EQ(tree_.ReadFile("RA/NEW.DAT"), "012345");  // created in upper case

  // After Close the File object still exists but refuses further work, a second Close included.
  uint8_t buffer[4];
  EXPECT_EQ(file.Read(buffer).error, DosError::kInvalidHandle);
  EXPECT_EQ(file.Write(Bytes("x")).error, DosError::kInvalidHandle);
  EXPECT_EQ(file.Close(), DosError::kInvalidHandle);
}

// The same DOS name is opened after each change on the disk, so a host name remembered wrongly
// from an earlier lookup would show as old text or a wrong error.
TEST_F(HostFileSystemTest, ANameOpenedAgainFollowsWhatAnotherProgramDidToTheFile) {
  // Folds text and error into one string, so a single comparison covers both. The number is the
  // DosError value; 2 is DOS's "file not found".
  auto Contents = [this](std::string_view dos_name) {
    auto opened = fs_->Open(dos_name, OpenAccess::kRead);
    return opened.ok() ? ReadAll(*opened.value) : "error " + std::to_string(int(opened.error));
  };
  EXPECT_EQ(Contents("C:\\RA\\MSGBASE\\Users.Bbs"), "old users");

  // Renamed to another spelling and rewritten: the new spelling is found.
  ASSERT_EQ(::rename(tree_.Path("RA/MsgBase/users.bbs").c_str(),
                     tree_.Path("RA/MsgBase/USERS.BBS").c_str()),
            0);
  tree_.WriteFile("RA/MsgBase/USERS.BBS", "renamed");
  EXPECT_EQ(Contents("C:\\RA\\MSGBASE\\Users.Bbs"), "renamed");

  // Gone: a missing file, not the old name.
  ASSERT_EQ(::unlink(tree_.Path("RA/MsgBase/USERS.BBS").c_str()), 0);
  EXPECT_EQ(Contents("C:\\RA\\MSGBASE\\Users.Bbs"), "error 2");

  // Deleted and created again by this program: the new file is opened.
  tree_.WriteFile("RA/MsgBase/users.bbs", "back");
  EXPECT_EQ(Contents("C:\\RA\\MSGBASE\\Users.Bbs"), "back");
  EXPECT_EQ(fs_->Delete("C:\\RA\\MSGBASE\\USERS.BBS"), DosError::kNone);
  // CreateNew refuses a name that exists, so its success also proves that the delete took effect.
  auto created = fs_->CreateNew("C:\\RA\\MSGBASE\\USERS.BBS");
  ASSERT_TRUE(created.ok());
  created.value->Write(Bytes("made anew"));
  created.value->Close();
  EXPECT_EQ(Contents("C:\\RA\\MSGBASE\\Users.Bbs"), "made anew");

  // Made read-only after it was opened: writing is still refused, to root too.
  ASSERT_TRUE(fs_->Open("C:\\RA\\MSGBASE\\Users.Bbs", OpenAccess::kReadWrite).ok());
  ASSERT_EQ(::chmod(tree_.Path("RA/MsgBase/USERS.BBS").c_str(), 0444), 0);
  EXPECT_EQ(fs_->Open("C:\\RA\\MSGBASE\\Users.Bbs", OpenAccess::kReadWrite).error,
            DosError::kAccessDenied);
  // The read-only mode bars writing alone; reading goes on as before.
  EXPECT_EQ(Contents("C:\\RA\\MSGBASE\\Users.Bbs"), "made anew");
}

// A file kept open while another program works on the directory: the look
// at its name tells whether the name still leads to it, and its size then.
TEST_F(HostFileSystemTest, ALookAtTheNameOfAnOpenFileSeesItReplacedOrDeleted) {
  auto kept = fs_->Open("C:\\RA\\MSGBASE\\USERS.BBS", OpenAccess::kReadWrite);
  ASSERT_TRUE(kept.ok());
  auto look = [&] {
    auto state = kept.value->LookAtName();
    EXPECT_TRUE(state.ok());
    return std::to_string(state.value.still_this_file) + " " + std::to_string(state.value.size);
  };
  EXPECT_EQ(look(), "1 9");
  tree_.WriteFile("RA/MsgBase/users.bbs", "rewritten in place");
  EXPECT_EQ(look(), "1 18") << "the same file, written through another handle";

  tree_.WriteFile("RA/MsgBase/users.new", "new");
  ASSERT_EQ(::rename(tree_.Path("RA/MsgBase/users.new").c_str(),
                     tree_.Path("RA/MsgBase/users.bbs").c_str()),
            0);
  EXPECT_EQ(look(), "0 0") << "another file renamed over it";

  auto again = fs_->Open("C:\\RA\\MSGBASE\\USERS.BBS", OpenAccess::kReadWrite);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(::unlink(tree_.Path("RA/MsgBase/users.bbs").c_str()), 0);
  auto gone = again.value->LookAtName();
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone.value.still_this_file) << "deleted";

  auto device = fs_->Open("NUL", OpenAccess::kReadWrite);
  ASSERT_TRUE(device.ok());
  EXPECT_TRUE(device.value->LookAtName().value.still_this_file);
  ASSERT_EQ(kept.value->Close(), DosError::kNone);
  EXPECT_EQ(kept.value->LookAtName().error, DosError::kInvalidHandle);
}

TEST_F(HostFileSystemTest, CreateTruncatesAnExistingFileUnderItsHostName) {
  auto created = fs_->Create("C:\\RA\\MSGBASE\\USERS.BBS");
  ASSERT_TRUE(created.ok());
  // The nine bytes of "old users" are gone as soon as the create returns, before anything is
  // written.
  EXPECT_EQ(created.value->Size().value, 0u);
  created.value->Write(Bytes("new"));
  created.value->Close();
  EXPECT_EQ(tree_.ReadFile("RA/MsgBase/users.bbs"), "new");
  // A second file differing only in case would give one DOS name two host files, so the create has
  // to reuse the spelling on the disk.
  EXPECT_FALSE(tree_.Exists("RA/MsgBase/USERS.BBS"));
}

// The device is recognised in either case, with a directory before it or an extension after it:
// C:\RA\NUL, nul.txt and NUL all reach it. Truncating and locking succeed without any file behind
// them.
TEST_F(HostFileSystemTest, NulSwallowsWritesAndReadsAsEmpty) {
  auto sink = fs_->Create("C:\\RA\\NUL");
  ASSERT_TRUE(sink.ok());
  EXPECT_EQ(sink.value->Write(Bytes("gone")).value, 4u);
  EXPECT_EQ(sink.value->Truncate(), DosError::kNone);
  EXPECT_EQ(sink.value->LockRange(0, 10), DosError::kNone);
  auto source = fs_->Open("nul.txt", OpenAccess::kRead);
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(ReadAll(*source.value), "");
  EXPECT_EQ(fs_->GetAttributes("NUL").value, 0);
  EXPECT_FALSE(tree_.Exists("RA/NUL"));
}

// A descriptor without the flag would be inherited by programs this one starts and would keep the
// file open there.
TEST_F(HostFileSystemTest, EveryFileIsOpenedCloseOnExec) {
  auto opened = fs_->Open("CONFIG.RA", OpenAccess::kRead);
  ASSERT_TRUE(opened.ok());
  // The kernel's links show resolved paths, so the comparison needs a temporary directory path
  // without symbolic links in it.
  const std::string target = tree_.Path("RA/Config.Ra");
  int checked = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (const dirent* entry = ::readdir(fds)) {
    char link[PATH_MAX];
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no closing zero, hence the string built from the returned size. The entries
    // "." and ".." are not links, fail here and are skipped.
    ssize_t size = ::readlink(path.c_str(), link, sizeof link - 1);
    if (size <= 0 || std::string(link, static_cast<size_t>(size)) != target) continue;
    EXPECT_NE(::fcntl(std::atoi(entry->d_name), F_GETFD) & FD_CLOEXEC, 0);
    ++checked;
  }
  ::closedir(fds);
  // Keeps the loop from passing without having found the file, and shows that one open costs one
  // descriptor.
  EXPECT_EQ(checked, 1);
}

TEST_F(HostFileSystemTest, CreateCopesWithAnotherProgramDeletingAndMakingTheFile) {
  // Another node honours the unlock request by deleting it, and asks again.
  const std::string request = tree_.Path("RA/MsgBase/MBUNLOCK.NOW");
  std::atomic<bool> done{false};
  std::thread other_node([&] {
    while (!done) {
      ::unlink(request.c_str());
      // Neither O_EXCL nor O_TRUNC: the thread takes the file whether or not Create has just made
      // it.
      int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) {
        [[maybe_unused]] ssize_t written = ::write(fd, "x", 1);
        ::close(fd);
      }
    }
  });
  // Counted and checked after the join, because leaving the test early with the thread still
  // joinable would terminate the process.
  int failures = 0;
  for (int i = 0; i < 2000; ++i) {
    // A new file gets its name in upper case, which is the spelling the thread uses, so both sides
    // contend for one host file.
    auto created = fs_->Create("C:\\RA\\MSGBASE\\MbUnLock.Now");
    if (!created.ok()) ++failures;
  }
  // Must come before the join, or the thread would loop forever.
  done = true;
  other_node.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(HostFileSystemTest, ReplacePutsTheNewFileUnderTheOldHostNameWithItsMode) {
  ::chmod(tree_.Path("RA/MsgBase/users.bbs").c_str(), 0640);
  // Mode 0600 differs from the target's 0640, so the check below can tell which file the mode was
  // taken from.
  tree_.WriteFile("RA/MsgBase/USERS.TLK", "new users", 0600);
  ASSERT_EQ(fs_->Replace("C:\\RA\\MSGBASE\\users.tlk", "C:\\RA\\MSGBASE\\USERS.BBS"),
            DosError::kNone);
  EXPECT_EQ(tree_.ReadFile("RA/MsgBase/users.bbs"), "new users");
  EXPECT_FALSE(tree_.Exists("RA/MsgBase/USERS.TLK"));
  EXPECT_FALSE(tree_.Exists("RA/MsgBase/USERS.BBS"));
  EXPECT_EQ(tree_.Mode("RA/MsgBase/users.bbs"), 0640u);

  // A target that does not exist yet gets its name in upper case.
  tree_.WriteFile("RA/a.tmp", "a");
  EXPECT_EQ(fs_->Replace("a.tmp", "fresh.dat"), DosError::kNone);
  EXPECT_EQ(tree_.ReadFile("RA/FRESH.DAT"), "a");
}

// Renaming straight onto the link's name would put a plain file in the link's place and leave
// Etc/tally.cfg with the old settings.
TEST_F(HostFileSystemTest, ReplaceThroughASymbolicLinkKeepsTheLink) {
  tree_.MakeDirectory("Etc");
  tree_.WriteFile("Etc/tally.cfg", "old settings", 0640);
  ASSERT_EQ(::symlink(tree_.Path("Etc/tally.cfg").c_str(), tree_.Path("RA/config.tlk").c_str()),
            0);
  tree_.WriteFile("RA/CONFIG.TL$", "new settings");
  ASSERT_EQ(fs_->Replace("C:\\RA\\config.tl$", "C:\\RA\\config.tlk"), DosError::kNone);
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and report the plain file behind it.
  ASSERT_EQ(::lstat(tree_.Path("RA/config.tlk").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(tree_.ReadFile("Etc/tally.cfg"), "new settings");
  EXPECT_EQ(tree_.Mode("Etc/tally.cfg"), 0640u);
  EXPECT_FALSE(tree_.Exists("RA/CONFIG.TL$"));
}

TEST_F(HostFileSystemTest, ReplaceRefusesWithoutTouchingEitherFile) {
  tree_.WriteFile("RA/b.tmp", "b");
  EXPECT_EQ(fs_->Replace("missing.tmp", "CONFIG.RA"), DosError::kFileNotFound);
  EXPECT_EQ(fs_->Replace("b.tmp", "READONLY.DAT"), DosError::kAccessDenied);
  EXPECT_EQ(fs_->Replace("b.tmp", "MSGBASE"), DosError::kAccessDenied);
  EXPECT_EQ(fs_->Replace("b.tmp", "C:\\NOWHERE\\X"), DosError::kPathNotFound);
  // Three of the refused calls named b.tmp as their source, and it must have survived them all.
  EXPECT_EQ(tree_.ReadFile("RA/b.tmp"), "b");
  EXPECT_EQ(tree_.ReadFile("RA/ReadOnly.Dat"), "keep");
}

// Deleting the target and then renaming would leave a moment without the name; the watcher keeps
// opening it to catch such a gap.
TEST_F(HostFileSystemTest, ReplaceNeverLeavesTheOldNameMissing) {
  const std::string target = tree_.Path("RA/MsgBase/users.bbs");
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::atomic<int> looks{0};
  std::thread watcher([&] {
    while (!done.load()) {
      int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        ++missing;
      } else {
        ::close(fd);
      }
      ++looks;
    }
  });
  for (int round = 0; round < 200; ++round) {
    // Written anew in each round, since a successful Replace takes the source name away.
    tree_.WriteFile("RA/MsgBase/USERS.TLK", "round " + std::to_string(round));
    ASSERT_EQ(fs_->Replace("C:\\RA\\MSGBASE\\USERS.TLK", "C:\\RA\\MSGBASE\\USERS.BBS"),
              DosError::kNone);
  }
  done.store(true);
  watcher.join();
  EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
  // Rounds run from 0 to 199, so this text shows that the last replacement arrived.
  EXPECT_EQ(tree_.ReadFile("RA/MsgBase/users.bbs"), "round 199");
}

TEST_F(HostFileSystemTest, RenameWithoutReplacingGivesANewNameAndNeverTakesAnExistingOne) {
  tree_.MakeDirectory("NET");
  tree_.WriteFile("NET/tlkpmail.tmp", "whole message");
  tree_.WriteFile("NET/2.msg", "tosser's message");
  tree_.WriteFile("NET/other.tmp", "other");

  // A name taken in another letter case is taken: nothing moves.
  EXPECT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\TLKPMAIL.TMP", "C:\\NET\\2.MSG"),
            DosError::kFileExists);
  EXPECT_EQ(tree_.ReadFile("NET/2.msg"), "tosser's message");
  EXPECT_EQ(tree_.ReadFile("NET/tlkpmail.tmp"), "whole message");

  EXPECT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\TLKPMAIL.TMP", "C:\\NET\\3.MSG"),
            DosError::kNone);
  EXPECT_EQ(tree_.ReadFile("NET/3.MSG"), "whole message") << "a new name is made upper case";
  EXPECT_FALSE(tree_.Exists("NET/tlkpmail.tmp"));

  EXPECT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\GONE.TMP", "C:\\NET\\4.MSG"),
            DosError::kFileNotFound);
  EXPECT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\OTHER.TMP", "C:\\NOWHERE\\4.MSG"),
            DosError::kPathNotFound);
  EXPECT_EQ(tree_.ReadFile("NET/other.tmp"), "other");
}

// Two writers that race for the same new name: exactly one gets it, and the
// file under it is always one of theirs, whole.
TEST_F(HostFileSystemTest, RenameWithoutReplacingLetsOnlyOneOfTwoRacersTakeAName) {
  tree_.MakeDirectory("NET");
  for (int round = 0; round < 50; ++round) {
    tree_.WriteFile("NET/A.TMP", "from a");
    tree_.WriteFile("NET/B.TMP", "from b");
    std::atomic<int> winners{0};
    auto race = [&](const char* from) {
      auto fs = MakeFileSystem("C=" + tree_.root());
      if (fs->RenameWithoutReplacing(from, "C:\\NET\\7.MSG") == DosError::kNone) ++winners;
    };
    std::thread a(race, "C:\\NET\\A.TMP");
    std::thread b(race, "C:\\NET\\B.TMP");
    a.join();
    b.join();
    EXPECT_EQ(winners.load(), 1);
    std::string taken = tree_.ReadFile("NET/7.MSG");
    EXPECT_TRUE(taken == "from a" || taken == "from b") << taken;
    ::unlink(tree_.Path("NET/7.MSG").c_str());
  }
}

// Lists a directory with no file descriptor left; ends with 0 when the
// listing gives kTooManyOpenFiles instead of an empty list.
[[noreturn]] void FindFilesWithoutADescriptorLeft(FileSystem& fs) {
  int lowest_free = ::dup(0);
  ::close(lowest_free);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  auto found = fs.FindFiles("C:\\RA\\MsgBase\\*.*", 0);
  std::_Exit(found.error == DosError::kTooManyOpenFiles ? 0 : 1);
}

TEST_F(HostFileSystemTest, ADirectoryThatCannotBeReadIsNoEmptyList) {
  EXPECT_EXIT(FindFilesWithoutADescriptorLeft(*fs_), ::testing::ExitedWithCode(0), "");
}

// Read-only comes from a mode without write permission, hidden from a leading dot, and a directory
// carries no archive bit.
TEST_F(HostFileSystemTest, AttributesFollowTheHostModeAndName) {
  tree_.WriteFile("RA/.hidden", "h");
  struct Case {
    const char* name;
    DosResult<uint8_t> expected;
  };
  const Case cases[] = {
      {"CONFIG.RA", uint8_t{kAttrArchive}},
      {"READONLY.DAT", uint8_t{kAttrArchive | kAttrReadOnly}},
      {"MSGBASE", uint8_t{kAttrDirectory}},
      {".HIDDEN", uint8_t{kAttrArchive | kAttrHidden}},
      {"MISSING.DAT", DosError::kFileNotFound},
      {"C:\\NOWHERE\\X", DosError::kPathNotFound},
  };
  for (const Case& c : cases) {
    auto attributes = fs_->GetAttributes(c.name);
    EXPECT_EQ(attributes.error, c.expected.error) << c.name;
    EXPECT_EQ(attributes.value, c.expected.value) << c.name;
  }
}

// Plain files are found whatever the mask; hidden files and directories join only when their bit
// is set. The pipe and the dangling link must stay out of every list.
TEST_F(HostFileSystemTest, FindFilesMatchesDosPatternsAndLeavesOutSpecialEntries) {
  tree_.MakeDirectory("NET");
  tree_.WriteFile("NET/2.msg", "22");
  tree_.WriteFile("NET/10.MSG", "1010");
  tree_.WriteFile("NET/1.MSG", "1");
  tree_.WriteFile("NET/ro.msg", "r", 0444);
  tree_.WriteFile("NET/.5.msg", "hidden");
  tree_.WriteFile("NET/note.txt", "n");
  tree_.MakeDirectory("NET/SUB.MSG");
  ASSERT_EQ(::mkfifo(tree_.Path("NET/PIPE.MSG").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", tree_.Path("NET/LINK.MSG").c_str()), 0);

  auto names = [&](std::string_view pattern, uint8_t mask) {
    std::vector<std::string> found;
    auto result = fs_->FindFiles(pattern, mask);
    EXPECT_TRUE(result.ok()) << pattern;
    for (const FoundFile& file : result.value) found.push_back(file.name);
    return found;
  };
  using Names = std::vector<std::string>;
  // Names come in byte order of their host spelling: "1.MSG" precedes "10.MSG" because "." sorts
  // before "0", and upper case goes before lower.
  EXPECT_EQ(names("C:\\NET\\*.MSG", 0), (Names{"1.MSG", "10.MSG", "2.msg", "ro.msg"}));
  EXPECT_EQ(names("c:/net/*.msg", kAttrHidden),
            (Names{".5.msg", "1.MSG", "10.MSG", "2.msg", "ro.msg"}));
  EXPECT_EQ(names("C:\\NET\\*.MSG", kAttrDirectory),
            (Names{"1.MSG", "10.MSG", "2.msg", "SUB.MSG", "ro.msg"}));
  // "?" stands for one character, so 10.MSG and ro.msg drop out.
  EXPECT_EQ(names("C:\\NET\\?.MSG", 0), (Names{"1.MSG", "2.msg"}));
  EXPECT_EQ(names("C:\\NET\\*.*", 0), (Names{"1.MSG", "10.MSG", "2.msg", "note.txt", "ro.msg"}));
  EXPECT_EQ(names("C:\\NOWHERE\\*.*", 0), Names{});  // a missing directory: nothing found

  auto found = fs_->FindFiles("C:\\NET\\1*.MSG", kAttrDirectory);
  // Asserted first, because the lines below index into the list.
  ASSERT_EQ(found.value.size(), 2u);
  EXPECT_EQ(found.value[1].name, "10.MSG");
  EXPECT_EQ(found.value[1].size, 4u);
  EXPECT_EQ(found.value[1].attributes, kAttrArchive);
  auto read_only = fs_->FindFiles("C:\\NET\\RO.MSG", 0);
  ASSERT_EQ(read_only.value.size(), 1u);
  EXPECT_EQ(read_only.value[0].attributes, kAttrArchive | kAttrReadOnly);
  auto directory = fs_->FindFiles("C:\\NET\\SUB.MSG", kAttrDirectory);
  ASSERT_EQ(directory.value.size(), 1u);
  EXPECT_EQ(directory.value[0].attributes, kAttrDirectory);

  // An unmapped drive is an error, unlike the missing directory above, which gives an empty list.
  EXPECT_EQ(fs_->FindFiles("Q:\\*.*", 0).error, DosError::kPathNotFound);
}

TEST_F(HostFileSystemTest, FreeSpaceIsWhatTheFileSystemGivesThisProgram) {
  auto free = fs_->FreeSpace("C:\\RA\\MSGBASE\\");
  ASSERT_TRUE(free.ok());
  struct statvfs info {};
  ASSERT_EQ(::statvfs(tree_.Path("RA/MsgBase").c_str(), &info), 0);
  // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it counts in. The
  // cast comes first so that the product is formed in 64 bits.
  const uint64_t host = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  // Other programs write to the same disk meanwhile.
  EXPECT_NEAR(static_cast<double>(free.value), static_cast<double>(host), 64.0 * 1024 * 1024);
  EXPECT_GT(free.value, 0u);
  EXPECT_TRUE(fs_->FreeSpace("").ok());
  EXPECT_EQ(fs_->FreeSpace("C:\\NOWHERE\\").error, DosError::kPathNotFound);
  // A path that names a file counts as a missing directory. The unmapped drive gives kInvalidDrive
  // here, where Open and FindFiles give kPathNotFound.
  EXPECT_EQ(fs_->FreeSpace("C:\\RA\\CONFIG.RA").error, DosError::kPathNotFound);
  EXPECT_EQ(fs_->FreeSpace("Q:\\").error, DosError::kInvalidDrive);
}

// Z: answers with its root although the fixture's drive string does not list it, and the drive
// letter may be in lower case.
TEST_F(HostFileSystemTest, CurrentDriveAndDirectoryComeFromTheWorkingDirectory) {
  EXPECT_EQ(fs_->CurrentDrive(), 'C');
  EXPECT_EQ(fs_->CurrentDirectory('C').value, "\\RA\\");
  EXPECT_EQ(fs_->CurrentDirectory('z').value, "\\");
  EXPECT_EQ(fs_->CurrentDirectory('Q').error, DosError::kInvalidDrive);
}

// Parts that exist take their spelling from the disk; a missing last part is put in upper case,
// and a missing parent is an error.
TEST_F(HostFileSystemTest, HostPathKeepsTheDiskNamesAndUpperCasesNewOnes) {
  EXPECT_EQ(fs_->HostPath("c:\\ra\\msgbase\\USERS.BBS").value, tree_.Path("RA/MsgBase/users.bbs"));
  EXPECT_EQ(fs_->HostPath("msgbase\\new.dat").value, tree_.Path("RA/MsgBase/NEW.DAT"));
  EXPECT_EQ(fs_->HostPath("C:\\NOWHERE\\X").error, DosError::kPathNotFound);
}

TEST_F(HostFileSystemTest, CreateUniqueMakesANewHexNamedFileInTheDirectory) {
  std::string first;
  std::string second;
  // The directory may be given with or without its closing backslash; both forms yield the same
  // kind of name.
  auto a = fs_->CreateUnique("C:\\RA\\MSGBASE\\", &first);
  auto b = fs_->CreateUnique("C:\\RA\\MSGBASE", &second);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    // The directory with its backslash is 14 characters long, so a full name has 22: the prefix
    // and 8 hex digits.
    ASSERT_EQ(name.size(), std::string("C:\\RA\\MSGBASE\\").size() + 8) << name;
    EXPECT_EQ(name.substr(0, 14), "C:\\RA\\MSGBASE\\");
    EXPECT_EQ(name.substr(14).find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    EXPECT_TRUE(tree_.Exists("RA/MsgBase/" + name.substr(14))) << name;
  }
  EXPECT_EQ(a.value->DosName(), first);
  EXPECT_EQ(fs_->CreateUnique("C:\\NOWHERE\\", &first).error, DosError::kPathNotFound);
}

TEST_F(HostFileSystemTest, MakeDirectoryCreatesUpperCaseAndAcceptsAnExistingOne) {
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\RA\\backup"), DosError::kNone);
  EXPECT_TRUE(tree_.Exists("RA/BACKUP"));
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\RA\\MSGBASE"), DosError::kNone);
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\RA\\CONFIG.RA"), DosError::kAccessDenied);
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\NOWHERE\\SUB"), DosError::kPathNotFound);

  // A name the sysop typed keeps its spelling; only its parent is looked up the DOS way.
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\ra\\Demo\\", NewDirectoryName::kAsWritten),
            DosError::kNone);
  EXPECT_TRUE(tree_.Exists("RA/Demo"));
  EXPECT_FALSE(tree_.Exists("RA/DEMO"));
  // The written spelling counts only for a new directory: DEMO matches the Demo already there, so
  // nothing is made.
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\RA\\DEMO", NewDirectoryName::kAsWritten), DosError::kNone);
  EXPECT_FALSE(tree_.Exists("RA/DEMO"));
  EXPECT_EQ(MakeDirectory(*fs_, "C:\\NOWHERE\\Sub", NewDirectoryName::kAsWritten),
            DosError::kPathNotFound);
}

// Every way a name comes into being (create, create-new, a replace onto a
// new name, a unique name, a directory) takes the chosen case; a name the
// disk holds keeps its spelling in either case, and no second file of another
// case appears beside it.
TEST_F(HostFileSystemTest, NewNamesTakeTheChosenCaseAndExistingNamesKeepTheirs) {
  struct Case {
    NewNameCase new_names;
    const char* work;  // a directory of its own for each case
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {NewNameCase::kUpper, "Up",
       {"MBUNLOCK.NOW", "MSGINFO.BBS", "NETMAIL", "Old.Txt", "USERS.WED"}},
      {NewNameCase::kLower, "Low",
       {"Old.Txt", "mbunlock.now", "msginfo.bbs", "netmail", "users.wed"}},
  };
  for (const Case& c : cases) {
    tree_.MakeDirectory(c.work);
    tree_.WriteFile(std::string(c.work) + "/Old.Txt", "kept");
    auto fs = MakeFileSystem("C=" + tree_.root(), c.new_names);
    const std::string dir = std::string("C:\\") + c.work + "\\";
    ASSERT_TRUE(fs->Create(dir + "MsgInfo.Bbs").ok()) << c.work;
    ASSERT_TRUE(fs->CreateNew(dir + "MbUnLock.Now").ok()) << c.work;
    ASSERT_TRUE(fs->Create(dir + "OLD.TXT").ok()) << c.work;  // the disk's name stays
    ASSERT_TRUE(fs->Create(dir + "copy.tmp").ok()) << c.work;
    ASSERT_EQ(fs->Replace(dir + "copy.tmp", dir + "users.wed"), DosError::kNone) << c.work;
    EXPECT_EQ(MakeDirectory(*fs, dir + "NetMail"), DosError::kNone) << c.work;
    std::string unique;
    ASSERT_TRUE(fs->CreateUnique(dir, &unique).ok()) << c.work;
    const std::string digits = unique.substr(dir.size());
    std::vector<std::string> names = Names(c.work);
    std::erase(names, NewHostName(digits, c.new_names));  // its digits vary, its case must not
    EXPECT_EQ(names, c.expected) << c.work << " unique " << digits;
    EXPECT_EQ(tree_.ReadFile(std::string(c.work) + "/Old.Txt"), "") << c.work;
  }
}

// Writes 6000 bytes under a 4096-byte file-size limit; ends with 0 when the
// write comes back short and the next one writes nothing.
[[noreturn]] void WriteBeyondTheSizeLimit(FileSystem& fs) {
  // Needed before the writes: going past the limit raises SIGXFSZ, whose default action kills the
  // process before it can report an exit code.
  InstallSignalHandlers();
  struct rlimit limit {};
  // The hard limit goes down too, and an ordinary process cannot raise it again, so this belongs
  // in a child process.
  limit.rlim_cur = limit.rlim_max = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto file = fs.Create("C:\\RA\\BIG.DAT");
  std::string block(6000, 'x');
  auto first = file.value->Write(Bytes(block));
  auto second = file.value->Write(Bytes("more"));
  // Of 6000 bytes 4096 fit and 1904 do not. The second write starts at the limit and may report
  // either an error or zero bytes.
  const bool short_write = first.ok() && first.value == 4096 && (!second.ok() || second.value == 0);
  std::_Exit(short_write ? 0 : 1);
}

// A file-size limit must show as a short write, not kill the program, so
// that the disk-full path is taken.
TEST_F(HostFileSystemTest, AFileSizeLimitIsAShortWrite) {
  // The child takes the limit and the handlers with it when it ends; death by a signal would not
  // count as exit code 0.
  EXPECT_EXIT(WriteBeyondTheSizeLimit(*fs_), ::testing::ExitedWithCode(0), "");
}

TEST_F(HostFileSystemTest, ExplainOnHostNamesWhatIsMissingOrWhatKeepsTheProcessOut) {
  tree_.WriteFile("RA/Locked.Dat", "secret", 0000);
  const std::string root = tree_.root();
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* name;
    DosError error;
    std::string host_path;
    std::string drive;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"C:\\RA\\nothere.ra", DosError::kFileNotFound, root + "/RA/NOTHERE.RA",
       "drive C: = " + root, "no file nothere.ra in " + root + "/RA"},
      {"C:\\NOWHERE\\SUB\\config.ra", DosError::kPathNotFound, root + "/NOWHERE/SUB/config.ra",
       "drive C: = " + root, "no directory NOWHERE in " + root},
      {"C:\\ra\\msgbase\\GONE\\x", DosError::kPathNotFound, root + "/RA/MsgBase/GONE/x",
       "drive C: = " + root, "no directory GONE in " + root + "/RA/MsgBase"},
      {"C:\\RA\\Config.Ra\\x", DosError::kPathNotFound, root + "/RA/Config.Ra/x",
       "drive C: = " + root, root + "/RA/Config.Ra is not a directory"},
      {"Q:\\RA\\config.ra", DosError::kPathNotFound, "", "",
       "drive Q: is not mapped (mapped: C: = " + root + ", M: = " + root +
           "/missing, Z: = /; see TALLYKEEPER_DRIVES)"},
      {"readonly.dat", DosError::kAccessDenied, root + "/RA/ReadOnly.Dat", "drive C: = " + root,
       "read-only (mode 0444)"},
      {"config.ra", DosError::kTooManyOpenFiles, root + "/RA/Config.Ra", "drive C: = " + root,
       "DOS error 4, too many open files"},
      {"C:\\RA\\MsgBase", DosError::kAccessDenied, root + "/RA/MsgBase", "drive C: = " + root,
       "it is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostView view = fs_->ExplainOnHost(c.name, c.error);
    EXPECT_EQ(view.host_path, c.host_path);
    EXPECT_EQ(view.drive, c.drive);
    EXPECT_EQ(view.reason, c.reason);
  }
  // Only a process without root's override is kept out of a mode-0 file.
  if (!root_user) {
    EXPECT_EQ(fs_->ExplainOnHost("locked.dat", DosError::kAccessDenied).reason,
              "not readable for uid " + std::to_string(::geteuid()) + " (owner uid " +
                  std::to_string(::geteuid()) + ", mode 0000)");
  }
  // A new name refused is its directory's doing, not a missing file (root
  // writes anywhere: the host has no more to say then).
  tree_.MakeDirectory("RA/Shut");
  ASSERT_EQ(::chmod(tree_.Path("RA/Shut").c_str(), 0555), 0);
  EXPECT_EQ(fs_->ExplainOnHost("C:\\RA\\Shut\\users.tlk", DosError::kAccessDenied).reason,
            root_user ? "DOS error 5, access denied"
                      : "its directory " + root + "/RA/Shut is read-only for uid " +
                            std::to_string(::geteuid()));
  EXPECT_EQ(DescribeOnHost(*fs_, "C:\\RA\\nothere.ra", DosError::kFileNotFound),
            "C:\\RA\\nothere.ra -> " + root + "/RA/NOTHERE.RA (drive C: = " + root +
                "): no file nothere.ra in " + root + "/RA");
}

// A DOS name that stands for two host files is refused by every service
// and leaves both files as they were; the host's explanation names both.
TEST_F(HostFileSystemTest, EveryServiceRefusesANameThatMatchesTwoHostFiles) {
  tree_.WriteFile("RA/MsgBase/USERS.BBS", "sixteen users");
  tree_.WriteFile("RA/MsgBase/new.dat", "new");
  const char* twin = "C:\\RA\\MSGBASE\\users.bbs";
  const std::vector<std::pair<const char*, DosError>> cases = {
      {"open", fs_->Open(twin, OpenAccess::kRead).error},
      {"create", fs_->Create(twin).error},
      {"create new", fs_->CreateNew(twin).error},
      {"delete", fs_->Delete(twin)},
      {"replace it", fs_->Replace("C:\\RA\\MSGBASE\\NEW.DAT", twin)},
      {"replace with it", fs_->Replace(twin, "C:\\RA\\MSGBASE\\NEW.DAT")},
      {"rename it", fs_->RenameWithoutReplacing(twin, "C:\\RA\\MSGBASE\\OTHER.BBS")},
      {"attributes", fs_->GetAttributes(twin).error},
      {"host path", fs_->HostPath(twin).error},
  };
  for (const auto& [what, error] : cases) EXPECT_EQ(error, DosError::kAmbiguousName) << what;
  EXPECT_EQ(tree_.ReadFile("RA/MsgBase/USERS.BBS"), "sixteen users");
  EXPECT_EQ(tree_.ReadFile("RA/MsgBase/users.bbs"), "old users");
  EXPECT_EQ(tree_.ReadFile("RA/MsgBase/new.dat"), "new");

  // Twin directories: a search in them is refused, not found empty.
  tree_.MakeDirectory("RA/msgbase");
  EXPECT_EQ(fs_->FindFiles("C:\\RA\\MSGBASE\\*.BBS", 0).error, DosError::kAmbiguousName);

  EXPECT_EQ(DescribeOnHost(*fs_, twin, DosError::kAmbiguousName),
            std::string(twin) + " (drive C: = " + tree_.root() +
                "): the name matches 2 host files that differ only in letter case: " +
                tree_.Path("RA/MsgBase") + ", " + tree_.Path("RA/msgbase") +
                "; keep one of them");
}

// A log line and a doctor line name a file from the one answer of the host:
// the arrow form keeps the DOS name as given, the column form takes the
// disk's spelling; a name the host gives no single path is the name alone
// in both, with no arrow or brackets that would point nowhere.
TEST_F(HostFileSystemTest, TheLogAndColumnFormsOfANameComeFromOneLookUp) {
  const char* name = "C:\\RA\\MSGBASE\\USERS.BBS";
  const std::string host = tree_.Path("RA/MsgBase/users.bbs");
  const NameOnDisk found = LookUpOnDisk(*fs_, name);
  EXPECT_EQ(found.error, DosError::kNone);
  EXPECT_EQ(found.host_path, host);
  EXPECT_EQ(found.spelled, "C:\\RA\\MsgBase\\users.bbs");
  EXPECT_EQ(NameOnHost(*fs_, name), std::string(name) + " -> " + host);
  EXPECT_EQ(ArrowToHost(*fs_, name), " -> " + host);
  EXPECT_EQ(ShownWithHostPath(*fs_, name), "C:\\RA\\MsgBase\\users.bbs (" + host + ")");

  tree_.WriteFile("RA/MsgBase/USERS.BBS", "sixteen users");
  const NameOnDisk twin = LookUpOnDisk(*fs_, name);
  EXPECT_EQ(twin.error, DosError::kAmbiguousName);
  EXPECT_EQ(twin.spelled, name);
  EXPECT_EQ(NameOnHost(*fs_, name), name);
  EXPECT_EQ(ArrowToHost(*fs_, name), "");
  EXPECT_EQ(ShownWithHostPath(*fs_, name), name);
  EXPECT_EQ(ArrowToHost(*fs_, ""), "");
  // A host path that reads as the name itself says nothing more.
  EXPECT_EQ(NameOnHost("USERS.BBS", "USERS.BBS"), "USERS.BBS");
  EXPECT_EQ(NameOnHost("USERS.BBS", ""), "USERS.BBS");
}

}  // namespace
}  // namespace tk::platform

namespace tk::platform {
namespace {

// A DOS name is shown in the spelling the disk gives its components, as far
// as the host path names them; what the host path does not name stays.
TEST(ShownWithHostPathTest, TheDosNameTakesTheDisksSpellingOfEachComponent) {
  struct Case {
    const char* dos_name;
    const char* host_path;
    const char* spelled;
  };
  const Case cases[] = {
      {"C:\\RA\\MSGBASE\\MsgHdr.Bbs", "/srv/bbs/RA/MSGBASE/MSGHDR.BBS", "C:\\RA\\MSGBASE\\MSGHDR.BBS"},
      {"C:\\ra\\msgbase\\users.bbs", "/srv/bbs/RA/MsgBase/USERS.BBS", "C:\\RA\\MsgBase\\USERS.BBS"},
      {"config.tlk", "/srv/bbs/WORK/CONFIG.TLK", "CONFIG.TLK"},
      {"\\RA\\TXT\\Hello.1", "/srv/bbs/RA/TXT/HELLO.1", "\\RA\\TXT\\HELLO.1"},
      // A drive mapped onto a directory of another name keeps its DOS names.
      {"D:\\MAIL\\1.MSG", "/var/spool/fido/1.MSG", "D:\\MAIL\\1.MSG"},
      {"C:\\RA\\TALLY.LOG", "/srv/bbs/RA/LOGS/TALLY.LOG", "C:\\RA\\TALLY.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_name);
    EXPECT_EQ(SpelledOnDisk(c.dos_name, c.host_path), c.spelled);
    EXPECT_EQ(ShownWithHostPath(c.dos_name, c.host_path),
              std::string(c.spelled) + " (" + c.host_path + ")");
  }
  EXPECT_EQ(ShownWithHostPath("C:\\RA\\X", ""), "C:\\RA\\X");
}

TEST_F(HostFileSystemTest, MayCreateForeseesACreateWithoutMakingAnything) {
  tree_.MakeDirectory("RA/Shut");
  ASSERT_EQ(::chmod(tree_.Path("RA/Shut").c_str(), 0555), 0);
  const bool root_user = ::geteuid() == 0;
  const std::vector<std::pair<const char*, DosError>> cases = {
      {"C:\\RA\\CONFIG.RA", DosError::kNone},  // there already
      {"C:\\RA\\NEW.DAT", DosError::kNone},
      {"C:\\NOWHERE\\NEW.DAT", DosError::kPathNotFound},
      {"Q:\\NEW.DAT", DosError::kPathNotFound},
      // Root writes into a directory of mode 0555; anyone else is kept out.
      {"C:\\RA\\Shut\\NEW.DAT", root_user ? DosError::kNone : DosError::kAccessDenied},
  };
  for (const auto& [name, error] : cases) EXPECT_EQ(fs_->MayCreate(name), error) << name;
  EXPECT_FALSE(tree_.Exists("RA/NEW.DAT"));
}

// As root, what this program makes takes the owner and group of its
// directory and the read/write bits of the file named by SetNewFileOwner;
// what is there already keeps its own, and a hand-over never goes through a
// link.
TEST_F(HostFileSystemTest, NewFilesTakeTheirDirectorysOwnerAndOldOnesKeepTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  auto owner = [&](const std::string& relative) {
    struct stat info {};
    if (::lstat(tree_.Path(relative).c_str(), &info) != 0) return std::string("missing");
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
           std::to_string(info.st_mode & 0777);
  };
  ASSERT_EQ(::chown(tree_.Path("RA/MsgBase").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(tree_.Path("RA/MsgBase/users.bbs").c_str(), 65533, 65533), 0);
  ASSERT_EQ(::chmod(tree_.Path("RA/MsgBase/users.bbs").c_str(), 0660), 0);
  tree_.WriteFile("RA/MsgBase/OLD.DAT", "root's", 0644);
  tree_.WriteFile("RA/Elsewhere.Dat", "root's", 0644);
  ASSERT_EQ(::symlink(tree_.Path("RA/Elsewhere.Dat").c_str(), tree_.Path("RA/MsgBase/LINK.ZIP").c_str()), 0);
  ASSERT_EQ(fs_->SetNewFileOwner("C:\\RA\\MSGBASE\\USERS.BBS"), DosError::kNone);

  ASSERT_TRUE(fs_->Create("C:\\RA\\MSGBASE\\NEW.DAT").ok());
  ASSERT_TRUE(fs_->CreateNew("C:\\RA\\MSGBASE\\FRESH.DAT").ok());
  std::string unique;
  ASSERT_TRUE(fs_->CreateUnique("C:\\RA\\MSGBASE\\", &unique).ok());
  ASSERT_TRUE(fs_->Create("C:\\RA\\MSGBASE\\OLD.DAT").ok());
  EXPECT_EQ(owner("RA/MsgBase/NEW.DAT"), "65534:65534 " + std::to_string(0660));
  EXPECT_EQ(owner("RA/MsgBase/FRESH.DAT"), "65534:65534 " + std::to_string(0660));
  EXPECT_EQ(owner("RA/MsgBase/" + unique.substr(unique.rfind('\\') + 1)),
            "65534:65534 " + std::to_string(0660));
  EXPECT_EQ(owner("RA/MsgBase/OLD.DAT"), "0:0 " + std::to_string(0644));

  // A file another program made is handed over; a link is not followed.
  tree_.WriteFile("RA/MsgBase/U_BACKUP.ZIP", "archive", 0644);
  EXPECT_EQ(fs_->HandOver("C:\\RA\\MSGBASE\\U_BACKUP.ZIP"), DosError::kNone);
  EXPECT_EQ(owner("RA/MsgBase/U_BACKUP.ZIP"), "65534:65534 " + std::to_string(0660));
  EXPECT_NE(fs_->HandOver("C:\\RA\\MSGBASE\\LINK.ZIP"), DosError::kNone);
  EXPECT_EQ(owner("RA/Elsewhere.Dat"), "0:0 " + std::to_string(0644));

  auto ownership = fs_->OwnershipOf("C:\\RA\\MSGBASE\\USERS.BBS");
  ASSERT_TRUE(ownership.ok());
  EXPECT_EQ(ownership.value.owner_uid, 65533u);
  EXPECT_EQ(ownership.value.process_uid, 0u);
  EXPECT_TRUE(ownership.value.gives_away);
}

// Run as root on the BBS's tree, a link the BBS's account made is followed
// only to a file of its own (or to a new file in a directory of its own):
// never into a file of root's that the account could not write itself.
TEST_F(HostFileSystemTest, AsRootALinkIsFollowedOnlyWhereItsOwnerCouldGoItself) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kBbs = 65534;
  tree_.MakeDirectory("Root");
  tree_.WriteFile("Root/Secret.Dat", "root's", 0600);
  tree_.WriteFile("Root/Shared.Dat", "root's, linked by root", 0600);
  tree_.MakeDirectory("Bbs");
  ASSERT_EQ(::chown(tree_.Path("Bbs").c_str(), kBbs, kBbs), 0);
  tree_.WriteFile("Bbs/Log.Txt", "bbs's", 0644);
  ASSERT_EQ(::chown(tree_.Path("Bbs/Log.Txt").c_str(), kBbs, kBbs), 0);
  struct Case {
    const char* link;
    const char* target;
    uid_t owner;
    bool followed;
  };
  const Case cases[] = {
      {"RA/MsgBase/TOROOT.LOG", "Root/Secret.Dat", kBbs, false},
      {"RA/MsgBase/TOBBS.LOG", "Bbs/Log.Txt", kBbs, true},
      {"RA/MsgBase/BYROOT.LOG", "Root/Shared.Dat", 0, true},
      {"RA/MsgBase/NEWROOT.LOG", "Root/New.Dat", kBbs, false},
      {"RA/MsgBase/NEWBBS.LOG", "Bbs/New.Txt", kBbs, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(::symlink(tree_.Path(c.target).c_str(), tree_.Path(c.link).c_str()), 0);
    ASSERT_EQ(::lchown(tree_.Path(c.link).c_str(), c.owner, c.owner), 0);
    std::string name = std::string("C:\\RA\\MSGBASE\\") + (std::strrchr(c.link, '/') + 1);
    auto opened = fs_->Create(name);
    EXPECT_EQ(opened.ok(), c.followed);
    if (!c.followed) {
      EXPECT_EQ(opened.error, DosError::kAccessDenied);
    }
  }
  EXPECT_EQ(tree_.ReadFile("Root/Secret.Dat"), "root's");
  EXPECT_FALSE(tree_.Exists("Root/New.Dat"));
  EXPECT_TRUE(tree_.Exists("Bbs/New.Txt"));
}

}  // namespace
}  // namespace tk::platform
