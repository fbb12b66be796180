#include "platform/host_child_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/dos_text.h"
#include "platform/errno_map.h"

namespace tk::platform {
namespace {

// Failures of a child's start, in the DOS EXEC's own terms.
DosError ExecErrorFromErrno(int error, const std::string& program) {
  if (error == EACCES) {
    // A DOS program copied next to the BBS is a plain file without an
    // execute bit: for the caller that is a file the host cannot run as a
    // program, as DOS says of a file that is no program (11).
    struct stat info {};
    if (stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
      return DosError::kInvalidFormat;
  }
  return DosErrorFromErrno(error, HostCall::kExec);
}

// The directory part of a DOS name, up to and including its last separator;
// "C:" for a name that is a drive and a file; empty without either.
std::string DirectoryPartOf(std::string_view dos_name) {
  size_t separator = dos_name.find_last_of("\\/");
  if (separator != std::string_view::npos) return std::string(dos_name.substr(0, separator + 1));
  if (dos_name.size() >= 2 && dos_name[1] == ':') return std::string(dos_name.substr(0, 2));
  return {};
}

// DOS knows the device NUL under any directory and with any extension;
// blanks at the end of the name part do not count.
bool NamesNullDevice(std::string_view dos_name) {
  std::string_view leaf = dos_name.substr(DirectoryPartOf(dos_name).size());
  std::string_view name_part = leaf.substr(0, leaf.find('.'));
  while (!name_part.empty() && name_part.back() == ' ') name_part.remove_suffix(1);
  return UpperCaseAscii(name_part) == "NUL";
}

// An owned host descriptor, closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

enum class StreamUse { kInput, kOutput };

// Opens `dos_name` on the host with `flags`; the descriptor is moved above
// the standard handles, so that placing it on one of them in the child can
// never be a no-op that keeps close-on-exec.
DosResult<Descriptor> OpenHost(const std::string& host_path, int flags) {
  int fd = open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return DosErrorFromErrno(errno);
  Descriptor opened(fd);
  if (fd <= STDERR_FILENO) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return DosErrorFromErrno(errno);
    return Descriptor(moved);
  }
  return opened;
}

// Checks that the directory of a device name exists: DOS finds NUL only in
// an existing directory.
DosError CheckDeviceDirectory(FileSystem& fs, std::string_view dos_name) {
  std::string directory = DirectoryPartOf(dos_name);
  if (directory.empty()) return DosError::kNone;
  bool has_drive = directory.size() >= 2 && directory[1] == ':';
  std::string_view path = has_drive ? std::string_view(directory).substr(2) : directory;
  if (path.empty() || path == "\\" || path == "/") {
    char drive = has_drive ? directory[0] : fs.CurrentDrive();
    return fs.CurrentDirectory(drive).ok() ? DosError::kNone : DosError::kPathNotFound;
  }
  directory.pop_back();
  auto attributes = fs.GetAttributes(directory);
  if (!attributes.ok() || (attributes.value & kAttrDirectory) == 0) return DosError::kPathNotFound;
  return DosError::kNone;
}

// Opens one redirection the DOS way: through the file system, so the name
// rules and error codes are those of every other file, then on the host.
DosResult<Descriptor> OpenRedirection(FileSystem& fs, const StreamRedirection& redirection,
                                      StreamUse use) {
  const std::string& name = redirection.dos_name;
  if (NamesNullDevice(name)) {
    DosError error = CheckDeviceDirectory(fs, name);
    if (error != DosError::kNone) return error;
    return OpenHost("/dev/null", use == StreamUse::kInput ? O_RDONLY : O_WRONLY);
  }
  DosResult<std::unique_ptr<File>> file;
  int flags = O_WRONLY;
  if (use == StreamUse::kInput) {
    file = fs.Open(name, OpenAccess::kRead);
    flags = O_RDONLY;
  } else if (redirection.append) {
    file = fs.Open(name, OpenAccess::kReadWrite);
    if (!file.ok()) file = fs.Create(name);
    flags = O_RDWR;
  } else {
    file = fs.Create(name);
  }
  if (!file.ok()) return file.error;
  file.value->Close();
  auto host_path = fs.HostPath(name);
  if (!host_path.ok()) return host_path.error;
  auto opened = OpenHost(host_path.value, flags);
  if (opened.ok() && redirection.append && lseek(opened.value.get(), 0, SEEK_END) < 0)
    return DosErrorFromErrno(errno);
  return opened;
}

std::vector<char*> NullTerminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Spawn settings that clean up after the spawn in every case.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// The child starts as a fresh process would: every signal at its default
// action (the caller's stop handlers and ignored signals are not passed on)
// and nothing blocked.
void ResetSignals(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace

ChildOutcome HostChildLauncher::Run(const ChildRequest& request) {
  const std::array<const StreamRedirection*, 3> streams{&request.input, &request.output,
                                                        &request.error};
  std::array<Descriptor, 3> redirected;
  Descriptor captured;
  if (request.captured_output != nullptr) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return {ChildOutcome::Kind::kCouldNotExecute, 0, DosErrorFromErrno(errno, HostCall::kExec)};
    captured = Descriptor(ends[0]);
    redirected[1] = Descriptor(ends[1]);
  }
  for (int handle = 0; handle < 3; ++handle) {
    if (streams[handle]->dos_name.empty() || (handle == 1 && captured.get() >= 0)) continue;
    auto opened = OpenRedirection(fs_, *streams[handle],
                                  handle == 0 ? StreamUse::kInput : StreamUse::kOutput);
    if (!opened.ok())
      return {ChildOutcome::Kind::kRedirectionFailed, 0, opened.error};
    redirected[handle] = std::move(opened.value);
  }

  SpawnSettings settings;
  for (int handle = 0; handle < 3; ++handle)
    if (redirected[handle].get() >= 0)
      posix_spawn_file_actions_adddup2(&settings.actions, redirected[handle].get(), handle);
  // Every file of the program is close-on-exec already; this also keeps out
  // any descriptor a library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  ResetSignals(settings.attributes);

  // The child changes its directory before the program is looked up, so a
  // program named relative to this process's directory is named in full.
  std::string program = request.program;
  if (!request.working_directory.empty()) {
    if (!program.empty() && program[0] != '/') {
      std::array<char, 4096> here{};
      if (getcwd(here.data(), here.size()) != nullptr)
        program = std::string(here.data()) + "/" + program;
    }
    posix_spawn_file_actions_addchdir_np(&settings.actions, request.working_directory.c_str());
  }

  std::vector<std::string> arguments = request.arguments;
  if (arguments.empty()) arguments.push_back(request.program);
  auto argv = NullTerminated(arguments);
  auto envp = NullTerminated(request.environment);

  // What the program wrote so far must come before what the child writes.
  std::fflush(nullptr);
  pid_t pid = 0;
  int spawn_error = posix_spawn(&pid, program.c_str(), &settings.actions, &settings.attributes,
                                argv.data(), envp.data());
  for (auto& descriptor : redirected) descriptor = Descriptor();
  if (spawn_error != 0)
    return {ChildOutcome::Kind::kCouldNotExecute, 0, ExecErrorFromErrno(spawn_error, program)};
  // Read to the end before the wait, so a child with much to say never
  // blocks on a full pipe.
  if (captured.get() >= 0) {
    std::array<char, 65536> block{};
    while (true) {
      ssize_t got = ::read(captured.get(), block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      request.captured_output->append(block.data(), static_cast<size_t>(got));
    }
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // Only a caller that ignores SIGCHLD loses the child's status; the child
    // did run, so that is reported as a plain end.
    if (errno != EINTR) return {ChildOutcome::Kind::kExited, 0, DosError::kNone};
  }
  if (WIFSIGNALED(status)) return {ChildOutcome::Kind::kKilled, WTERMSIG(status), DosError::kNone};
  return {ChildOutcome::Kind::kExited, WEXITSTATUS(status), DosError::kNone};
}

std::optional<std::string> HostChildLauncher::FindExecutable(std::string_view host_directory,
                                                             std::string_view name) {
  if (host_directory.empty() || name.empty()) return std::nullopt;
  std::string path(host_directory);
  if (path.back() != '/') path += '/';
  path += name;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

std::optional<std::string> HostChildLauncher::FindInstalledHelper(std::string_view name) {
  // Only a bare name: a helper is never reached through a path of its own.
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  return FindExecutable(InstalledHelperDirectory(), name);
}

namespace {

// The directory of the running program, with its "/"; empty when its path
// cannot be read.
std::string OwnDirectory() {
  std::array<char, 4096> own_path{};
  ssize_t length = ::readlink("/proc/self/exe", own_path.data(), own_path.size() - 1);
  if (length <= 0) return {};
  std::string program(own_path.data(), static_cast<size_t>(length));
  size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash + 1);
}

}  // namespace

std::optional<std::string> HostChildLauncher::FindCompanionProgram(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  return FindExecutable(OwnDirectory(), name);
}

std::string InstalledHelperDirectory() {
#ifdef TALLYKEEPER_HELPERS_FROM_BINDIR
  const std::string directory = OwnDirectory();
  if (directory.empty()) return {};
  return directory + TALLYKEEPER_HELPERS_FROM_BINDIR;
#else
  return {};
#endif
}

}  // namespace tk::platform
