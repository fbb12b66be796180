#include "preview/overlay_file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "support/fake_file_system.h"
#include "support/fault_injecting_file_system.h"
#include "support/host_temp_directory.h"

namespace tk::preview {
namespace {

using namespace platform;

using testing::FakeFileSystem;

// Scratch bytes in memory, so the tests see every spilled page.
class MemoryScratch : public ScratchFile {
 public:
  explicit MemoryScratch(std::string* bytes) : bytes_(*bytes) {}
  DosError WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), '\0');
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return DosError::kNone;
  }
  DosError ReadAt(uint64_t offset, std::span<uint8_t> into) override {
    for (size_t i = 0; i < into.size(); ++i)
      into[i] = offset + i < bytes_.size() ? static_cast<uint8_t>(bytes_[offset + i]) : 0;
    return DosError::kNone;
  }

 private:
  std::string& bytes_;
};

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string ReadAll(FileSystem& fs, std::string_view name) {
  auto file = fs.Open(name, OpenAccess::kRead);
  if (!file.ok()) return "<error " + std::to_string(DosErrorNumber(file.error)) + ">";
  std::string bytes(file.value->Size().value, '\0');
  auto got = file.value->Read({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
  bytes.resize(got.value);
  return bytes;
}

void WriteAt(File& file, uint64_t offset, std::string_view text) {
  ASSERT_EQ(file.Seek(offset), DosError::kNone);
  auto put = file.Write(Bytes(text));
  ASSERT_TRUE(put.ok());
  ASSERT_EQ(put.value, text.size());
}

std::vector<std::string> Names(const std::vector<FoundFile>& found) {
  std::vector<std::string> names;
  for (const auto& entry : found) names.push_back(entry.name + ":" + std::to_string(entry.size));
  return names;
}

class OverlayFileSystemTest : public ::testing::Test {
 protected:
  OverlayFileSystemTest() {
    disk_.AddFile("C:\\RA\\users.bbs", "old users");
    disk_.AddFile("C:\\RA\\CONFIG.RA", "config");
    disk_.AddFile("C:\\RA\\LOCKED.BBS", "read only", kAttrArchive | kAttrReadOnly);
    disk_.AddDirectory("C:\\NET");
    disk_.ClearJournal();
  }
  std::unique_ptr<OverlayFileSystem> MakeOverlay(size_t memory_pages) {
    return std::make_unique<OverlayFileSystem>(
        disk_,
        [this]() -> DosResult<std::unique_ptr<ScratchFile>> {
          ++scratch_files_made_;
          return std::unique_ptr<ScratchFile>(std::make_unique<MemoryScratch>(&scratch_));
        },
        memory_pages);
  }
  // Nothing but looking happened to the disk.
  void ExpectDiskOnlyRead() {
    for (const std::string& line : disk_.journal()) {
      for (const char* change : {"create", "delete", "replace", "truncate", "lock ", "unlock"})
        EXPECT_FALSE(line.starts_with(change)) << line;
    }
    EXPECT_EQ(disk_.Contents("C:\\RA\\USERS.BBS"), "old users");
    EXPECT_EQ(disk_.Contents("C:\\RA\\CONFIG.RA"), "config");
    EXPECT_EQ(disk_.List("C:\\RA").size(), 3u);
    EXPECT_TRUE(disk_.List("C:\\NET").empty());
  }

  FakeFileSystem disk_;
  std::string scratch_;
  int scratch_files_made_ = 0;
  std::unique_ptr<OverlayFileSystem> fs_ = MakeOverlay(OverlayFileSystem::kDefaultMemoryPages);
};

TEST_F(OverlayFileSystemTest, TheRunSeesItsChangesAndTheDiskKeepsItsFiles) {
  auto old_users = fs_->Open("C:\\RA\\USERS.BBS", OpenAccess::kRead);
  ASSERT_TRUE(old_users.ok());
  {
    auto made = fs_->Create("C:\\RA\\users.$$$");
    ASSERT_TRUE(made.ok());
    WriteAt(*made.value, 0, "new users");
  }
  ASSERT_EQ(fs_->Replace("C:\\RA\\USERS.$$$", "c:\\ra\\USERS.BBS"), DosError::kNone);
  auto log = fs_->Open("C:\\RA\\CONFIG.RA", OpenAccess::kReadWrite);
  ASSERT_TRUE(log.ok());
  WriteAt(*log.value, 6, "+more");
  ASSERT_EQ(fs_->Delete("C:\\RA\\CONFIG.RA"), DosError::kNone);
  {
    auto netmail = fs_->CreateNew("C:\\NET\\1.MSG");
    ASSERT_TRUE(netmail.ok());
    WriteAt(*netmail.value, 0, "netmail");
  }

  EXPECT_EQ(ReadAll(*fs_, "C:\\RA\\USERS.BBS"), "new users");
  EXPECT_EQ(fs_->Open("C:\\RA\\USERS.$$$", OpenAccess::kRead).error, DosError::kFileNotFound);
  EXPECT_EQ(fs_->GetAttributes("C:\\RA\\CONFIG.RA").error, DosError::kFileNotFound);
  EXPECT_EQ(fs_->Open("C:\\RA\\CONFIG.RA", OpenAccess::kRead).error, DosError::kFileNotFound);
  EXPECT_EQ(ReadAll(*fs_, "C:\\NET\\1.MSG"), "netmail");
  // An open handle goes on with the file it had, as on the host.
  ASSERT_EQ(log.value->Seek(0), DosError::kNone);
  std::string kept(11, '\0');
  EXPECT_EQ(log.value->Read({reinterpret_cast<uint8_t*>(kept.data()), kept.size()}).value, 11u);
  EXPECT_EQ(kept, "config+more");
  // Its name leads to no file any more, as USERS.BBS's old name leads to
  // the file put there.
  EXPECT_FALSE(log.value->LookAtName().value.still_this_file);
  EXPECT_FALSE(old_users.value->LookAtName().value.still_this_file);
  auto new_users = fs_->Open("C:\\RA\\USERS.BBS", OpenAccess::kRead);
  ASSERT_TRUE(new_users.ok());
  EXPECT_TRUE(new_users.value->LookAtName().value.still_this_file);
  EXPECT_EQ(new_users.value->LookAtName().value.size, 9u);

  // The listing is the run's view; the replaced file keeps the disk's name.
  auto listed = fs_->FindFiles("C:\\RA\\*.*", 0);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(Names(listed.value), (std::vector<std::string>{"LOCKED.BBS:9", "users.bbs:9"}));
  EXPECT_EQ(Names(fs_->FindFiles("C:\\NET\\*.MSG", 0).value),
            std::vector<std::string>{"1.MSG:7"});
  EXPECT_EQ(fs_->HostPath("C:\\NET\\1.msg").value, "/fake/C/NET/1.MSG");

  const auto changes = fs_->Changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].host_path, "/fake/C/NET/1.MSG");
  EXPECT_EQ(changes[0].kind, OverlayFileSystem::ChangeKind::kCreated);
  EXPECT_EQ(changes[1].host_path, "/fake/C/RA/CONFIG.RA");
  EXPECT_EQ(changes[1].kind, OverlayFileSystem::ChangeKind::kDeleted);
  EXPECT_EQ(changes[2].host_path, "/fake/C/RA/users.bbs");
  EXPECT_EQ(changes[2].kind, OverlayFileSystem::ChangeKind::kChanged);
  EXPECT_EQ(changes[2].size, 9u);
  ExpectDiskOnlyRead();
}

