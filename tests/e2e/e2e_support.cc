#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"

extern char** environ;

namespace tk::e2e {
namespace {

namespace fs = std::filesystem;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded ('A' is 65, 'a' is 97); other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Joins `relative` ("/" or "\" between components) to `root`, each component
// matched exactly first, then without regard to case.
std::string Resolve(const std::string& root, std::string_view relative) {
  // With RA/CONFIG.RA on disk, "RA\config.ra" resolves to RA/CONFIG.RA. A component that matches
  // nothing is kept as given, so a new file gets exactly the name the caller wrote.
  fs::path path = root;
  std::string component;
  auto add = [&]() {
    // Leading, doubled and trailing separators give empty components, which are dropped, so "\RA"
    // and "RA" name the same place under the root.
    if (component.empty() || component == ".") {
      component.clear();
      return;
    }
    fs::path exact = path / component;
    std::error_code error;
    // The link itself is tested, not its target, so a dangling symlink still counts as an exact
    // match.
    if (!fs::exists(fs::symlink_status(exact, error)) && fs::is_directory(path, error)) {
      for (const auto& entry : fs::directory_iterator(path, error)) {
        if (SameIgnoringCase(entry.path().filename().string(), component)) {
          exact = entry.path();
          break;
        }
      }
    }
    path = exact;
    component.clear();
  };
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      add();
    } else {
      component += c;
    }
  }
  // The last component has no separator after it to trigger this; after a trailing separator the
  // call does nothing.
  add();
  return path.string();
}

// "C:\RA\TXT" -> "RA\TXT"; a name on another drive is refused, since only
// C: is mapped to the tree.
std::string RelativeOfDos(std::string_view dos_name) {
  // "C:RA" and "C:\RA" both end up under the root, because no current directory is taken into
  // account.
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    if (dos_name[0] != 'C' && dos_name[0] != 'c')
      throw std::invalid_argument("only drive C: is in the tree: " + std::string(dos_name));
    dos_name.remove_prefix(2);
  }
  return std::string(dos_name);
}

// Reads errno when called, so it must come directly after the failed call, before anything else
// can overwrite errno.
void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The file services the fixture writer needs (directories and whole files)
// on the tree's host directory, names kept exactly as the fixture gives them.
class TreeFile : public platform::File {
 public:
  TreeFile(int fd, std::string dos_name) : fd_(fd), dos_name_(std::move(dos_name)) {}
  ~TreeFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  platform::DosResult<size_t> Read(std::span<uint8_t>) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<size_t> Write(std::span<const uint8_t> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }
  platform::DosError Seek(uint64_t) override { return platform::DosError::kAccessDenied; }
  platform::DosResult<uint64_t> Position() override { return platform::DosError::kAccessDenied; }
  platform::DosResult<uint64_t> Size() override { return platform::DosError::kAccessDenied; }
  platform::DosError Truncate() override { return platform::DosError::kAccessDenied; }
  platform::DosError Sync() override { return platform::DosError::kNone; }
  platform::DosError LockRange(uint64_t, uint64_t) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosError UnlockRange(uint64_t, uint64_t) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosError ProbeLock(uint64_t, uint64_t) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<platform::NameState> LookAtName() override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosError Close() override {
    if (fd_ < 0) return platform::DosError::kInvalidHandle;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? platform::DosError::kNone : platform::DosError::kAccessDenied;
  }
  const std::string& DosName() const override { return dos_name_; }

 private:
  int fd_;
  std::string dos_name_;
};

class TreeWriter : public platform::FileSystem {
 public:
  explicit TreeWriter(const TempTree& tree) : tree_(tree) {}

  platform::DosResult<std::unique_ptr<platform::File>> Create(std::string_view dos_name) override {
    std::string host = tree_.HostPathOf(dos_name);
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return platform::DosError::kPathNotFound;
    return std::unique_ptr<platform::File>(new TreeFile(fd, std::string(dos_name)));
  }
  platform::DosResult<std::unique_ptr<platform::File>> Open(std::string_view,
                                                            platform::OpenAccess) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<std::unique_ptr<platform::File>> CreateNew(std::string_view) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<std::unique_ptr<platform::File>> CreateUnique(std::string_view,
                                                                    std::string*) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosError Delete(std::string_view) override { return platform::DosError::kAccessDenied; }
  platform::DosError Replace(std::string_view, std::string_view) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosError SyncDirectory(std::string_view) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosError RenameWithoutReplacing(std::string_view, std::string_view) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<uint8_t> GetAttributes(std::string_view) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<std::vector<platform::FoundFile>> FindFiles(std::string_view,
                                                                  uint8_t) override {
    return platform::DosError::kAccessDenied;
  }
  platform::DosResult<uint64_t> FreeSpace(std::string_view) override {
    return platform::DosError::kAccessDenied;
  }
  char CurrentDrive() override { return 'C'; }
  platform::DosResult<std::string> CurrentDirectory(char) override { return std::string("\\"); }
  platform::DosResult<std::string> HostPath(std::string_view dos_name) override {
    return tree_.HostPathOf(dos_name);
  }

