/*
 * Maps a host error number to a DOS error, with the kind of call deciding where one number has
 * several meanings. The lock and exec cases come before the general switch, and numbers without a
 * case become a general failure.
 */
#include "platform/errno_map.h"

#include <cerrno>

namespace tk::platform {

DosError DosErrorFromErrno(int error_number, HostCall call) {
  // A lock held by another process may be reported as EACCES, which the switch would turn into
  // access denied.
  if (call == HostCall::kLock &&
      (error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EACCES))
    return DosError::kLockViolation;
  if (call == HostCall::kExec && error_number == E2BIG) return DosError::kNotEnoughMemory;
  switch (error_number) {
    case 0:
      return DosError::kNone;
    case ENOENT:
      return call == HostCall::kDirectory ? DosError::kPathNotFound : DosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
      return DosError::kAccessDenied;
    case EBADF:
      return DosError::kInvalidHandle;
    case ENOMEM:
      return DosError::kNotEnoughMemory;
    case ENOEXEC:
      return DosError::kInvalidFormat;
    case ENODEV:
    case ENXIO:
      return DosError::kInvalidDrive;
    case EXDEV:
      return DosError::kNotSameDevice;
    case ETXTBSY:
    case EBUSY:
      return DosError::kSharingViolation;
    // EWOULDBLOCK has no label here because it equals EAGAIN on Linux, and a duplicate label would
    // not compile.
    case EAGAIN:
      return DosError::kLockViolation;
    case EEXIST:
      return DosError::kFileExists;
    default:
      return DosError::kGeneralFailure;
  }
}

}  // namespace tk::platform
