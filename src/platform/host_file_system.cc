#include "platform/host_file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "platform/dos_pattern.h"
#include "platform/dos_text.h"
#include "platform/errno_map.h"
#include "platform/process_exit.h"

namespace tk::platform {
namespace {

// The bits that make `FindFiles` leave an entry out unless the caller's mask names them. Read-only
// and archive are not among them, so they do not hide an entry.
constexpr uint8_t kSpecialAttributes = kAttrHidden | kAttrSystem | kAttrDirectory;

// Only the owner's write bit counts, whoever runs the program: mode 0444 is read-only, 0644 is
// not.
bool IsReadOnly(const struct stat& info) { return (info.st_mode & S_IWUSR) == 0; }

DosError LastError(HostCall call = HostCall::kFile) { return DosErrorFromErrno(errno, call); }

// off_t is signed, so a larger value would turn negative in the casts that follow this check.
bool FitsOffset(uint64_t value) {
  return value <= static_cast<uint64_t>(std::numeric_limits<off_t>::max());
}

class HostFile : public File {
 public:
  HostFile(int fd, std::string dos_name, std::string host_path, bool writable, bool is_device)
      : fd_(fd),
        dos_name_(std::move(dos_name)),
        host_path_(std::move(host_path)),
        writable_(writable),
        is_device_(is_device) {}
  ~HostFile() override { Close(); }

  DosResult<size_t> Read(std::span<uint8_t> into) override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    size_t total = 0;
    while (total < into.size()) {
      ssize_t got = is_device_ ? ::read(fd_, into.data() + total, into.size() - total)
                               : ::pread(fd_, into.data() + total, into.size() - total,
                                         static_cast<off_t>(position_ + total));
      // A read that blocks (a FIFO, a network mount) is cut short by a stop
      // signal: the stop is acted on here, else the read goes on.
      if (got < 0 && errno == EINTR) {
        ActOnStopRequest();
        continue;
      }
      if (got < 0) return LastError();
      if (got == 0) break;
      total += static_cast<size_t>(got);
    }
    position_ += total;
    return total;
  }