TEST_F(OverlayFileSystemTest, RefusalsAreTheOnesTheDiskWouldGive) {
  struct Case {
    const char* what;
    std::function<DosError()> call;
    DosError expected;
  };
  const std::vector<Case> cases = {
      {"open a missing file", [&] { return fs_->Open("C:\\RA\\NONE.BBS", OpenAccess::kRead).error; },
       DosError::kFileNotFound},
      {"open a directory", [&] { return fs_->Open("C:\\NET", OpenAccess::kRead).error; },
       DosError::kAccessDenied},
      {"write a read-only file",
       [&] { return fs_->Open("C:\\RA\\LOCKED.BBS", OpenAccess::kReadWrite).error; },
       DosError::kAccessDenied},
      {"create over a read-only file", [&] { return fs_->Create("C:\\RA\\LOCKED.BBS").error; },
       DosError::kAccessDenied},
      {"delete a read-only file", [&] { return fs_->Delete("C:\\RA\\LOCKED.BBS"); },
       DosError::kAccessDenied},
      {"replace a read-only file", [&] { return fs_->Replace("C:\\RA\\USERS.BBS", "C:\\RA\\LOCKED.BBS"); },
       DosError::kAccessDenied},
      {"create in a missing directory", [&] { return fs_->Create("C:\\GONE\\X.BBS").error; },
       DosError::kPathNotFound},
      {"create a file that exists", [&] { return fs_->CreateNew("C:\\RA\\users.bbs").error; },
       DosError::kFileExists},
      {"delete a missing file", [&] { return fs_->Delete("C:\\RA\\NONE.BBS"); },
       DosError::kFileNotFound},
      {"replace from a missing file", [&] { return fs_->Replace("C:\\RA\\NONE", "C:\\RA\\X"); },
       DosError::kFileNotFound},
      {"rename onto a name on the disk, in another case",
       [&] { return fs_->RenameWithoutReplacing("C:\\RA\\CONFIG.RA", "C:\\RA\\USERS.BBS"); },
       DosError::kFileExists},
      {"rename from a missing file",
       [&] { return fs_->RenameWithoutReplacing("C:\\RA\\NONE", "C:\\RA\\X"); },
       DosError::kFileNotFound},
      {"write through a handle opened for reading", [&] {
         auto file = fs_->Open("C:\\RA\\USERS.BBS", OpenAccess::kRead);
         return file.value->Write(Bytes("x")).error;
       },
       DosError::kAccessDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // A file deleted in the run is gone, then made again.
  ASSERT_EQ(fs_->Delete("C:\\RA\\USERS.BBS"), DosError::kNone);
  EXPECT_EQ(fs_->Delete("C:\\RA\\USERS.BBS"), DosError::kFileNotFound);
  EXPECT_EQ(fs_->Replace("C:\\RA\\USERS.BBS", "C:\\RA\\X"), DosError::kFileNotFound);
  ASSERT_TRUE(fs_->CreateNew("C:\\RA\\USERS.BBS").ok());
  EXPECT_EQ(ReadAll(*fs_, "C:\\RA\\USERS.BBS"), "");
  EXPECT_EQ(Names(fs_->FindFiles("C:\\RA\\U*", 0).value), std::vector<std::string>{"users.bbs:0"});
  ExpectDiskOnlyRead();
}

// Under a file-size limit of the host a write of the run comes up short
// where the disk's would, so a dry run meets the same full disk.
TEST(OverlayLimitTest, WritesPastTheHostsFileSizeLimitComeUpShort) {
  class LimitedDisk : public FakeFileSystem {
   public:
    std::optional<uint64_t> LargestFileSize() override { return 10; }
  } disk;
  disk.AddDirectory("C:\\RA");
  std::string scratch;
  OverlayFileSystem overlay(disk, [&]() -> DosResult<std::unique_ptr<ScratchFile>> {
    return std::unique_ptr<ScratchFile>(std::make_unique<MemoryScratch>(&scratch));
  });
  EXPECT_EQ(overlay.LargestFileSize(), 10u);
  auto file = overlay.Create("C:\\RA\\USERS.TLK");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value->Write(Bytes("12345678")).value, 8u);
  EXPECT_EQ(file.value->Write(Bytes("abcdef")).value, 2u);
  EXPECT_EQ(file.value->Write(Bytes("x")).value, 0u);
  EXPECT_EQ(ReadAll(overlay, "C:\\RA\\USERS.TLK"), "12345678ab");
}

// A post looks for base files that are not there yet, in more than one
// spelling, and lists their directory: the disk is asked once, and the
// answers still follow what the run does in between.
TEST_F(OverlayFileSystemTest, TheDiskIsAskedOnceAndTheAnswersFollowTheRun) {
  testing::FaultInjectingFileSystem counted(disk_, testing::Fault{}, true);
  OverlayFileSystem fs(counted, [] { return OpenHostScratchFile(); });
  auto ask = [&] {
    std::vector<std::string> answers;
    for (const char* name : {"C:\\RA\\MsgHdr.Bbs", "C:\\RA\\MSGHDR.BBS", "C:\\RA\\USERS.BBS"}) {
      auto attributes = fs.GetAttributes(name);
      answers.push_back(attributes.ok() ? std::to_string(attributes.value)
                                        : "error " + std::to_string(int(attributes.error)));
    }
    for (const std::string& entry : Names(fs.FindFiles("C:\\RA\\*.BBS", 0).value))
      answers.push_back(entry);
    return answers;
  };
  const std::vector<std::string> first = ask();
  EXPECT_EQ(first[0], "error " + std::to_string(int(DosError::kFileNotFound)));
  EXPECT_EQ(first[1], first[0]);
  const uint64_t calls = counted.calls();
  EXPECT_EQ(ask(), first);
  EXPECT_EQ(counted.calls(), calls) << "the second round asked the disk again";

  // The run creates the missing file and deletes one of the disk's: the
  // same questions now see both changes, still without asking the disk.
  {
    auto made = fs.Create("C:\\RA\\MsgHdr.Bbs");
    ASSERT_TRUE(made.ok());
    WriteAt(*made.value, 0, "header");
  }
  ASSERT_EQ(fs.Delete("C:\\RA\\LOCKED.BBS"), DosError::kAccessDenied);
  ASSERT_EQ(fs.Delete("C:\\RA\\USERS.BBS"), DosError::kNone);
  const uint64_t after_changes = counted.calls();
  const std::vector<std::string> now = ask();
  EXPECT_EQ(now[0], std::to_string(kAttrArchive));
  EXPECT_EQ(now[1], now[0]);
  EXPECT_EQ(now[2], "error " + std::to_string(int(DosError::kFileNotFound)));
  EXPECT_EQ(std::vector<std::string>(now.begin() + 3, now.end()),
            (std::vector<std::string>{"LOCKED.BBS:9", "MSGHDR.BBS:6"}));
  EXPECT_EQ(counted.calls(), after_changes);
  ExpectDiskOnlyRead();
}

TEST_F(OverlayFileSystemTest, ARenameWithoutReplacingTakesOnlyAFreeNameInTheRunsView) {
  {
    auto temporary = fs_->CreateNew("C:\\NET\\TLKPMAIL.TMP");
    ASSERT_TRUE(temporary.ok());
    WriteAt(*temporary.value, 0, "first");
  }
  ASSERT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\TLKPMAIL.TMP", "C:\\NET\\2.MSG"),
            DosError::kNone);
  {
    auto temporary = fs_->CreateNew("C:\\NET\\TLKPMAIL.TMP");
    ASSERT_TRUE(temporary.ok());
    WriteAt(*temporary.value, 0, "second");
  }
  EXPECT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\TLKPMAIL.TMP", "C:\\NET\\2.msg"),
            DosError::kFileExists);
  ASSERT_EQ(fs_->RenameWithoutReplacing("C:\\NET\\TLKPMAIL.TMP", "C:\\NET\\3.MSG"),
            DosError::kNone);

  EXPECT_EQ(ReadAll(*fs_, "C:\\NET\\2.MSG"), "first");
  EXPECT_EQ(ReadAll(*fs_, "C:\\NET\\3.MSG"), "second");
  EXPECT_EQ(Names(fs_->FindFiles("C:\\NET\\*.*", 0).value),
            (std::vector<std::string>{"2.MSG:5", "3.MSG:6"}));
  ExpectDiskOnlyRead();
}