 private:
  const TempTree& tree_;
};

// The steady clock keeps timeouts right even if the system time is changed during a run.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sets the caller's variable to -1, which makes repeated calls harmless and tells the poll loop
// that this pipe is finished.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TempTree::TempTree() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tk_e2e_XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) Fail("mkdtemp " + pattern);
  root_ = name.data();
}

TempTree::~TempTree() {
  // Any value keeps the tree for inspection, even an empty one.
  if (std::getenv("TK_KEEP_E2E_TREES") != nullptr) return;
  std::error_code error;
  // A test may leave a directory without write permission; give it back so
  // everything under it can go.
  for (auto it = fs::recursive_directory_iterator(root_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // The iterator enters a directory only on the next increment, so the permission is restored
    // just in time. Symlinks are skipped because changing permissions would follow them, possibly
    // out of the tree.
    if (it->is_directory(error) && !it->is_symlink(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(root_, error);
}

std::string TempTree::Path(std::string_view relative) const { return Resolve(root_, relative); }

std::string TempTree::HostPathOf(std::string_view dos_name) const {
  return Resolve(root_, RelativeOfDos(dos_name));
}

// Existing parents are matched without regard to case: "ra/txt" is made inside an existing RA.
void TempTree::MakeDirectories(std::string_view relative) const {
  fs::create_directories(Path(relative));
}

// Creates missing parent directories and replaces the whole content of an existing file.
void TempTree::WriteFile(std::string_view relative, std::string_view bytes) const {
  fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("writing " + path.string());
}

std::string TempTree::ReadFile(std::string_view relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  // A missing file reads like an empty one; use Exists where the difference matters.
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool TempTree::Exists(std::string_view relative) const {
  std::error_code error;
  return fs::exists(Path(relative), error);
}

// Names of files and subdirectories of one level, sorted because the host lists them in no fixed
// order. A missing directory gives an empty list.
std::vector<std::string> TempTree::List(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(Path(relative), error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Meant for comparing the tree before and after a run. Files are represented by size and
// modification time, not content; directories carry no time, so a change inside one shows only
// through its entries.
std::map<std::string, std::string> TempTree::Snapshot() const {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    // lstat describes a symlink itself rather than its target. An entry that cannot be examined is
    // left out.
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string relative = fs::relative(it->path(), root_).string();
    if (S_ISDIR(info.st_mode)) {
      files[relative + "/"] = "directory";
      continue;
    }
    // The nanoseconds are not padded, so 5 s and 7 ns reads "5.7": compare these texts for
    // equality, do not parse them as decimals.
    std::ostringstream text;
    text << info.st_size << " bytes, modified " << info.st_mtim.tv_sec << "."
         << info.st_mtim.tv_nsec;
    files[relative] = text.str();
  }
  return files;
}

void TempTree::WriteBbs(const fixture::BbsTree& tree) const {
  TreeWriter writer(*this);
  platform::DosError error =
      fixture::WriteBbsTree(writer, tree, [this](std::string_view dos_directory) {
        std::error_code failed;
        // A directory that already exists is not an error here.
        fs::create_directories(HostPathOf(dos_directory), failed);
        return failed ? platform::DosError::kPathNotFound : platform::DosError::kNone;
      });
  if (error != platform::DosError::kNone)
    throw std::runtime_error("cannot write the fixture BBS under " + root_ + ": DOS error " +
                             std::to_string(platform::DosErrorNumber(error)));
}

std::string RunResult::Describe() const {
  std::ostringstream text;
  text << "exit code " << exit_code << ", signal " << signal << ", " << seconds << " s ("
       << cpu_seconds << " s processor time)\n"
       << "--- standard output ---\n"
       << out << "--- standard error ---\n"
       << err;
  return text.str();
}

RunResult RunProgram(const std::string& program, const RunOptions& options) {
  // A child that ends before reading its input must not end this process.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
  std::map<std::string, std::string> environment = options.environment;
  // A sanitizer build's settings reach the programs it checks.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && environment.find(name) == environment.end()) environment[name] = value;
  }
  if (environment.find("PATH") == environment.end()) {
    const char* path = std::getenv("PATH");
    environment["PATH"] = path ? path : "/usr/bin:/bin";
  }
  std::vector<std::string> environment_texts;
  for (const auto& [name, value] : environment) environment_texts.push_back(name + "=" + value);
  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> argv, envp;
  for (std::string& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  for (std::string& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  const char* directory =
      options.working_directory.empty() ? nullptr : options.working_directory.c_str();
  struct rlimit limit {};
  if (options.file_size_limit) limit.rlim_cur = limit.rlim_max = *options.file_size_limit;
  struct rlimit file_limit {};
  if (options.open_file_limit)
    file_limit.rlim_cur = file_limit.rlim_max = *options.open_file_limit;

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(err_pipe, O_CLOEXEC) != 0)
    Fail("pipe");
  if (options.output_taken) ::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);

  const auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(126);
    if (options.file_size_limit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    if (options.open_file_limit && ::setrlimit(RLIMIT_NOFILE, &file_limit) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (options.input.empty()) CloseIfOpen(in_fd);
  if (options.output_taken && *options.output_taken == 0) CloseIfOpen(out_fd);

  RunResult result;
  size_t input_done = 0;
  bool terminated = false, killed = false;
  int status = 0;
  struct rusage usage {};
  bool exited = false;
  while (!exited) {
    double elapsed = SecondsSince(start);
    if (options.terminate_after_ms && !terminated && elapsed * 1000 >= *options.terminate_after_ms) {
      ::kill(child, options.terminate_signal);
      terminated = true;
    }
    if (!killed && elapsed >= options.timeout_seconds) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    std::vector<pollfd> waits;
    if (out_fd >= 0) waits.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) waits.push_back({err_fd, POLLIN, 0});
    if (in_fd >= 0) waits.push_back({in_fd, POLLOUT, 0});
    // A signal due soon is sent on time, not at the next 20 ms tick.
    int wait_ms = 20;
    if (options.terminate_after_ms && !terminated)
      wait_ms = std::clamp(static_cast<int>(*options.terminate_after_ms - elapsed * 1000), 1, 20);
    if (waits.empty()) {
      // Both outputs are closed; wait for the process itself.
      pid_t done = ::wait4(child, &status, WNOHANG, &usage);
      if (done == child) {
        exited = true;
        break;
      }
      ::usleep(5000);
      continue;
    }
    int ready = ::poll(waits.data(), waits.size(), wait_ms);
    if (ready < 0 && errno != EINTR) Fail("poll");
    for (const pollfd& wait : waits) {
      if (wait.revents == 0) continue;
      if (wait.fd == in_fd) {
        ssize_t n = ::write(in_fd, options.input.data() + input_done,
                            options.input.size() - input_done);
        if (n > 0) input_done += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) input_done = options.input.size();
        if (input_done == options.input.size()) CloseIfOpen(in_fd);
        continue;
      }
      char buffer[65536];
      ssize_t n = ::read(wait.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::string& into = wait.fd == out_fd ? result.out : result.err;
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
        if (wait.fd == out_fd && options.output_taken && into.size() >= *options.output_taken) {
          into.resize(*options.output_taken);
          CloseIfOpen(out_fd);
        }
      } else if (wait.fd == out_fd) {
        CloseIfOpen(out_fd);
      } else {
        CloseIfOpen(err_fd);
      }
    }
  }
  CloseIfOpen(in_fd);
  CloseIfOpen(out_fd);
  CloseIfOpen(err_fd);
  // libfaketime keeps a semaphore and a shared memory segment named after
  // the process, removed only by an exit that runs destructors: the
  // program's own exit (_Exit, as the DOS run-time's) and a SIGKILL leave
  // them, and a later process of the same number under another user then
  // cannot start. The child is reaped, so its number's files are its own.
  ::unlink(("/dev/shm/sem.faketime_sem_" + std::to_string(child)).c_str());
  ::unlink(("/dev/shm/faketime_shm_" + std::to_string(child)).c_str());
  result.seconds = SecondsSince(start);
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string BuiltProgram(std::string_view relative) {
  const char* binary_dir = std::getenv("TK_BINARY_DIR");
  // An empty TK_BINARY_DIR counts as unset.
  std::string base = binary_dir && *binary_dir ? binary_dir : TK_DEFAULT_BINARY_DIR;
  return base + "/" + std::string(relative);
}

std::string TallykeeperBinary() { return BuiltProgram("src/run/tallykeeper"); }
std::string TlkutilBinary() { return BuiltProgram("src/tools/tlkutil/tlkutil"); }

std::string SourceDirectory() {
  const char* source_dir = std::getenv("TK_SOURCE_DIR");
  return source_dir && *source_dir ? source_dir : TK_DEFAULT_SOURCE_DIR;
}

std::string ScriptsDirectory() { return SourceDirectory() + "/scripts"; }

RunOptions TallykeeperOptions(const TempTree& tree, std::vector<std::string> arguments) {
  RunOptions options;
  options.arguments = std::move(arguments);
  options.environment = {
      {"TALLYKEEPER_DRIVES", "C=" + tree.root()},
      {"RA", "C:\\RA"},
      {"TALLYKEEPER_SCREEN", "text"},
      {"TZ", "UTC"},
  };
  // Looked up on disk now, so the tree should be written first if its directory may be spelled in
  // another case. If it is missing when the program starts, the run ends with code 126.
  options.working_directory = tree.HostPathOf("C:\\WORK");
  return options;
}

RunResult RunTallykeeper(const RunOptions& options) {
  return RunProgram(TallykeeperBinary(), options);
}

// On false the options are unchanged and the run would see the real time, so the caller must skip
// the test or work out the date itself.
bool PinClock(RunOptions& options, std::string_view moment) {
  std::string library = FakeTimeLibrary();
  if (library.empty()) return false;
  options.environment["LD_PRELOAD"] = library;
  // "@" starts the clock at the moment and lets it run, so waits still pass.
  options.environment["FAKETIME"] = "@" + std::string(moment);
  options.environment["FAKETIME_NO_CACHE"] = "1";
  return true;
}

// The lock is taken in a child because fcntl locks belong to a process and never conflict with its
// own requests. The constructor returns once the child has said whether it got the lock.
LockHolder::LockHolder(const std::string& host_path, uint64_t offset, uint64_t length) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) Fail("pipe");
  pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    char answer = 'n';
    // A write lock needs a descriptor that is open for writing.
    int fd = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = static_cast<off_t>(offset);
      // A length of 0 locks from the offset to the end of the file, however far it grows.
      range.l_len = static_cast<off_t>(length);
      // Does not wait: if another process already holds part of the range, the answer stays 'n'.
      if (::fcntl(fd, F_SETLK, &range) == 0) answer = 'y';
    }
    (void)!::write(ready[1], &answer, 1);
    // Holds the lock until the parent closes its end (or dies).
    char ignored;
    while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  child_ = child;
  release_fd_ = release[1];
  char answer = 'n';
  // If the child dies before answering, the read meets end of file and the answer remains 'n'.
  // That works only because the parent has closed its own write end.
  while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  held_ = answer == 'y';
}

LockHolder::~LockHolder() { Release(); }

void LockHolder::Release() {
  // Must come before the wait, as the child exits only when this pipe closes. Once waitpid
  // returns, the lock is gone. A second call finds both members at -1 and does nothing.
  CloseIfOpen(release_fd_);
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
  }
  held_ = false;
}

// "a\n\nb\n" gives "a", "" and "b": blank lines are kept, a final newline adds no extra line, and
// a '\r' stays in its line.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    // An empty entry means the current directory, as in a shell: "/usr/bin::/bin" searches
    // /usr/bin, then ".", then /bin.
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

bool OnPath(std::string_view program) { return !FindOnPath(program).empty(); }

void ShareForReading(const TempTree& tree, const std::vector<std::string>& directories) {
  for (std::string directory = tree.root(); directory.size() > 1;
       directory = directory.substr(0, directory.rfind('/')))
    ::chmod(directory.c_str(), 0755);
  for (const auto& [path, state] : tree.Snapshot()) ::chmod(tree.Path(path).c_str(), 0644);
  for (const std::string& directory : directories)
    ::chmod(tree.Path(directory).c_str(), 0755);
}

std::string CopyTallykeeperInto(const TempTree& tree) {
  // Another account may not reach the build tree (a checkout in a directory
  // of mode 0700, as mktemp makes them), so the run uses a copy kept in the
  // tree, where every directory up to the root is open to others.
  const std::string program = tree.Path("tallykeeper");
  fs::copy_file(TallykeeperBinary(), program, fs::copy_options::overwrite_existing);
  ::chmod(program.c_str(), 0755);
  return program;
}

}  // namespace tk::e2e
