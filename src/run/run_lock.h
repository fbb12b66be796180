#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/night_files.h"
#include "log/early_end.h"
#include "platform/file_system.h"

namespace tk {

/// The lock file beside USERS.BBS. It is created when missing and never
/// deleted: the lock is the kernel's, held by the open file, so a run that is
/// killed leaves no lock that the next one must clear away. Beyond the lock,
/// the file holds the names of the run's temporary files while they exist
/// (platform/temporary_files.h).
inline constexpr std::string_view kRunLockName = night_files::kRunLockLeaf;

/// What the screen and standard error say when another run holds the lock.
inline constexpr std::string_view kAnotherRunWorking =
    "Another Tallykeeper run is working on this BBS";

/// What taking the run lock came to.
struct RunLockTaken {
  /// The lock file, held as long as it stays open (until the process ends);
  /// nullptr when the lock is not held.
  std::unique_ptr<platform::File> file;
  /// kNone when held; kLockViolation when another run holds it; else what
  /// kept the file from being opened or created ("opening") or locked
  /// ("locking").
  platform::DosError error = platform::DosError::kNone;
  std::string_view operation;
};

/// The one-run-at-a-time lock of a BBS: an exclusive lock of the first byte
/// of the lock file in the user-base directory, taken without waiting.
RunLockTaken TakeRunLock(platform::FileSystem& fs, const std::string& user_base_directory);

/// A run that cannot take the lock for another reason than another run
/// must not work, since it could not keep others out: the end for a lock
/// file that cannot be opened, created or locked. A directory that is not
/// there (an unmapped drive, a missing directory) has no USERS.BBS either:
/// `kExitUserBaseMissing`; one the run may not write, or a name with twins,
/// cannot take the new user base: `kExitConfiguration`; any other failure
/// is the DOS run-time error of its operation, as for any unexpected file
/// failure (`kExitRunTimeErrors`: the exit code is the error's number).
struct RunLockEnd {
  EarlyEnd end;
  /// The screen's line, DOS names only.
  std::string screen;
  /// The end is the run-time error of the lock file's operation: after the
  /// log's line, `RunTimeError` says it on standard error in its own words.
  bool run_time_error = false;
};
RunLockEnd RunLockFailure(platform::FileSystem& fs, const std::string& user_base_directory,
                          const RunLockTaken& taken);

}  // namespace tk
