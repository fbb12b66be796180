// The message base on real files: the lock must keep out, and be kept out
// by, other programs that lock byte 407 of MsgInfo.Bbs on the same host.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "msgbase/message_base.h"
#include "platform/host_file_system.h"
#include "platform/process_exit.h"
#include "support/fake_clock.h"
#include "support/host_temp_directory.h"
#include "support/hudson_reader.h"

namespace tk {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error; binary mode keeps bytes
// unchanged so that two snapshots can be compared.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Tries (or releases) a write lock on byte 407 through `fd`; `ofd` chooses an
// open-file-description lock, otherwise a classic per-process record lock.
int SetLock(int fd, short type, bool ofd) {
  // The structure starts zeroed because an open-file-description lock is refused unless its
  // process id field is 0.
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  // MsgInfo.Bbs is 406 bytes long, so offset 407 lies past its end. A lock may cover bytes that do
  // not exist, and the file does not grow.
  range.l_start = 407;
  range.l_len = 1;
  // The request does not wait: a conflicting lock makes it return at once with an error number,
  // and 0 means success.
  return ::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &range) == 0 ? 0 : errno;
}

class MessageBaseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProcessStateForTesting();
  }
  void TearDown() override { platform::ResetProcessStateForTesting(); }

  fs::path Info() const { return dir / "MSGINFO.BBS"; }

  MsgHdrRecord Notice() {
    MsgHdrRecord header;
    MessageBase::ClearMessageHeader(header);
    header.SetBoard(3);
    header.SetRecipient("Anna Berg");
    header.SetSender("Sysop");
    header.SetSubject("Hello");
    return header;
  }

  // Members are built in this order and destroyed in reverse: `dir` needs `temp`, and `base`
  // refers to `host` and `clock`, so `base` has to come last.
  testing::HostTempDirectory temp;
  fs::path dir{temp.root()};
  platform::HostFileSystem host{platform::DriveMap()};
  testing::FakeClock clock;
  MessageBase base{host, clock};
};

TEST_F(MessageBaseHostTest, ALockHeldThroughASecondOpenFileKeepsTheBaseUnchanged) {
  base.OpenMessageBase(dir.string());
  for (auto name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;

  int other = ::open(Info().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // This kind of lock belongs to the open file, not the process, so it conflicts even though both
  // sides run in one process. Two classic record locks of the same process would not conflict.
  ASSERT_EQ(SetLock(other, F_WRLCK, true), 0);
  const std::string before = ReadAll(Info());

  EXPECT_FALSE(base.LockMessageBase());
  // The failed wait leaves an empty request file behind, while MsgInfo.Bbs stays byte for byte as
  // it was.
  EXPECT_TRUE(fs::exists(dir / "MBUNLOCK.NOW"));
  EXPECT_EQ(fs::file_size(dir / "MBUNLOCK.NOW"), 0u);
  EXPECT_EQ(ReadAll(Info()), before);

  // Once the other program lets go, the base is ours and keeps it out.
  ASSERT_EQ(SetLock(other, F_UNLCK, true), 0);
  ASSERT_TRUE(base.LockMessageBase());
  EXPECT_TRUE(base.lock_held());
  int refused = SetLock(other, F_WRLCK, true);
  // Either error number may report a conflicting lock, depending on the system.
  EXPECT_TRUE(refused == EAGAIN || refused == EACCES) << refused;
  MsgHdrRecord header = Notice();
  ASSERT_EQ(base.PostMessage(header, TextChain::NewTextChain("Hi Anna\r")), PostOutcome::kPosted);
  base.UnlockMessageBase();
  EXPECT_EQ(SetLock(other, F_WRLCK, true), 0);
  ::close(other);
  base.CloseMessageBase();

  testing::HudsonBase decoded = testing::DecodeHudsonBase(testing::HudsonFilesFromHost(dir));
  ASSERT_TRUE(decoded.Sound()) << decoded.Problems();
  ASSERT_EQ(decoded.messages.size(), 1u);
  EXPECT_EQ(decoded.messages[0].Text(), "Hi Anna\r");
}

TEST_F(MessageBaseHostTest, ARecordLockOfAnotherProcessIsALockViolation) {
  base.OpenMessageBase(dir.string());
  // The pipe orders the two processes: the parent's read blocks until the child has tried its
  // lock, so the base never gets ahead of it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child stays inside this block and pauses, because a record lock ends with its process, and
  // returning would run the rest of the test twice.
  if (child == 0) {
    int fd = ::open(Info().c_str(), O_RDWR);
    char ok = (fd >= 0 && SetLock(fd, F_WRLCK, false) == 0) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  EXPECT_FALSE(base.LockMessageBase());
  EXPECT_TRUE(fs::exists(dir / "MBUNLOCK.NOW"));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child has been reaped by now and its record lock went with it, so the same base can lock
  // without being reopened.
  EXPECT_TRUE(base.LockMessageBase());
  EXPECT_TRUE(base.lock_held());
  base.CloseMessageBase();
}

TEST_F(MessageBaseHostTest, FilesOfAnyLetterCaseAreUsedAndNewOnesAreUpperCase) {
  // Only the highest number is set, in the low byte at offset 2, and the total stays 0. The next
  // message is therefore 9 + 1 = 10.
  std::string info(406, '\0');
  info[2] = 9;  // highest message number 9
  { std::ofstream(dir / "msginfo.bbs", std::ios::binary) << info; }
  { std::ofstream(dir / "MsgTxt.Bbs", std::ios::binary) << std::string(256, 'x'); }

  MsgHdrRecord header = Notice();
  base.OpenMessageBase(dir.string() + "/");
  ASSERT_TRUE(base.LockMessageBase());
  ASSERT_EQ(base.PostMessage(header, TextChain::NewTextChain("Hi\r")), PostOutcome::kPosted);
  base.CloseMessageBase();

  EXPECT_EQ(header.MessageNumber(), 10);
  // The 256 bytes already in the text file are block 0, so the new text takes block 1 and the file
  // grows to 512.
  EXPECT_EQ(header.FirstTextBlock(), 1);
  EXPECT_EQ(fs::file_size(dir / "msginfo.bbs"), 406u);
  EXPECT_EQ(fs::file_size(dir / "MsgTxt.Bbs"), 512u);
  EXPECT_TRUE(fs::exists(dir / "MSGIDX.BBS"));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    (void)entry;
    ++files;
  }
  // Two files were found and three created. A sixth would mean an upper-case twin of an existing
  // file or a leftover unlock request.
  EXPECT_EQ(files, 5u);
}

}  // namespace
}  // namespace tk