  DosResult<size_t> Write(std::span<const uint8_t> bytes) override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    size_t total = 0;
    while (total < bytes.size()) {
      ssize_t put = is_device_ ? ::write(fd_, bytes.data() + total, bytes.size() - total)
                               : ::pwrite(fd_, bytes.data() + total, bytes.size() - total,
                                          static_cast<off_t>(position_ + total));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        // A full disk or a size limit is a short write, as on DOS; so is any
        // failure after part of the bytes went out.
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || total > 0) break;
        return LastError();
      }
      // Without this exit a host that accepts no bytes and reports no error would keep the loop
      // running for ever.
      if (put == 0) break;
      total += static_cast<size_t>(put);
    }
    position_ += total;
    return total;
  }

  DosError Seek(uint64_t offset) override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    // The offset is not compared with the file's size: a position past the end is valid, a read
    // there gives 0 bytes, and a write there leaves a gap that reads as zeros.
    if (!FitsOffset(offset)) return DosError::kGeneralFailure;
    position_ = offset;
    return DosError::kNone;
  }

  DosResult<uint64_t> Position() override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    return position_;
  }

  DosResult<uint64_t> Size() override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return LastError();
    return static_cast<uint64_t>(info.st_size);
  }

  DosError Truncate() override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    if (is_device_) return DosError::kNone;
    if (!FitsOffset(position_)) return DosError::kGeneralFailure;
    // This also lengthens: with the position at 1000 in a file of 200 bytes, the file grows to
    // 1000 with zeros at its end.
    if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) return LastError();
    return DosError::kNone;
  }

  DosError Sync() override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    if (is_device_) return DosError::kNone;
    int synced;
    while ((synced = ::fsync(fd_)) != 0 && errno == EINTR) {
    }
    if (synced != 0 && errno != EINVAL) return LastError();
    return DosError::kNone;
  }

  DosError LockRange(uint64_t offset, uint64_t length) override {
    // DOS locks are exclusive; a handle opened for reading alone can only
    // take a shared lock on the host, which still keeps writers out.
    return SetLock(writable_ ? F_WRLCK : F_RDLCK, offset, length);
  }

  DosError UnlockRange(uint64_t offset, uint64_t length) override {
    return SetLock(F_UNLCK, offset, length);
  }

  DosError ProbeLock(uint64_t offset, uint64_t length) override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    if (is_device_ || length == 0) return DosError::kNone;
    if (!FitsOffset(offset) || !FitsOffset(length)) return DosError::kLockViolation;
    // Asked as a write lock, so a reader's lock shows as well as a writer's;
    // the host answers that for a handle opened for reading too.
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_GETLK, &range) != 0) return LastError(HostCall::kLock);
    return range.l_type == F_UNLCK ? DosError::kNone : DosError::kLockViolation;
  }

  DosResult<NameState> LookAtName() override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    if (is_device_) return NameState{true, 0};
    // The open file's identity never changes, so it is asked once; each
    // look after that is one stat of the path it was opened under.
    if (!identity_) {
      struct stat opened {};
      if (::fstat(fd_, &opened) != 0) return LastError();
      identity_ = {opened.st_dev, opened.st_ino};
    }
    struct stat named {};
    if (::stat(host_path_.c_str(), &named) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return NameState{};
      return LastError();
    }
    if (named.st_dev != identity_->first || named.st_ino != identity_->second)
      return NameState{};
    return NameState{true, static_cast<uint64_t>(named.st_size)};
  }

  DosError Close() override {
    if (fd_ < 0) return DosError::kInvalidHandle;
    int fd = fd_;
    // Cleared before the close, whatever its result: the number may soon belong to another open
    // file, and a second close would hit that one.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return LastError();
    return DosError::kNone;
  }

  const std::string& DosName() const override { return dos_name_; }

 private:
  DosError SetLock(short type, uint64_t offset, uint64_t length) {
    if (fd_ < 0) return DosError::kInvalidHandle;
    // To fcntl a length of 0 means "up to the end of the file and beyond", so an empty range must
    // not reach it.
    if (is_device_ || length == 0) return DosError::kNone;
    if (!FitsOffset(offset) || !FitsOffset(length)) return DosError::kLockViolation;
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = static_cast<off_t>(length);
    // An open-file-description lock belongs to this open, not to the process. Two `HostFile`
    // objects on the same file therefore conflict even inside one program, and closing one does
    // not drop the other's locks, as classic fcntl locks would. The call requires `l_pid` to be 0,
    // which the initializer of `range` provides.
    if (::fcntl(fd_, F_OFD_SETLK, &range) != 0) return LastError(HostCall::kLock);
    return DosError::kNone;
  }

  int fd_;
  // The file position is kept here and every transfer names its offset, so
  // moving it costs no call to the host.
  uint64_t position_ = 0;
  std::string dos_name_;
  std::string host_path_;
  std::optional<std::pair<dev_t, ino_t>> identity_;
  bool writable_;
  bool is_device_;
};

// Gives "/srv" for "/srv/a", "/" for "/a" and "." for "a", so that the result can always be opened
// as a directory.
std::string ParentOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host_path.substr(0, slash);
}

DosError SyncHostDirectory(const std::string& host_directory) {
  int fd = ::open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError(HostCall::kDirectory);
  DosError error = DosError::kNone;
  if (::fsync(fd) != 0 && errno != EINVAL) error = LastError();
  ::close(fd);
  return error;
}

bool HasDrivePrefix(std::string_view dos_name) {
  return dos_name.size() >= 2 && dos_name[1] == ':';
}

std::string ModeText(const struct stat& info) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

std::string OwnerAndMode(const struct stat& info) {
  return "owner uid " + std::to_string(info.st_uid) + ", mode " + ModeText(info);
}

// A host path that is a symbolic link becomes the path of the file it leads
// to: a replace or a directory sync works on that file, the link stays.
DosError FollowSymbolicLink(std::string& host_path) {
  struct stat link_info {};
  if (::lstat(host_path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode))
    return DosError::kNone;
  char real[PATH_MAX];
  if (::realpath(host_path.c_str(), real) == nullptr) return LastError();
  host_path = real;
  return DosError::kNone;
}

