#include "run/run_lock.h"

#include "log/log_lines.h"
#include "platform/exit_codes.h"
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

constexpr std::string_view kOpening = "opening";
constexpr std::string_view kLocking = "locking";

}  // namespace

RunLockTaken TakeRunLock(platform::FileSystem& fs, const std::string& user_base_directory) {
  const std::string name = user_base_directory + std::string(kRunLockName);
  auto opened = OpenOrCreate(fs, name);
  if (!opened.ok()) return {nullptr, opened.error, kOpening};
  platform::DosError locked = opened.value->LockRange(kLockedByte, kLockedLength);
  if (locked != platform::DosError::kNone) return {nullptr, locked, kLocking};
  return {std::move(opened.value), platform::DosError::kNone, {}};
}

RunLockEnd RunLockFailure(platform::FileSystem& fs, const std::string& user_base_directory,
                          const RunLockTaken& taken) {
  using platform::DosError;
  const std::string name = user_base_directory + std::string(kRunLockName);
  const std::string on_host = platform::DescribeOnHost(fs, name, taken.error);
  const bool opening = taken.operation == kOpening;
  RunLockEnd result;
  EarlyEnd& end = result.end;
  if (opening && (taken.error == DosError::kFileNotFound || taken.error == DosError::kPathNotFound ||
                  taken.error == DosError::kInvalidDrive)) {
    end.exit_code = platform::kExitUserBaseMissing;
    result.screen = "Could not reach the message base directory " + user_base_directory + "!";
    end.log_text = std::string(log_lines::kPrefix) + "The message base directory " +
                   user_base_directory + " cannot be reached, nothing done (" + on_host + ")";
    end.diagnostic = "the message base directory of CONFIG.RA cannot be reached, nothing done: " +
                     on_host;
    return result;
  }
  if (opening && (taken.error == DosError::kAccessDenied || taken.error == DosError::kAmbiguousName)) {
    end.exit_code = platform::kExitConfiguration;
    result.screen = "Could not open the run lock " + name + "!";
    end.log_text = std::string(log_lines::kPrefix) + "The run lock " + name +
                   " cannot be opened, nothing done (" + on_host + ")";
    end.diagnostic = "the run lock beside USERS.BBS cannot be opened or created, nothing done: " +
                     on_host;
    return result;
  }
  end.exit_code = platform::DosErrorNumber(taken.error);
  result.run_time_error = true;
  result.screen = "Could not " + std::string(opening ? "open" : "lock") + " the run lock " + name + "!";
  end.log_text = std::string(log_lines::kPrefix) + "Runtime error " +
                 std::to_string(end.exit_code) + " at " +
                 platform::ErrorPlace(taken.operation, name).Text() + " (" + on_host + ")";
  return result;
}

}  // namespace tk
