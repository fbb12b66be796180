#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_time_library.h"
#include "tools/bbs_fixture.h"

namespace tk::e2e {

using testing::FakeTimeLibrary;

// Helpers for tests that run the real programs on real files: a temporary
// BBS tree on the host disk and a child-process runner with a clean,
// explicit environment.

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
/// when the object goes, unless TK_KEEP_E2E_TREES is set (for looking at a
/// failed test's files).
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  /// The host path of `relative` ("RA/MSGBASE/USERS.BBS") under the root.
  /// Each component names an existing entry exactly, or else one that
  /// differs only in the case of ASCII letters (the program keeps a file's
  /// host name but creates new names in upper case); a component that
  /// matches nothing is kept as written.
  std::string Path(std::string_view relative) const;
  /// The host path that the DOS name "C:\X\Y" (or "\X\Y") has with C: mapped
  /// to the root, components matched as `Path` does.
  std::string HostPathOf(std::string_view dos_name) const;

  void MakeDirectories(std::string_view relative) const;
  void WriteFile(std::string_view relative, std::string_view bytes) const;
  /// The bytes of a file; empty when it is missing.
  std::string ReadFile(std::string_view relative) const;
  bool Exists(std::string_view relative) const;
  /// The names in a directory, sorted; empty when it is missing.
  std::vector<std::string> List(std::string_view relative) const;
  /// Every file under the root (relative path) with its size and
  /// modification time, for checking that a run touched nothing.
  std::map<std::string, std::string> Snapshot() const;

  /// Writes `tree` (DOS names on drive C:) into the root. The directories
  /// are created; file names are written as the tree gives them.
  void WriteBbs(const fixture::BbsTree& tree) const;

 private:
  std::string root_;
};

/// How to run a program.
struct RunOptions {
  std::vector<std::string> arguments;
  /// The child's whole environment besides PATH (taken from this process
  /// unless given here).
  std::map<std::string, std::string> environment;
  std::string working_directory;
  /// RLIMIT_FSIZE of the child, in bytes.
  std::optional<uint64_t> file_size_limit;
  /// RLIMIT_NOFILE of the child: the file descriptors it may hold at once.
  std::optional<uint64_t> open_file_limit;
  /// Bytes on the child's standard input, then end of input.
  std::string input;
  /// Standard output's reader takes this many bytes and then closes the
  /// pipe, as `| head -c N` does (0: before the program writes anything).
  /// The pipe then holds one page, so that what the program writes beyond
  /// it surely meets the closed pipe.
  std::optional<size_t> output_taken;
  /// Sends `terminate_signal` this many milliseconds after the start, if
  /// still running.
  std::optional<int> terminate_after_ms;
  int terminate_signal = SIGTERM;
  int timeout_seconds = 60;
};

struct RunResult {
  int exit_code = -1;  ///< -1 when the child did not exit normally
  int signal = 0;      ///< the signal that ended it, else 0
  std::string out;
  std::string err;
  double seconds = 0;  ///< wall time from start to end
  double cpu_seconds = 0;  ///< processor time of the program, user and system
  /// Everything above as one text, for a failure message.
  std::string Describe() const;
};

/// Runs `program` with `options` and waits for it; kills it after the
/// timeout (which then shows as signal SIGKILL).
RunResult RunProgram(const std::string& program, const RunOptions& options);

/// The path of a built program: $TK_BINARY_DIR/`relative` (the build
/// directory this library was built in when the variable is not set).
std::string BuiltProgram(std::string_view relative);
/// $TK_BINARY_DIR/src/run/tallykeeper.
std::string TallykeeperBinary();
/// $TK_BINARY_DIR/src/tools/tlkutil/tlkutil.
std::string TlkutilBinary();
/// The project's source tree: $TK_SOURCE_DIR, else the one this library was
/// built from.
std::string SourceDirectory();
/// The project's scripts (the pkzip adapter among them): $TK_SOURCE_DIR/scripts,
/// else those of the source tree this library was built from.
std::string ScriptsDirectory();

/// Options for running tallykeeper in `tree` the way the sysop's batch does:
/// C: mapped to the root, RA=C:\RA, the text screen, TZ=UTC, the working
/// directory C:\WORK (where config.tlk is).
RunOptions TallykeeperOptions(const TempTree& tree, std::vector<std::string> arguments = {});

/// Runs tallykeeper with `options`.
RunResult RunTallykeeper(const RunOptions& options);

/// Makes the child's clock start at `moment` ("2024-03-15 10:00:00", local
/// time of the child's TZ) and run on from there, through libfaketime
/// preloaded into the child itself (no wrapper process, so signals reach the
/// program). False when faketime is not installed.
bool PinClock(RunOptions& options, std::string_view moment);

/// A child process that holds a POSIX record lock (F_SETLK, as DOSBox,
/// dosemu and the BBS's other tools take it) of `length` bytes at `offset`
/// of a host file, from construction until `Release` or destruction.
class LockHolder {
 public:
  LockHolder(const std::string& host_path, uint64_t offset, uint64_t length);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  /// True when the child reported the lock taken.
  bool held() const { return held_; }
  /// Ends the child, which drops the lock.
  void Release();

 private:
  int child_ = -1;  ///< process id
  int release_fd_ = -1;
  bool held_ = false;
};

/// The lines of `text` split at "\n" (a last line without one included).
std::vector<std::string> Lines(std::string_view text);

/// The full path of `program` in the PATH directories; empty when missing.
std::string FindOnPath(std::string_view program);
/// True when `program` is found on PATH.
bool OnPath(std::string_view program);

/// Opens `tree` for reading to every account, as a tree owned by another
/// account is: each directory up to the root and each of `directories`
/// (relative to the root) mode 0755, every file 0644.
void ShareForReading(const TempTree& tree, const std::vector<std::string>& directories);
/// A copy of tallykeeper in the root of `tree` (mode 0755), for a run as
/// another account, which may not reach the build tree; its host path.
std::string CopyTallykeeperInto(const TempTree& tree);

}  // namespace tk::e2e
