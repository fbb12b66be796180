#include "run/run_lock.h"

#include "platform/process_exit.h"

namespace tk {

namespace {

constexpr uint64_t kLockedByte = 0;
constexpr uint64_t kLockedLength = 1;

// Two runs may both find the file missing; the one whose create loses opens
// the file the other made.
platform::DosResult<std::unique_ptr<platform::File>> OpenOrCreate(platform::FileSystem& fs,
                                                                  const std::string& name) {
  auto opened = fs.Open(name, platform::OpenAccess::kReadWrite);
  if (opened.error != platform::DosError::kFileNotFound) return opened;
  auto created = fs.CreateNew(name);
  if (created.error != platform::DosError::kFileExists) return created;
  return fs.Open(name, platform::OpenAccess::kReadWrite);
}

}  // namespace

std::unique_ptr<platform::File> TakeRunLock(platform::FileSystem& fs,
                                            const std::string& user_base_directory) {
  const std::string name = user_base_directory + std::string(kRunLockName);
  auto opened = OpenOrCreate(fs, name);
  if (!opened.ok())
    platform::RunTimeError(platform::DosErrorNumber(opened.error),
                           platform::ErrorPlace("opening", name));
  platform::DosError locked = opened.value->LockRange(kLockedByte, kLockedLength);
  if (locked == platform::DosError::kLockViolation) return nullptr;
  if (locked != platform::DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(locked), platform::ErrorPlace("locking", name));
  return std::move(opened.value);
}

}  // namespace tk