// Why a new file could not be made in `directory`, as far as the host tells.
std::string WhyNewNameRefused(const std::string& directory, DosError error) {
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0)
    return "its directory " + directory + " is read-only for uid " + std::to_string(::geteuid());
  return DosErrorReport(error);
}

// What keeps this process out of an existing entry, as far as the host tells.
std::string WhyRefused(const std::string& host_path, DosError error) {
  struct stat info {};
  if (::stat(host_path.c_str(), &info) != 0) return DosErrorReport(error);
  const std::string uid = std::to_string(::geteuid());
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  if (error != DosError::kAccessDenied) return DosErrorReport(error);
  if (::faccessat(AT_FDCWD, host_path.c_str(), R_OK, AT_EACCESS) != 0)
    return "not readable for uid " + uid + " (" + OwnerAndMode(info) + ")";
  if (IsReadOnly(info)) return "read-only (mode " + ModeText(info) + ")";
  if (::faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS) != 0)
    return "read-only for uid " + uid + " (" + OwnerAndMode(info) + ")";
  // The entry itself lets this process in; its directory may not.
  return WhyNewNameRefused(ParentOf(host_path), error);
}

// The system bit is never set. A plain file ".x" without owner write permission gives 0x20 + 0x01
// + 0x02 = 0x23.
uint8_t AttributesOf(std::string_view host_name, const struct stat& info) {
  uint8_t attributes = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
  if (IsReadOnly(info)) attributes |= kAttrReadOnly;
  if (!host_name.empty() && host_name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

}  // namespace

HostFileSystem::HostFileSystem(DriveMap drives, NewNameCase new_names)
    : drives_(std::move(drives)),
      resolver_(drives_, new_names),
      unique_seed_(static_cast<uint32_t>(std::time(nullptr)) ^
                   (static_cast<uint32_t>(::getpid()) << 16)) {}

namespace {

// Run as root on the BBS's tree, an open follows a symbolic link only when
// the link's owner could have opened its target itself: a link made by root,
// or by the owner of the file it leads to (or, for a file still to be made,
// of the directory it would be made in). Otherwise the BBS's account could
// plant a link that makes this run write into any file of the host.
DosError RefuseForeignLink(const std::string& host_path) {
  struct stat link {};
  if (::lstat(host_path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid == 0)
    return DosError::kNone;
  struct stat target {};
  if (::stat(host_path.c_str(), &target) == 0)
    return target.st_uid == link.st_uid ? DosError::kNone : DosError::kAccessDenied;
  if (errno != ENOENT) return DosError::kNone;  // the open says what is wrong
  std::string to(static_cast<size_t>(link.st_size) + 1, '\0');
  ssize_t length = ::readlink(host_path.c_str(), to.data(), to.size());
  if (length <= 0 || static_cast<size_t>(length) >= to.size()) return DosError::kAccessDenied;
  to.resize(static_cast<size_t>(length));
  if (to.front() != '/') to = ParentOf(host_path) + "/" + to;
  struct stat directory {};
  if (::stat(ParentOf(to).c_str(), &directory) != 0) return DosError::kNone;
  return directory.st_uid == link.st_uid ? DosError::kNone : DosError::kAccessDenied;
}

}  // namespace

DosResult<std::unique_ptr<File>> HostFileSystem::OpenResolved(const ResolvedName& resolved,
                                                              std::string_view dos_name,
                                                              int flags, bool for_writing,
                                                              bool known_regular_file,
                                                              bool* is_stream) {
  // An open that blocks (a FIFO waiting for its writer, a network mount) is
  // cut short by a stop signal: the stop is acted on here.
  auto open_file = [&](int open_flags) {
    int opened;
    while ((opened = ::open(resolved.host_path.c_str(), open_flags | O_CLOEXEC | O_NOCTTY,
                            0666)) < 0 &&
           errno == EINTR)
      ActOnStopRequest();
    return opened;
  };
  // A new file is made with O_EXCL, never through a link, so that the file
  // this process gives away is one it made itself. A name that is taken
  // after all (another program made the file meanwhile, or it is a link to
  // a file still to be made, such as a log kept elsewhere) is opened as
  // before and keeps the owner the host gives it.
  static const bool running_as_root = ::geteuid() == 0;
  if (running_as_root && !resolved.is_null_device) {
    if (DosError refused = RefuseForeignLink(resolved.host_path); refused != DosError::kNone)
      return refused;
  }
  bool created = false;
  int fd;
  if ((flags & O_CREAT) != 0) {
    fd = open_file(flags | O_EXCL | O_NOFOLLOW);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST && (flags & O_EXCL) == 0) fd = open_file(flags);
  } else {
    fd = open_file(flags);
  }
  if (fd < 0) {
    // A new name whose directory is gone (a drive mapped to a missing
    // directory) is a missing path, not a missing file.
    if (errno == ENOENT && (flags & O_CREAT) != 0) return DosError::kPathNotFound;
    return LastError();
  }
  // The kernel refuses directories opened for writing and read-only files
  // to everyone but root, so a file already known to be a regular file needs
  // the check only when root opens it for writing.
  const bool checked_by_host = known_regular_file && (!for_writing || !running_as_root);
  bool stream = resolved.is_null_device;
  if (!resolved.is_null_device && !checked_by_host) {
    struct stat info {};
    DosError refusal = DosError::kNone;
    if (::fstat(fd, &info) != 0) refusal = LastError();
    else if (S_ISDIR(info.st_mode)) refusal = DosError::kAccessDenied;
    else if (for_writing && IsReadOnly(info)) refusal = DosError::kAccessDenied;
    if (refusal != DosError::kNone) {
      ::close(fd);
      return refusal;
    }
    // A FIFO or a device has no places to read at: it is read and written
    // as it comes, like NUL.
    stream = !S_ISREG(info.st_mode);
  }
  if (is_stream != nullptr) *is_stream = stream;
  if (created) GiveAway(fd, resolved.host_path);
  std::unique_ptr<File> file = std::make_unique<HostFile>(
      fd, std::string(dos_name), resolved.host_path, for_writing, stream);
  return file;
}

DosResult<std::unique_ptr<File>> HostFileSystem::Open(std::string_view dos_name,
                                                      OpenAccess access) {
  int flags = access == OpenAccess::kRead    ? O_RDONLY
              : access == OpenAccess::kWrite ? O_WRONLY
                                             : O_RDWR;
  const bool for_writing = access != OpenAccess::kRead;
  // A file opened before is tried under its host name at once; the open
  // itself tells whether the name still holds.
  std::string key(dos_name);
  if (auto known = opened_names_.find(key); known != opened_names_.end()) {
    ResolvedName cached{known->second, true, false, false};
    auto opened = OpenResolved(cached, dos_name, flags, for_writing, true);
    if (opened.ok() || (opened.error != DosError::kFileNotFound &&
                        opened.error != DosError::kPathNotFound))
      return opened;
    opened_names_.erase(known);
  }
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.value.exists) return DosError::kFileNotFound;
  if (resolved.value.is_directory) return DosError::kAccessDenied;
  bool stream = false;
  auto opened = OpenResolved(resolved.value, dos_name, flags, for_writing, false, &stream);
  // Only a regular file is opened again under its name without a look.
  if (opened.ok() && !stream) opened_names_[std::move(key)] = resolved.value.host_path;
  return opened;
}

