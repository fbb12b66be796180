// The fault-injecting decorator that the crash sweep stands on: it must count
// every call the same way each time, spoil exactly the call it was given, and
// leave the disk as it stood when it "crashes".

#include "support/fault_injecting_file_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host_file_system.h"
#include "support/fake_file_system.h"
#include "support/host_temp_directory.h"

namespace tk::testing {
namespace {

using platform::DosError;
using platform::File;
using platform::OpenAccess;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A little program of file calls, one of each kind the seam has; every call
// is made whatever the one before gave, so the count does not depend on the
// fault. Returns the DOS error of each call, in order.
std::vector<DosError> Exercise(platform::FileSystem& fs) {
  std::vector<DosError> errors;
  auto note = [&](DosError error) { errors.push_back(error); };
  auto created = fs.Create("C:\\DATA\\NEW.DAT");
  note(created.error);
  std::unique_ptr<File> file = created.ok() ? std::move(created.value) : nullptr;
  if (file) {
    note(file->Write(Bytes("abcdefgh")).error);
    note(file->Sync());
    note(file->Seek(2));
    note(file->Position().error);
    note(file->Truncate());
    note(file->Size().error);
    note(file->LockRange(0, 1));
    note(file->UnlockRange(0, 1));
    note(file->Close());
  }
  auto opened = fs.Open("C:\\DATA\\OLD.DAT", OpenAccess::kRead);
  note(opened.error);
  if (opened.ok()) {
    uint8_t buffer[8];
    note(opened.value->Read(buffer).error);
    note(opened.value->Close());
  }
  note(fs.CreateNew("C:\\DATA\\FRESH.DAT").error);
  std::string unique;
  note(fs.CreateUnique("C:\\DATA\\", &unique).error);
  note(fs.GetAttributes("C:\\DATA\\OLD.DAT").error);
  note(fs.FindFiles("C:\\DATA\\*.*", 0).error);
  note(fs.FreeSpace("C:\\DATA\\").error);
  note(fs.CurrentDirectory('C').error);
  note(fs.HostPath("C:\\DATA\\OLD.DAT").error);
  note(fs.Replace("C:\\DATA\\FRESH.DAT", "C:\\DATA\\OLD.DAT"));
  note(fs.Delete("C:\\DATA\\NEW.DAT"));
  return errors;
}

class FaultInjectingTest : public ::testing::Test {
 protected:
  FaultInjectingTest() { disk_.AddFile("C:\\DATA\\OLD.DAT", "old bytes"); }
  FakeFileSystem disk_;
};

TEST_F(FaultInjectingTest, CountsEveryCallThatMayTouchTheDiskAndRecordsWhatItWas) {
  FaultInjectingFileSystem counting(disk_, {}, true);
  std::vector<DosError> errors = Exercise(counting);

  EXPECT_EQ(counting.calls(), errors.size());
  EXPECT_FALSE(counting.fault_reached());
  for (DosError error : errors) EXPECT_EQ(error, DosError::kNone);
  std::vector<std::string> methods;
  for (const FileCall& call : counting.recorded()) methods.push_back(call.method);
  EXPECT_EQ(methods, (std::vector<std::string>{
                         "Create", "Write", "Sync", "Seek", "Position", "Truncate", "Size",
                         "LockRange", "UnlockRange", "Close", "Open", "Read", "Close",
                         "CreateNew", "CreateUnique", "GetAttributes", "FindFiles", "FreeSpace",
                         "CurrentDirectory", "HostPath", "Replace", "Delete"}));
  EXPECT_EQ(counting.recorded()[1].name, "C:\\DATA\\NEW.DAT");
  EXPECT_EQ(counting.recorded()[20].name, "C:\\DATA\\FRESH.DAT");
  // Not recording keeps no list but counts the same.
  FakeFileSystem again;
  again.AddFile("C:\\DATA\\OLD.DAT", "old bytes");
  FaultInjectingFileSystem quiet(again, {});
  Exercise(quiet);
  EXPECT_EQ(quiet.calls(), counting.calls());
  EXPECT_TRUE(quiet.recorded().empty());
}

TEST_F(FaultInjectingTest, FailsExactlyTheChosenCallWithTheChosenErrorAndLetsTheRestThrough) {
  const uint64_t total = [] {
    FakeFileSystem disk;
    disk.AddFile("C:\\DATA\\OLD.DAT", "old bytes");
    FaultInjectingFileSystem counting(disk, {});
    Exercise(counting);
    return counting.calls();
  }();
  for (uint64_t n = 1; n <= total; ++n) {
    FakeFileSystem disk;
    disk.AddFile("C:\\DATA\\OLD.DAT", "old bytes");
    FaultInjectingFileSystem faulty(disk, {n, FaultKind::kFail, DosError::kTooManyOpenFiles});
    std::vector<DosError> errors = Exercise(faulty);
    EXPECT_TRUE(faulty.fault_reached()) << "call " << n;
    // The calls before it went through; what comes after may feel the
    // fault (an unlock of a lock never taken), so only its own result counts.
    ASSERT_GE(errors.size(), n);
    for (size_t i = 0; i + 1 < n; ++i) EXPECT_EQ(errors[i], DosError::kNone) << "call " << n;
    EXPECT_EQ(errors[n - 1], DosError::kTooManyOpenFiles) << "call " << n;
  }
}

TEST_F(FaultInjectingTest, AFailedCallIsNotMadeButAFailedCloseStillCloses) {
  {
    FaultInjectingFileSystem faulty(disk_, {1, FaultKind::kFail, DosError::kAccessDenied});
    EXPECT_EQ(faulty.Delete("C:\\DATA\\OLD.DAT"), DosError::kAccessDenied);
  }
  EXPECT_TRUE(disk_.Exists("C:\\DATA\\OLD.DAT"));
  FaultInjectingFileSystem faulty(disk_, {2, FaultKind::kFail, DosError::kGeneralFailure});
  auto file = faulty.Open("C:\\DATA\\OLD.DAT", OpenAccess::kRead);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(disk_.open_files(), 1);
  EXPECT_EQ(file.value->Close(), DosError::kGeneralFailure);
  EXPECT_EQ(disk_.open_files(), 0);
}

TEST_F(FaultInjectingTest, AShortTransferMovesHalfTheBytesAndSaysSo) {
  FaultInjectingFileSystem faulty(disk_, {2, FaultKind::kShortTransfer, DosError::kNone});
  auto file = faulty.Create("C:\\DATA\\NEW.DAT");
  ASSERT_TRUE(file.ok());
  auto written = file.value->Write(Bytes("0123456789"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value, 5u);
  EXPECT_EQ(disk_.Contents("C:\\DATA\\NEW.DAT"), "01234");

  FaultInjectingFileSystem reading(disk_, {2, FaultKind::kShortTransfer, DosError::kNone});
  auto old = reading.Open("C:\\DATA\\OLD.DAT", OpenAccess::kRead);
  ASSERT_TRUE(old.ok());
  uint8_t buffer[9];
  auto got = old.value->Read(buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.value), "old ");
}

// The crash ends a forked child at the chosen call: what the calls before it
// wrote is on the disk, nothing after it is, and no exit procedure ran.
TEST(FaultInjectingCrashTest, ACrashEndsTheProcessBeforeTheCallWithTheDiskAsItIs) {
  HostTempDirectory tree;
  tree.MakeDirectory("DATA");
  tree.WriteFile("DATA/OLD.DAT", "old bytes");
  platform::DriveMapParse drives = platform::DriveMap::Parse("C=" + tree.root());
  ASSERT_TRUE(drives.ok());
  platform::HostFileSystem host(drives.map);

  struct Case {
    uint64_t call;
    std::string new_dat;  // what NEW.DAT holds after the crash
    bool old_replaced;
  };
  // Calls: 1 Create, 2 Write, 3 Sync, ..., 6 Truncate (at 2), 21 Replace.
  for (const Case& c : {Case{1, "<missing>", false}, Case{2, "", false},
                        Case{3, "abcdefgh", false}, Case{6, "abcdefgh", false},
                        Case{7, "ab", false}, Case{21, "ab", false}, Case{22, "ab", true}}) {
    tree.WriteFile("DATA/OLD.DAT", "old bytes");
    ::unlink(tree.Path("DATA/NEW.DAT").c_str());
    ::unlink(tree.Path("DATA/FRESH.DAT").c_str());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultInjectingFileSystem faulty(host, {c.call, FaultKind::kCrash, DosError::kNone});
      Exercise(faulty);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode) << "call " << c.call;
    EXPECT_EQ(tree.ReadFile("DATA/NEW.DAT"), c.new_dat) << "call " << c.call;
    EXPECT_EQ(tree.ReadFile("DATA/OLD.DAT"), c.old_replaced ? "" : "old bytes") << "call " << c.call;
  }
}

// A power cut writes the disk back to what its model keeps. The calls
// before it: A.DAT made and written, not synced; OLD.DAT written over, not
// synced; B.DAT made, written and synced, and the directory synced (which
// makes A.DAT's name durable too); then, in a second directory, C.DAT made,
// written and synced without a directory sync, and GONE.DAT deleted.
TEST(FaultInjectingPowerCutTest, TheDiskKeepsWhatTheModelKeeps) {
  struct Case {
    PersistenceModel model;
    std::string a, old, b, c, gone;  // what each holds after the cut
  };
  const Case cases[] = {
      {PersistenceModel::kSyncedOnly, "", "old bytes", "b", "<missing>", "gone bytes"},
      {PersistenceModel::kNamesSurvive, "", "old bytes", "b", "c", "<missing>"},
      {PersistenceModel::kWritesSurvive, "a1", "xld bytes", "b", "<missing>", "gone bytes"},
  };
  for (const Case& c : cases) {
    HostTempDirectory tree;
    tree.MakeDirectory("DATA");
    tree.MakeDirectory("MORE");
    tree.WriteFile("DATA/OLD.DAT", "old bytes");
    tree.WriteFile("MORE/GONE.DAT", "gone bytes");
    platform::DriveMapParse drives = platform::DriveMap::Parse("C=" + tree.root());
    ASSERT_TRUE(drives.ok());
    platform::HostFileSystem host(drives.map);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // 12 calls, then the cut at the 13th.
      FaultInjectingFileSystem faulty(host, {13, FaultKind::kPowerCut, DosError::kNone, c.model});
      auto a = faulty.Create("C:\\DATA\\A.DAT");
      a.value->Write(Bytes("a1"));
      auto old = faulty.Open("C:\\DATA\\OLD.DAT", OpenAccess::kReadWrite);
      old.value->Write(Bytes("x"));
      auto b = faulty.Create("C:\\DATA\\B.DAT");
      b.value->Write(Bytes("b"));
      b.value->Sync();
      faulty.SyncDirectory("C:\\DATA\\B.DAT");
      auto more = faulty.Create("C:\\MORE\\C.DAT");
      more.value->Write(Bytes("c"));
      more.value->Sync();
      faulty.Delete("C:\\MORE\\GONE.DAT");
      faulty.GetAttributes("C:\\DATA\\A.DAT");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
    auto held = [&](std::string_view relative) {
      return ::access(tree.Path(relative).c_str(), F_OK) == 0 ? tree.ReadFile(relative)
                                                               : std::string("<missing>");
    };
    SCOPED_TRACE(static_cast<int>(c.model));
    EXPECT_EQ(held("DATA/A.DAT"), c.a);
    EXPECT_EQ(held("DATA/OLD.DAT"), c.old);
    EXPECT_EQ(held("DATA/B.DAT"), c.b);
    EXPECT_EQ(held("MORE/C.DAT"), c.c);
    EXPECT_EQ(held("MORE/GONE.DAT"), c.gone);
  }
}

TEST(FaultsForTest, EveryMethodGetsAtLeastOneErrorAndOnlyTransfersGetAShortOne) {
  for (std::string_view method :
       {"Open", "Create", "CreateNew", "CreateUnique", "Delete", "Replace", "GetAttributes",
        "FindFiles", "FreeSpace", "CurrentDirectory", "HostPath", "Read", "Write", "Seek",
        "Position", "Size", "Truncate", "Sync", "LockRange", "UnlockRange", "ProbeLock", "LookAtName",
        "Close", "SomeMethodAddedLater"}) {
    std::vector<Fault> faults = FaultsFor(method);
    ASSERT_FALSE(faults.empty()) << method;
    bool short_transfer = false;
    for (const Fault& fault : faults) {
      EXPECT_NE(fault.kind, FaultKind::kCrash) << method;
      if (fault.kind == FaultKind::kShortTransfer) short_transfer = true;
      else EXPECT_NE(fault.error, DosError::kNone) << method;
    }
    EXPECT_EQ(short_transfer, method == "Read" || method == "Write") << method;
  }
}

}  // namespace
}  // namespace tk::testing
