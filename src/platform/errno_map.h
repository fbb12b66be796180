#pragma once

#include "platform/dos_error.h"

namespace tk::platform {

/// What a failed host call was doing, where the same errno means different
/// DOS errors.
enum class HostCall {
  kFile,       ///< on a file: a missing entry is "file not found"
  kDirectory,  ///< on a directory the caller names: missing is "path not found"
  kLock,       ///< a byte-range lock: a conflict is "lock violation"
  kExec,       ///< starting a program: too long an argument list is "not enough memory"
};

/// The DOS error code of a failed host call (errno). The only place where
/// host errors become DOS errors; an errno without a DOS counterpart is
/// "general failure" (31).
DosError DosErrorFromErrno(int error_number, HostCall call = HostCall::kFile);

}  // namespace tk::platform