TEST_F(OverlayFileSystemTest, LocksAreAskedAboutAndNeverTaken) {
  disk_.AddFile("C:\\MSG\\MSGINFO.BBS", std::string(512, 'i'));
  disk_.HoldLockElsewhere("C:\\MSG\\MSGINFO.BBS", 407, 1);
  auto base = fs_->Open("C:\\MSG\\MSGINFO.BBS", OpenAccess::kReadWrite);
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(base.value->LockRange(407, 1), DosError::kLockViolation);
  EXPECT_EQ(base.value->LockRange(407, 1), DosError::kLockViolation);
  EXPECT_EQ(base.value->LockRange(0, 100), DosError::kNone);
  EXPECT_EQ(base.value->UnlockRange(0, 100), DosError::kNone);
  ASSERT_EQ(fs_->lock_refusals().size(), 1u);
  EXPECT_EQ(fs_->lock_refusals()[0].dos_name, "C:\\MSG\\MSGINFO.BBS");
  EXPECT_EQ(fs_->lock_refusals()[0].offset, 407u);

  // A lock file made over one that another run holds meets that run's lock.
  disk_.AddFile("C:\\RA\\TALLY.LCK", "");
  disk_.HoldLockElsewhere("C:\\RA\\TALLY.LCK", 0, 1);
  auto lock_file = fs_->Create("C:\\RA\\TALLY.LCK");
  ASSERT_TRUE(lock_file.ok());
  EXPECT_EQ(lock_file.value->LockRange(0, 1), DosError::kLockViolation);
  disk_.ReleaseLockElsewhere("C:\\MSG\\MSGINFO.BBS");
  EXPECT_EQ(base.value->LockRange(407, 1), DosError::kNone);
  // A file that only the run made has no other holder.
  auto fresh = fs_->Create("C:\\RA\\NEW.LCK");
  EXPECT_EQ(fresh.value->LockRange(0, 1), DosError::kNone);
  disk_.FailLocksWith("C:\\MSG\\MSGINFO.BBS", DosError::kInvalidFormat);
  EXPECT_EQ(base.value->LockRange(407, 1), DosError::kInvalidFormat);
  for (const std::string& line : disk_.journal())
    EXPECT_FALSE(line.starts_with("lock ") || line.starts_with("unlock")) << line;
}

