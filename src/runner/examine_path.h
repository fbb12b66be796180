#pragma once

#include <string>

#include "platform/file_system.h"

namespace tk {

/// Flags of an ExaminePath result that is not negative.
namespace path_flags {
inline constexpr int kWildcards = 0x0001;     ///< "?" or "*" in the name part or extension
inline constexpr int kExtension = 0x0002;     ///< an extension is present
inline constexpr int kNamePart = 0x0004;      ///< a name part is present
inline constexpr int kDirectory = 0x0008;     ///< a directory was given (or "." / "..")
inline constexpr int kDrive = 0x0010;         ///< a drive was given
inline constexpr int kExistingFile = 0x0020;  ///< names an existing file, not a directory
/// The high byte holds the DOS attributes of what was looked at, top bit
/// cleared; these two are the ones the runner tests.
inline constexpr int kAttributeReadOnly = platform::kAttrReadOnly << 8;
inline constexpr int kAttributeDirectory = platform::kAttrDirectory << 8;
}  // namespace path_flags

/// Negative ExaminePath results.
namespace path_errors {
inline constexpr int kNoSuchDrive = -1;         ///< the drive's current directory cannot be read
inline constexpr int kNoSuchDirectory = -2;
inline constexpr int kBadDotName = -3;          ///< ".." followed by something other than "."
inline constexpr int kBadDriveLetter = -4;
inline constexpr int kDirectoryTooLong = -5;    ///< more than 66 characters
inline constexpr int kCriticalError = -6;       ///< no host source; kept for the status range
}  // namespace path_errors

/// Longest directory part a path may give.
inline constexpr size_t kMaxDirectoryPart = 66;

/// The parts of an examined path. Blanks at the end of the name part and of
/// the extension are not significant to the file system and are dropped.
struct PathParts {
  std::string drive;      ///< a letter and ":"
  std::string directory;  ///< absolute, beginning and ending in "\"
  std::string name;       ///< at most 8 characters
  std::string extension;  ///< "." and at most 3 characters, or empty
};

/// Splits `path` into drive, directory, name part and extension, makes the
/// directory absolute against the drive's current directory (resolving "."
/// and ".."; the directory must exist) and looks the file up. `path` is
/// rewritten into its full form (drive + directory + name + extension), or
/// emptied when the result is negative. A name that turns out to be a
/// directory stays a name when `keep_directory_names`, else it joins the
/// directory. The result is a set of `path_flags` with the attributes in the
/// high byte, or one of `path_errors`. The current directories are never
/// changed. `parts` may be null.
int ExaminePath(platform::FileSystem& fs, std::string& path, bool keep_directory_names,
                PathParts* parts = nullptr);

}  // namespace tk
