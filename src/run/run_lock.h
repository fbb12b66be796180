#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tk {

/// The lock file beside USERS.BBS. It is created when missing and never
/// deleted: the lock is the kernel's, held by the open file, so a run that is
/// killed leaves no lock that the next one must clear away. Beyond the lock,
/// the file holds the names of the run's temporary files while they exist
/// (platform/temporary_files.h).
inline constexpr std::string_view kRunLockName = "\\tallykpr.lck";

/// What the screen and standard error say when another run holds the lock.
inline constexpr std::string_view kAnotherRunWorking =
    "Another Tallykeeper run is working on this BBS";

/// The one-run-at-a-time lock of a BBS: an exclusive lock of the first byte
/// of the lock file in the user-base directory, taken without waiting and
/// held as long as the returned file stays open (until the process ends).
/// Returns nullptr when another run holds it. The file's own open or create
/// failing, or a lock failure other than a conflict, stops the program with
/// the run-time error report, since a run that cannot keep others out must
/// not touch the BBS.
std::unique_ptr<platform::File> TakeRunLock(platform::FileSystem& fs,
                                            const std::string& user_base_directory);

}  // namespace tk