DosResult<std::unique_ptr<File>> HostFileSystem::Create(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (resolved.value.is_directory) return DosError::kAccessDenied;
  // An existing file is opened without O_CREAT so that its disappearance shows up as
  // `kFileNotFound`; with the flag, `OpenResolved` would report a missing path and the second
  // attempt below would not run.
  auto opened = OpenResolved(resolved.value, dos_name,
                             resolved.value.exists ? O_RDWR : O_RDWR | O_CREAT, true);
  // Another program may delete the file between the look-up and the open (a
  // lock holder deletes the unlock request it has honoured): it is made
  // again under the name it had.
  if (!opened.ok() && opened.error == DosError::kFileNotFound && resolved.value.exists)
    opened = OpenResolved(resolved.value, dos_name, O_RDWR | O_CREAT, true);
  if (!opened.ok()) return opened;
  // Truncate only after the read-only check, which root would pass by; a
  // file that another program made meanwhile is emptied too.
  if (DosError error = opened.value->Truncate(); error != DosError::kNone) return error;
  return opened;
}

DosResult<std::unique_ptr<File>> HostFileSystem::CreateNew(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (resolved.value.exists) return DosError::kFileExists;
  // O_EXCL makes the host refuse a file that appeared after the look-up, so two programs cannot
  // both create it.
  return OpenResolved(resolved.value, dos_name, O_RDWR | O_CREAT | O_EXCL, true);
}

