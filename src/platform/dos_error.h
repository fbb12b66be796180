#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tk::platform {

/// DOS error codes, the only error values that cross the platform seam.
/// Host failures are turned into these by `DosErrorFromErrno` alone.
enum class DosError : uint16_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidFormat = 11,
  kInvalidDrive = 15,
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kLockViolation = 33,
  kFileExists = 80,
  /// A DOS name that stands for more than one host file: names that differ
  /// only in letter case (USERS.BBS and users.bbs, as Linux programs beside
  /// the BBS make them). DOS names have no case, so DOS has no error of its
  /// own for this; 85 is DOS's "duplicate redirection", the error of one
  /// local name given two places to lead. It is none of 2, 3 (a caller
  /// would take the file for missing and make a third), 5 (a caller would
  /// take it for refused and carry on without it) or 80 (a caller would try
  /// another name), so a caller that does not know it stops.
  kAmbiguousName = 85,
};

/// True for the two errors of a name that leads nowhere: the file is not
/// there (2) or a directory on its way is not (3). Every other error means
/// the file may be there and must not be taken for missing.
inline bool IsNotFound(DosError error) {
  return error == DosError::kFileNotFound || error == DosError::kPathNotFound;
}

/// The number of a DOS error, as reported in messages and run statuses.
inline int DosErrorNumber(DosError error) { return static_cast<int>(error); }

/// A short English description of a DOS error ("file not found"), for
/// messages to the sysop.
std::string DosErrorText(DosError error);

/// "DOS error 5, access denied": the number and its description.
std::string DosErrorReport(DosError error);

/// "(DOS error 5)": the number alone, as log lines and messages put it
/// after what failed.
std::string DosErrorTag(DosError error);

/// A value or the DOS error that prevented it. `ok()` is true exactly when
/// `error` is `DosError::kNone`; `value` is meaningful only then.
template <class T>
struct DosResult {
  T value{};
  DosError error = DosError::kNone;

  DosResult() = default;
  DosResult(T v) : value(std::move(v)) {}  // NOLINT: implicit on purpose
  DosResult(DosError e) : error(e) {}      // NOLINT: implicit on purpose

  bool ok() const { return error == DosError::kNone; }
};

}  // namespace tk::platform
