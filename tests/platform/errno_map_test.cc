/*
 * Checks the translation of host errno values into DOS error codes. The kind of call is part of
 * the question, because one errno can need different answers: ENOENT is a missing file for a file
 * call but a missing path for a directory call, and EACCES is a denied access for a file but a
 * held lock for a lock call. Host errors with no closer match, here EIO and EINVAL, become the
 * general failure.
 */
#include "platform/errno_map.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

// Zero is a valid input and gives kNone.
TEST(ErrnoMapTest, EachHostErrorHasItsDosCode) {
  struct Case {
    int error_number;
    HostCall call;
    DosError dos;
  };
  const Case cases[] = {
      {0, HostCall::kFile, DosError::kNone},
      {ENOENT, HostCall::kFile, DosError::kFileNotFound},
      {ENOENT, HostCall::kDirectory, DosError::kPathNotFound},
      {ENOTDIR, HostCall::kFile, DosError::kPathNotFound},
      {ENAMETOOLONG, HostCall::kFile, DosError::kPathNotFound},
      {ELOOP, HostCall::kFile, DosError::kPathNotFound},
      {EMFILE, HostCall::kFile, DosError::kTooManyOpenFiles},
      {ENFILE, HostCall::kFile, DosError::kTooManyOpenFiles},
      {EACCES, HostCall::kFile, DosError::kAccessDenied},
      {EPERM, HostCall::kFile, DosError::kAccessDenied},
      {EROFS, HostCall::kFile, DosError::kAccessDenied},
      {EISDIR, HostCall::kFile, DosError::kAccessDenied},
      {ENOTEMPTY, HostCall::kDirectory, DosError::kAccessDenied},
      {EBADF, HostCall::kFile, DosError::kInvalidHandle},
      {ENOMEM, HostCall::kFile, DosError::kNotEnoughMemory},
      {ENOEXEC, HostCall::kFile, DosError::kInvalidFormat},
      {ENODEV, HostCall::kFile, DosError::kInvalidDrive},
      {EXDEV, HostCall::kFile, DosError::kNotSameDevice},
      {ETXTBSY, HostCall::kFile, DosError::kSharingViolation},
      {EBUSY, HostCall::kFile, DosError::kSharingViolation},
      {EEXIST, HostCall::kFile, DosError::kFileExists},
      // A lock held elsewhere: F_SETLK reports it as EAGAIN or EACCES.
      {EAGAIN, HostCall::kLock, DosError::kLockViolation},
      {EACCES, HostCall::kLock, DosError::kLockViolation},
      {EBADF, HostCall::kLock, DosError::kInvalidHandle},
      // Starting a program: an argument list too long is, as on DOS, memory.
      {E2BIG, HostCall::kExec, DosError::kNotEnoughMemory},
      {ENOEXEC, HostCall::kExec, DosError::kInvalidFormat},
      {ENOENT, HostCall::kExec, DosError::kFileNotFound},
      {EIO, HostCall::kFile, DosError::kGeneralFailure},
      {EINVAL, HostCall::kFile, DosError::kGeneralFailure},
  };
  // The call is printed beside the errno because several errno values, such as EACCES and ENOEXEC,
  // occur in more than one row.
  for (const Case& c : cases)
    EXPECT_EQ(DosErrorFromErrno(c.error_number, c.call), c.dos)
        << "errno " << c.error_number << " call " << static_cast<int>(c.call);
}

}  // namespace
}  // namespace tk::platform