DosResult<std::unique_ptr<File>> HostFileSystem::CreateUnique(std::string_view dos_directory,
                                                              std::string* created_name) {
  auto directory = resolver_.ResolveDirectory(dos_directory.empty() ? "." : dos_directory);
  if (!directory.ok()) return directory.error;
  std::string dos_prefix(dos_directory);
  if (!dos_prefix.empty() && dos_prefix.back() != '\\' && dos_prefix.back() != '/' &&
      dos_prefix.back() != ':')
    dos_prefix += '\\';
  for (int attempt = 0; attempt < 4096; ++attempt) {
    unique_seed_ = unique_seed_ * 1664525u + 1013904223u;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(unique_seed_));
    const std::string name = NewHostName(digits, resolver_.new_names());
    if (!FindHostEntry(directory.value, name).empty()) continue;
    ResolvedName target{JoinHostPath(directory.value, name), false, false, false};
    std::string dos_name = dos_prefix + digits;
    auto created = OpenResolved(target, dos_name, O_RDWR | O_CREAT | O_EXCL, true);
    if (!created.ok() && created.error == DosError::kFileExists) continue;
    if (created.ok() && created_name != nullptr) *created_name = dos_name;
    return created;
  }
  return DosError::kFileExists;
}

DosResult<std::string> HostFileSystem::ResolveExistingFile(std::string_view dos_name) const {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.value.exists) return DosError::kFileNotFound;
  if (resolved.value.is_directory || resolved.value.is_null_device)
    return DosError::kAccessDenied;
  return std::move(resolved.value.host_path);
}

DosError HostFileSystem::Delete(std::string_view dos_name) {
  opened_names_.clear();
  auto resolved = ResolveExistingFile(dos_name);
  if (!resolved.ok()) return resolved.error;
  struct stat info {};
  if (::lstat(resolved.value.c_str(), &info) != 0) return LastError();
  if (IsReadOnly(info) && !S_ISLNK(info.st_mode)) return DosError::kAccessDenied;
  if (::unlink(resolved.value.c_str()) != 0) return LastError();
  return DosError::kNone;
}

DosError HostFileSystem::Replace(std::string_view from, std::string_view to) {
  opened_names_.clear();
  auto source = ResolveExistingFile(from);
  if (!source.ok()) return source.error;
  auto target = resolver_.Resolve(to);
  if (!target.ok()) return target.error;
  if (target.value.is_directory || target.value.is_null_device) return DosError::kAccessDenied;

  // A target that is a symbolic link (a sysop's config.tlk kept elsewhere)
  // stays a link: the file it leads to is the one replaced.
  if (target.value.exists) {
    DosError followed = FollowSymbolicLink(target.value.host_path);
    if (followed != DosError::kNone) return followed;
  }

  struct stat old_target {};
  bool target_exists = target.value.exists;
  if (target_exists) {
    if (::stat(target.value.host_path.c_str(), &old_target) != 0) return LastError();
    if (IsReadOnly(old_target)) return DosError::kAccessDenied;
  }

  int fd = ::open(source.value.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastError();
  DosError error = DosError::kNone;
  if (target_exists) {
    // Owner first: a change of owner may clear the set-id bits that the mode
    // then restores. Failing to give the file away is not fatal.
    if (::fchown(fd, old_target.st_uid, old_target.st_gid) != 0) {
      [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), old_target.st_gid);
    }
    if (::fchmod(fd, old_target.st_mode & 07777) != 0) error = LastError();
  }
  if (error == DosError::kNone && ::fsync(fd) != 0 && errno != EINVAL) error = LastError();
  ::close(fd);
  if (error != DosError::kNone) return error;

  if (::rename(source.value.c_str(), target.value.host_path.c_str()) != 0)
    return LastError();
  return DosError::kNone;
}