// The overlay against the fake disk itself as the model: the same random
// writes, seeks and cuts over several pages, with a memory budget of two
// pages so that most of them spill into the scratch file.
TEST_F(OverlayFileSystemTest, RandomEditsReadBackAsOnTheDisk) {
  auto overlay = MakeOverlay(2);
  constexpr uint64_t kPage = OverlayFileSystem::kPageSize;
  std::string original(static_cast<size_t>(kPage * 2 + 123), '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>('a' + i % 23);
  disk_.AddFile("C:\\RA\\BIG.DAT", original);
  FakeFileSystem model;
  model.AddFile("C:\\RA\\BIG.DAT", original);

  auto ours = overlay->Open("C:\\RA\\BIG.DAT", OpenAccess::kReadWrite);
  auto theirs = model.Open("C:\\RA\\BIG.DAT", OpenAccess::kReadWrite);
  ASSERT_TRUE(ours.ok() && theirs.ok());
  std::mt19937 random(1234);
  for (int step = 0; step < 300; ++step) {
    const uint64_t offset = random() % (kPage * 5);
    const int action = static_cast<int>(random() % 10);
    if (action == 0) {
      for (File* file : {ours.value.get(), theirs.value.get()}) {
        file->Seek(offset / 2);
        ASSERT_EQ(file->Truncate(), DosError::kNone);
      }
    } else {
      std::string text(random() % (kPage + 10), static_cast<char>('A' + step % 26));
      WriteAt(*ours.value, offset, text);
      WriteAt(*theirs.value, offset, text);
    }
    ASSERT_EQ(ours.value->Size().value, theirs.value->Size().value) << "step " << step;
  }
  EXPECT_EQ(ReadAll(*overlay, "C:\\RA\\BIG.DAT"), model.Contents("C:\\RA\\BIG.DAT"));
  EXPECT_EQ(disk_.Contents("C:\\RA\\BIG.DAT"), original);
  EXPECT_LE(overlay->memory_bytes(), 2 * kPage);
  EXPECT_GT(overlay->scratch_bytes(), 0u);
  EXPECT_EQ(scratch_files_made_, 1);

  // Pages come back when the file goes, and are used again.
  ours.value->Close();
  ASSERT_EQ(overlay->Delete("C:\\RA\\BIG.DAT"), DosError::kNone);
  EXPECT_EQ(overlay->memory_bytes() + overlay->scratch_bytes(), 0u);
  const size_t scratch_size = scratch_.size();
  for (int i = 0; i < 3; ++i) {
    auto again = overlay->Create("C:\\RA\\AGAIN.DAT");
    WriteAt(*again.value, 0, std::string(kPage * 3, 'z'));
  }
  EXPECT_EQ(scratch_.size(), scratch_size);
  EXPECT_EQ(ReadAll(*overlay, "C:\\RA\\AGAIN.DAT"), std::string(kPage * 3, 'z'));
}

TEST_F(OverlayFileSystemTest, CreateUniqueNamesAreFreeOnTheDiskAndHere) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::string name;
    auto made = fs_->CreateUnique("C:\\NET", &name);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(name.starts_with("C:\\NET\\")) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_EQ(fs_->FindFiles("C:\\NET\\*", 0).value.size(), 20u);
  EXPECT_EQ(fs_->CreateUnique("C:\\GONE\\", nullptr).error, DosError::kPathNotFound);
  ExpectDiskOnlyRead();
}

