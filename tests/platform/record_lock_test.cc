// Byte-range locks against another process on the same host file. The
// other process takes classic POSIX record locks (fcntl F_SETLK), as DOSBox
// and dosemu do for the DOS programs they run, so what these tests show is
// what a BBS running under them sees.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_file_system.h"
#include "support/host_temp_directory.h"

namespace tk::platform {
namespace {

using tk::testing::HostTempDirectory;

// A child process that runs `body` with the host path of the file and
// waits for the parent's word before it ends (dropping its locks).
class PeerProcess {
 public:
  PeerProcess(const std::string& host_path, const std::function<int(const std::string&)>& body) {
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) ADD_FAILURE() << "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int code = body(host_path);
      char byte = static_cast<char>(code);
      [[maybe_unused]] ssize_t put = ::write(ready[1], &byte, 1);
      [[maybe_unused]] ssize_t got = ::read(go[0], &byte, 1);
      ::_exit(code);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the peer did not report";
    ::close(ready[0]);
    report_ = byte;
  }
  ~PeerProcess() { Finish(); }

  /// What the peer's body returned.
  int report() const { return report_; }

  /// Lets the peer end and waits for it; its locks are gone afterwards.
  void Finish() {
    if (pid_ <= 0) return;
    ::close(go_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int report_ = -1;
};

// The peer's record lock on [start, start + length) of the file.
std::function<int(const std::string&)> PeerLocks(short type, off_t start, off_t length) {
  return [=](const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0 ? 0 : 1;
  };
}

// 0 when the peer's write lock on [start, start + length) is refused as a
// conflict, 1 when it is granted, 2 on another failure.
std::function<int(const std::string&)> PeerTriesToLock(off_t start, off_t length) {
  return [=](const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    if (fd >= 0 && ::fcntl(fd, F_SETLK, &range) == 0) return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : 2;
  };
}

class RecordLockTest : public ::testing::Test {
 protected:
  RecordLockTest() {
    tree_.WriteFile("MSGINFO.BBS", std::string(512, '\0'));
    DriveMapParse parse = DriveMap::Parse("C=" + tree_.root());
    EXPECT_TRUE(parse.ok());
    fs_ = std::make_unique<HostFileSystem>(parse.map);
  }

  std::unique_ptr<File> OpenBase(OpenAccess access = OpenAccess::kReadWrite) {
    auto opened = fs_->Open("C:\\msginfo.bbs", access);
    EXPECT_TRUE(opened.ok());
    return std::move(opened.value);
  }

  HostTempDirectory tree_;
  std::unique_ptr<HostFileSystem> fs_;
};

TEST_F(RecordLockTest, ARangeAnotherProcessHoldsIsALockViolation) {
  PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerLocks(F_WRLCK, 100, 10));
  ASSERT_EQ(peer.report(), 0);
  auto file = OpenBase();
  EXPECT_EQ(file->LockRange(105, 1), DosError::kLockViolation);
  EXPECT_EQ(file->LockRange(100, 10), DosError::kLockViolation);
  EXPECT_EQ(file->LockRange(90, 11), DosError::kLockViolation);  // overlaps byte 100
  EXPECT_EQ(file->LockRange(110, 5), DosError::kNone);           // just past it
  EXPECT_EQ(file->LockRange(0, 100), DosError::kNone);           // just before it
  peer.Finish();
  EXPECT_EQ(file->LockRange(105, 1), DosError::kNone);
}

TEST_F(RecordLockTest, AReadLockOfAnotherProcessKeepsOurLockOut) {
  PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerLocks(F_RDLCK, 0, 1));
  ASSERT_EQ(peer.report(), 0);
  EXPECT_EQ(OpenBase()->LockRange(0, 1), DosError::kLockViolation);
}

TEST_F(RecordLockTest, AnotherProcessSeesOurLockUntilItIsReleased) {
  auto file = OpenBase();
  ASSERT_EQ(file->LockRange(0, 10), DosError::kNone);
  {
    PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerTriesToLock(5, 1));
    EXPECT_EQ(peer.report(), 0);
  }
  {
    PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerTriesToLock(10, 1));
    EXPECT_EQ(peer.report(), 1);
  }
  ASSERT_EQ(file->UnlockRange(0, 10), DosError::kNone);
  PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerTriesToLock(5, 1));
  EXPECT_EQ(peer.report(), 1);
}

TEST_F(RecordLockTest, AHandleOpenedForReadingStillKeepsWritersOut) {
  auto reader = OpenBase(OpenAccess::kRead);
  ASSERT_EQ(reader->LockRange(0, 1), DosError::kNone);
  PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerTriesToLock(0, 1));
  EXPECT_EQ(peer.report(), 0);
}

// Two DOS handles of one program exclude each other too: the lock belongs
// to the open file, not to the process.
TEST_F(RecordLockTest, TwoHandlesOfThisProgramExcludeEachOther) {
  auto first = OpenBase();
  auto second = OpenBase();
  ASSERT_EQ(first->LockRange(0, 4), DosError::kNone);
  EXPECT_EQ(second->LockRange(2, 1), DosError::kLockViolation);
  EXPECT_EQ(first->Close(), DosError::kNone);  // closing drops the lock
  EXPECT_EQ(second->LockRange(2, 1), DosError::kNone);
}

TEST_F(RecordLockTest, LockingAClosedFileIsAnInvalidHandle) {
  auto file = OpenBase();
  file->Close();
  EXPECT_EQ(file->LockRange(0, 1), DosError::kInvalidHandle);
  EXPECT_EQ(file->UnlockRange(0, 1), DosError::kInvalidHandle);
}

// A probe answers what a lock would meet without taking one: a peer can still
// lock the bytes afterwards, and a handle opened for reading sees a writer's
// lock as well as a reader's.
TEST_F(RecordLockTest, AProbeSeesAnotherProcessesLocksAndTakesNone) {
  struct Case {
    short peer_type;
    uint64_t offset, length;
    DosError expected;
  };
  for (const Case& c : {Case{F_WRLCK, 105, 1, DosError::kLockViolation},
                        Case{F_RDLCK, 100, 1, DosError::kLockViolation},
                        Case{F_WRLCK, 90, 11, DosError::kLockViolation},
                        Case{F_WRLCK, 110, 5, DosError::kNone},
                        Case{F_WRLCK, 0, 100, DosError::kNone}}) {
    PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerLocks(c.peer_type, 100, 10));
    ASSERT_EQ(peer.report(), 0);
    auto reader = OpenBase(OpenAccess::kRead);
    EXPECT_EQ(reader->ProbeLock(c.offset, c.length), c.expected)
        << "peer lock type " << c.peer_type << " probe " << c.offset << "+" << c.length;
  }
  auto reader = OpenBase(OpenAccess::kRead);
  EXPECT_EQ(reader->ProbeLock(0, 10), DosError::kNone);
  PeerProcess peer(tree_.Path("MSGINFO.BBS"), PeerTriesToLock(0, 10));
  EXPECT_EQ(peer.report(), 1);
  reader->Close();
  EXPECT_EQ(reader->ProbeLock(0, 1), DosError::kInvalidHandle);
}

}  // namespace
}  // namespace tk::platform
