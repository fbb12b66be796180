#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tk::testing {

/// A fresh directory for one test under $TMPDIR (or /tmp), removed with
/// everything in it when the object goes. The only place where unit tests
/// write to the disk.
class HostTempDirectory {
 public:
  HostTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/tk-platform-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    // The host names the directory by its physical path, as getcwd does.
    char physical[PATH_MAX];
    root_ = ::realpath(pattern.c_str(), physical) != nullptr ? physical : pattern;
  }
  ~HostTempDirectory() {
    // Read-only entries are made writable first so that even root-less runs
    // can clear them.
    ::nftw(
        root_.c_str(),
        [](const char* path, const struct stat* info, int, struct FTW*) {
          if (S_ISDIR(info->st_mode)) ::chmod(path, 0700);
          return 0;
        },
        16, FTW_PHYS);
    ::nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  HostTempDirectory(const HostTempDirectory&) = delete;
  HostTempDirectory& operator=(const HostTempDirectory&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(std::string_view relative) const {
    return relative.empty() ? root_ : root_ + "/" + std::string(relative);
  }

  void MakeDirectory(std::string_view relative) const {
    ASSERT_EQ(::mkdir(Path(relative).c_str(), 0777), 0) << Path(relative);
  }
  void WriteFile(std::string_view relative, std::string_view bytes, mode_t mode = 0644) const {
    int fd = ::open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << Path(relative);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::fchmod(fd, mode);
    ::close(fd);
  }
  /// The bytes of a file; "<missing>" when it is not there.
  std::string ReadFile(std::string_view relative) const {
    int fd = ::open(Path(relative).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return bytes;
  }
  bool Exists(std::string_view relative) const {
    struct stat info {};
    return ::lstat(Path(relative).c_str(), &info) == 0;
  }
  mode_t Mode(std::string_view relative) const {
    struct stat info {};
    ::lstat(Path(relative).c_str(), &info);
    return info.st_mode & 07777;
  }

 private:
  std::string root_;
};

}  // namespace tk::testing