// Every entry under `root` with its size, mode and modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    DIR* directory = ::opendir((root + relative).c_str());
    if (directory == nullptr) continue;
    while (dirent* entry = ::readdir(directory)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = relative + "/" + name;
      struct stat info {};
      ::lstat((root + path).c_str(), &info);
      entries[path] = std::to_string(info.st_size) + " " + std::to_string(info.st_mode) + " " +
                      std::to_string(info.st_mtim.tv_sec) + "." +
                      std::to_string(info.st_mtim.tv_nsec);
      if (S_ISDIR(info.st_mode)) pending.push_back(path);
    }
    ::closedir(directory);
  }
  return entries;
}

// On the host: names found without regard to case keep their disk names,
// and the tree is the same afterwards down to the modification times.
TEST(OverlayOnHostTest, TheHostTreeStaysAsItWas) {
  testing::HostTempDirectory tree;
  tree.MakeDirectory("RA");
  tree.WriteFile("RA/users.bbs", "old users");
  tree.WriteFile("RA/Config.Ra", "config");
  DriveMapParse parse = DriveMap::Parse("C=" + tree.root());
  ASSERT_TRUE(parse.ok());
  parse.map.LocateWorkingDirectory(tree.Path("RA"));
  HostFileSystem host(parse.map);
  const auto before = Snapshot(tree.root());
  OverlayFileSystem fs(host, [] { return OpenHostScratchFile(); }, 1);
  {
    auto made = fs.Create("C:\\RA\\USERS.$$$");
    ASSERT_TRUE(made.ok());
    WriteAt(*made.value, 0, std::string(3 * OverlayFileSystem::kPageSize, 'n'));
  }
  ASSERT_EQ(fs.Replace("USERS.$$$", "C:\\RA\\USERS.BBS"), DosError::kNone);
  ASSERT_EQ(fs.Delete("config.ra"), DosError::kNone);
  auto log = fs.Open("C:\\RA\\USERS.BBS", OpenAccess::kReadWrite);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log.value->LockRange(0, 1), DosError::kNone);
  EXPECT_EQ(fs.HostPath("C:\\RA\\USERS.BBS").value, tree.Path("RA/users.bbs"));
  EXPECT_EQ(fs.SizeAtHostPath(tree.Path("RA/users.bbs")), 3 * OverlayFileSystem::kPageSize);
  EXPECT_EQ(Names(fs.FindFiles("C:\\RA\\*.*", 0).value),
            std::vector<std::string>{"users.bbs:" + std::to_string(3 * OverlayFileSystem::kPageSize)});
  EXPECT_EQ(ReadAll(fs, "C:\\RA\\USERS.BBS"), std::string(3 * OverlayFileSystem::kPageSize, 'n'));
  EXPECT_EQ(Snapshot(tree.root()), before);
  EXPECT_EQ(tree.ReadFile("RA/users.bbs"), "old users");
}

