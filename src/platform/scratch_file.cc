#include "platform/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/errno_map.h"

namespace tk::platform {
namespace {

class HostScratchFile : public ScratchFile {
 public:
  explicit HostScratchFile(int fd) : fd_(fd) {}
  ~HostScratchFile() override { ::close(fd_); }

  DosError WriteAt(uint64_t offset, std::span<const uint8_t> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return DosErrorFromErrno(errno);
      if (put == 0) return DosErrorFromErrno(ENOSPC);
      done += static_cast<size_t>(put);
    }
    return DosError::kNone;
  }

  DosError ReadAt(uint64_t offset, std::span<uint8_t> into) override {
    size_t done = 0;
    while (done < into.size()) {
      ssize_t got = ::pread(fd_, into.data() + done, into.size() - done,
                            static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return DosErrorFromErrno(errno);
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(done), into.end(), uint8_t{0});
    return DosError::kNone;
  }

 private:
  int fd_;
};

}  // namespace

DosResult<std::unique_ptr<ScratchFile>> OpenHostScratchFile() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  int fd = ::open(directory.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, unlinked at once.
    std::string name = directory + "/tallykeeper-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno);
    ::unlink(name.c_str());
  }
  return std::unique_ptr<ScratchFile>(std::make_unique<HostScratchFile>(fd));
}

}  // namespace tk::platform