DosError HostFileSystem::SyncDirectory(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  std::string host_path = resolved.value.host_path;
  if (resolved.value.exists) {
    DosError followed = FollowSymbolicLink(host_path);
    if (followed != DosError::kNone) return followed;
  }
  return SyncHostDirectory(ParentOf(host_path));
}

DosError HostFileSystem::RenameWithoutReplacing(std::string_view from, std::string_view to) {
  opened_names_.clear();
  auto source = ResolveExistingFile(from);
  if (!source.ok()) return source.error;
  auto target = resolver_.Resolve(to);
  if (!target.ok()) return target.error;
  // The name is taken in any letter case, as DOS sees it, even where the
  // host would let both spellings stand side by side.
  if (target.value.exists) return DosError::kFileExists;
  const char* old_path = source.value.c_str();
  const char* new_path = target.value.host_path.c_str();
  if (::renameat2(AT_FDCWD, old_path, AT_FDCWD, new_path, RENAME_NOREPLACE) != 0) {
    // File systems without the no-replace rename (some network and FUSE
    // file systems) still refuse a link to a name that exists.
    if (errno != EINVAL && errno != ENOSYS) return LastError();
    if (::link(old_path, new_path) != 0) return LastError();
    if (::unlink(old_path) != 0) {
      DosError error = LastError();
      ::unlink(new_path);
      return error;
    }
  }
  // The file is under its new name whatever this sync says; a failure only
  // means the name may not yet be on the disk, which the next sync of the
  // directory by anyone puts right.
  (void)SyncHostDirectory(ParentOf(target.value.host_path));
  return DosError::kNone;
}

DosResult<uint8_t> HostFileSystem::GetAttributes(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.value.exists) return DosError::kFileNotFound;
  if (resolved.value.is_null_device) return uint8_t{0};
  struct stat info {};
  if (::stat(resolved.value.host_path.c_str(), &info) != 0) return LastError();
  std::string_view host_path = resolved.value.host_path;
  // Only the last component decides the hidden bit. Without a slash rfind gives npos, and npos + 1
  // wraps to 0, which keeps the whole path.
  return AttributesOf(host_path.substr(host_path.rfind('/') + 1), info);
}

