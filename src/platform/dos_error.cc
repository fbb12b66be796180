#include "platform/dos_error.h"

namespace tk::platform {

std::string DosErrorText(DosError error) {
  switch (error) {
    case DosError::kNone: return "no error";
    case DosError::kFileNotFound: return "file not found";
    case DosError::kPathNotFound: return "path not found";
    case DosError::kTooManyOpenFiles: return "too many open files";
    case DosError::kAccessDenied: return "access denied";
    case DosError::kInvalidHandle: return "invalid handle";
    case DosError::kNotEnoughMemory: return "not enough memory";
    case DosError::kInvalidFormat: return "invalid format";
    case DosError::kInvalidDrive: return "invalid drive";
    case DosError::kNotSameDevice: return "not the same device";
    case DosError::kNoMoreFiles: return "no more files";
    case DosError::kGeneralFailure: return "general failure";
    case DosError::kSharingViolation: return "sharing violation";
    case DosError::kLockViolation: return "lock violation";
    case DosError::kFileExists: return "file exists";
    case DosError::kAmbiguousName: return "the name matches more than one file";
  }
  return "DOS error";
}

std::string DosErrorReport(DosError error) {
  return "DOS error " + std::to_string(DosErrorNumber(error)) + ", " +
         DosErrorText(error);
}

std::string DosErrorTag(DosError error) {
  return "(DOS error " + std::to_string(DosErrorNumber(error)) + ")";
}

}  // namespace tk::platform