// A dry run shows the names the real run would make: a new file, and one
// replaced onto a new name, spelled in the disk's case of new names.
TEST(OverlayOnHostTest, NewNamesAreShownInTheCaseTheDiskWouldGiveThem) {
  for (NewNameCase new_names : {NewNameCase::kUpper, NewNameCase::kLower}) {
    testing::HostTempDirectory tree;
    tree.MakeDirectory("NET");
    DriveMapParse parse = DriveMap::Parse("C=" + tree.root());
    ASSERT_TRUE(parse.ok());
    parse.map.LocateWorkingDirectory(tree.root());
    HostFileSystem host(parse.map, new_names);
    OverlayFileSystem fs(host, [] { return OpenHostScratchFile(); }, 1);
    ASSERT_TRUE(fs.Create("C:\\NET\\2.Msg").ok());
    ASSERT_TRUE(fs.Create("C:\\NET\\Temp.$$$").ok());
    ASSERT_EQ(fs.Replace("C:\\NET\\Temp.$$$", "C:\\NET\\3.Msg"), DosError::kNone);
    EXPECT_EQ(Names(fs.FindFiles("C:\\NET\\*.*", 0).value),
              (std::vector<std::string>{NewHostName("2.MSG:0", new_names),
                                        NewHostName("3.MSG:0", new_names)}));
    EXPECT_EQ(fs.HostPath("C:\\NET\\2.MSG").value,
              tree.Path("NET/" + NewHostName("2.MSG", new_names)));
  }
}

TEST(HostScratchFileTest, LeavesNoNameInTheTemporaryDirectory) {
  testing::HostTempDirectory temp;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", temp.Path("").c_str(), 1);
  auto scratch = OpenHostScratchFile();
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  ASSERT_TRUE(scratch.ok());
  ASSERT_EQ(scratch.value->WriteAt(100000, Bytes("far")), DosError::kNone);
  std::string back(5, '?');
  ASSERT_EQ(scratch.value->ReadAt(99998, {reinterpret_cast<uint8_t*>(back.data()), back.size()}),
            DosError::kNone);
  EXPECT_EQ(back, std::string("\0\0far", 5));
  std::string past(3, '?');
  ASSERT_EQ(scratch.value->ReadAt(200000, {reinterpret_cast<uint8_t*>(past.data()), 3}),
            DosError::kNone);
  EXPECT_EQ(past, std::string(3, '\0'));
  EXPECT_TRUE(Snapshot(temp.root()).empty());
}

}  // namespace
}  // namespace tk::preview