DosResult<std::vector<FoundFile>> HostFileSystem::FindFiles(std::string_view dos_pattern,
                                                            uint8_t attribute_mask) {
  if (HasDrivePrefix(dos_pattern) && !drives_.HostRoot(dos_pattern[0]))
    return DosError::kPathNotFound;
  SplitName split = SplitLastComponent(dos_pattern);
  std::vector<FoundFile> found;
  auto directory = resolver_.ResolveDirectory(split.directory.empty() ? "." : split.directory);
  // A directory that is two directories is not a missing one.
  if (directory.error == DosError::kAmbiguousName) return directory.error;
  if (!directory.ok() || split.last.empty()) return found;
  // A directory that is there but cannot be read (no file descriptor left,
  // no permission, an I/O error) is not an empty one: a caller that took it
  // for empty would number a new file as if nothing were in it.
  DosResult<std::vector<std::string>> names = ReadHostDirectory(directory.value);
  if (!names.ok()) {
    if (names.error == DosError::kPathNotFound || names.error == DosError::kFileNotFound)
      return found;
    return names.error;
  }
  for (const std::string& name : names.value) {
    // The name first: a search for a few files in a large directory then
    // looks at no other entry.
    if (!DosPatternMatches(split.last, name)) continue;
    struct stat info {};
    if (::stat(JoinHostPath(directory.value, name).c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    uint8_t attributes = AttributesOf(name, info);
    if ((attributes & kSpecialAttributes & ~attribute_mask) != 0) continue;
    uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    found.push_back({name, attributes, size});
  }
  return found;
}

DosResult<uint64_t> HostFileSystem::FreeSpace(std::string_view dos_directory) {
  if (HasDrivePrefix(dos_directory) && !drives_.HostRoot(dos_directory[0]))
    return DosError::kInvalidDrive;
  auto directory = resolver_.ResolveDirectory(dos_directory.empty() ? "." : dos_directory);
  if (!directory.ok()) return directory.error;
  struct statvfs info {};
  if (::statvfs(directory.value.c_str(), &info) != 0) return LastError(HostCall::kDirectory);
  // `f_bavail` counts the blocks open to ordinary users, without the reserve kept for root, in
  // units of `f_frsize`: 1000 blocks of 4096 give 4096000 bytes.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

DosResult<std::string> HostFileSystem::CurrentDirectory(char drive) {
  auto directory = drives_.CurrentDirectory(drive);
  if (!directory) return DosError::kInvalidDrive;
  return *directory;
}

std::string HostFileSystem::MappedDrives() const {
  std::string text;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto root = drives_.HostRoot(letter);
    if (!root) continue;
    if (!text.empty()) text += ", ";
    text += std::string(1, letter) + ": = " + *root;
  }
  return text;
}

HostView HostFileSystem::ExplainOnHost(std::string_view dos_name, DosError error) {
  HostView view;
  size_t first = 0;  // where the components after the drive begin
  // The drive the name is on: the one it names, else the current one.
  const bool names_drive = HasDrivePrefix(dos_name);
  const char letter = names_drive
                          ? static_cast<char>(std::toupper(static_cast<unsigned char>(dos_name[0])))
                          : drives_.current_drive();
  const auto root = drives_.HostRoot(letter);
  if (names_drive) {
    if (!root) {
      view.reason = "drive " + std::string(1, letter) + ": is not mapped (mapped: " +
                    MappedDrives() + "; see TALLYKEEPER_DRIVES)";
      return view;
    }
    view.drive = "drive " + std::string(1, letter) + ": = " + *root;
    first = 2;
  } else if ((dos_name.empty() || dos_name[0] != '/') && root) {
    view.drive = "drive " + std::string(1, letter) + ": = " + *root;
  }

  std::vector<std::string> twins;
  auto resolved = resolver_.Resolve(dos_name, &twins);
  if (resolved.error == DosError::kAmbiguousName) {
    view.reason = "the name matches " + std::to_string(twins.size()) +
                  " host files that differ only in letter case:";
    for (size_t i = 0; i < twins.size(); ++i) view.reason += (i == 0 ? " " : ", ") + twins[i];
    view.reason += "; keep one of them";
    return view;
  }
  if (resolved.ok()) {
    view.host_path = resolved.value.host_path;
    if (resolved.value.exists) {
      view.reason = WhyRefused(view.host_path, error);
    } else if (error == DosError::kAccessDenied) {
      // A new name refused: its directory is what says no.
      view.reason = WhyNewNameRefused(ParentOf(view.host_path), error);
    } else {
      SplitName split = SplitLastComponent(dos_name);
      view.reason = "no file " + split.last + " in " + ParentOf(view.host_path);
    }
    return view;
  }

  // A directory on the way is missing: the deepest one that exists, and
  // the first component that is not there.
  std::string start_directory(dos_name.substr(0, first));
  if (first < dos_name.size() && IsPathSeparator(dos_name[first]))
    start_directory += dos_name[first];
  auto here = resolver_.ResolveDirectory(start_directory.empty() ? "." : start_directory);
  if (!here.ok()) {
    // A drive mapped to a directory that is not there (a mistyped
    // TALLYKEEPER_DRIVES) is the reason, not the DOS error it leads to.
    struct stat info {};
    if (root && (::stat(root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
      view.reason = "the directory " + *root + " of drive " + std::string(1, letter) +
                    ": is not there (see TALLYKEEPER_DRIVES)";
      return view;
    }
    view.reason = DosErrorReport(error);
    return view;
  }
  std::string found = here.value;
  size_t start = first;
  while (start < dos_name.size() && IsPathSeparator(dos_name[start])) ++start;
  while (start < dos_name.size()) {
    size_t end = start;
    while (end < dos_name.size() && !IsPathSeparator(dos_name[end])) ++end;
    if (end == dos_name.size()) break;
    auto directory = resolver_.ResolveDirectory(dos_name.substr(0, end));
    if (!directory.ok()) {
      std::string component(dos_name.substr(start, end - start));
      std::string rest(dos_name.substr(start));
      for (char& c : rest)
        if (c == '\\') c = '/';
      view.host_path = JoinHostPath(found, rest);
      std::string entry = FindHostEntry(found, component);
      if (!entry.empty())
        view.reason = JoinHostPath(found, entry) + " is not a directory";
      else
        view.reason = "no directory " + component + " in " + found;
      return view;
    }
    found = directory.value;
    start = end;
    while (start < dos_name.size() && IsPathSeparator(dos_name[start])) ++start;
  }
  view.reason = DosErrorReport(error);
  return view;
}

std::optional<uint64_t> HostFileSystem::LargestFileSize() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

DosError HostFileSystem::MayCreate(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (::geteuid() == 0) {
    if (DosError refused = RefuseForeignLink(resolved.value.host_path); refused != DosError::kNone)
      return refused;
  }
  if (resolved.value.exists) return DosError::kNone;
  if (::faccessat(AT_FDCWD, ParentOf(resolved.value.host_path).c_str(), W_OK | X_OK,
                  AT_EACCESS) != 0)
    return LastError(HostCall::kDirectory);
  return DosError::kNone;
}

DosError HostFileSystem::MayCreateNew(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  struct stat link {};
  struct stat target {};
  if (::lstat(resolved.value.host_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      ::stat(resolved.value.host_path.c_str(), &target) != 0 && errno == ENOENT)
    return DosError::kFileExists;
  return DosError::kNone;
}

void HostFileSystem::GiveAway(int fd, const std::string& host_path) const {
  if (!new_file_mode_) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  // The owner and group of the directory the file is in: whoever keeps
  // that directory (the BBS, or the mailer that owns its netmail folder)
  // must go on writing what this run leaves there. The read/write bits are
  // those of the BBS's own files, as USERS.BBS has them.
  struct stat directory {};
  if (::stat(ParentOf(host_path).c_str(), &directory) != 0) return;
  // Owner first: a change of owner may clear bits that the mode then sets.
  // A file that cannot be given away stays usable by this run, as before.
  if (::fchown(fd, directory.st_uid, directory.st_gid) != 0) return;
  (void)::fchmod(fd, *new_file_mode_);
}

DosError HostFileSystem::SetNewFileOwner(std::string_view dos_name) {
  new_file_mode_.reset();
  if (::geteuid() != 0) return DosError::kNone;
  auto resolved = ResolveExistingFile(dos_name);
  if (!resolved.ok()) return resolved.error;
  struct stat info {};
  if (::stat(resolved.value.c_str(), &info) != 0) return LastError();
  new_file_mode_ = static_cast<uint32_t>(info.st_mode & 0666);
  return DosError::kNone;
}

DosError HostFileSystem::HandOver(std::string_view dos_name) {
  if (!new_file_mode_) return DosError::kNone;
  auto resolved = ResolveExistingFile(dos_name);
  if (!resolved.ok()) return resolved.error;
  // Never through a link, and never blocking on a FIFO put in its place.
  int fd = ::open(resolved.value.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastError();
  struct stat info {};
  DosError error = DosError::kNone;
  if (::fstat(fd, &info) != 0) error = LastError();
  else if (!S_ISREG(info.st_mode)) error = DosError::kAccessDenied;
  else GiveAway(fd, resolved.value);
  ::close(fd);
  return error;
}

namespace {

std::string UserName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->gr_name;
  return std::to_string(gid);
}

}  // namespace

DosResult<HostOwnership> HostFileSystem::OwnershipOf(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.value.exists) return DosError::kFileNotFound;
  struct stat info {};
  if (::stat(resolved.value.host_path.c_str(), &info) != 0) return LastError();
  HostOwnership ownership;
  ownership.owner_uid = info.st_uid;
  ownership.owner_gid = info.st_gid;
  ownership.mode = static_cast<uint32_t>(info.st_mode & 07777);
  ownership.owner_name = UserName(info.st_uid);
  ownership.group_name = GroupName(info.st_gid);
  ownership.process_uid = ::geteuid();
  ownership.process_name = UserName(::geteuid());
  ownership.gives_away = ::geteuid() == 0;
  return ownership;
}

DosResult<std::string> HostFileSystem::HostPath(std::string_view dos_name) {
  auto resolved = resolver_.Resolve(dos_name);
  if (!resolved.ok()) return resolved.error;
  // `exists` is not checked, so a name that is still to be created gets its path too;
  // `MakeDirectory` relies on that.
  return resolved.value.host_path;
}

}  // namespace tk::platform
