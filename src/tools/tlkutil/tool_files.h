#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/exit_codes.h"
#include "platform/file_system.h"

namespace tk::tlkutil {

/// Exit codes of every tlkutil command, from the table both programs share.
inline constexpr int kExitOk = platform::kExitDone;
using platform::kExitBadInput;
using platform::kExitCannotRead;
using platform::kExitCannotWrite;
using platform::kExitFindings;
using platform::kExitUsage;

/// "cannot open C:\X: file not found (DOS error 2)".
std::string FileErrorMessage(std::string_view what, std::string_view dos_name,
                             platform::DosError error);

/// The whole contents of a file, or the reason it could not be read in
/// `message` (which names the file).
struct FileContents {
  std::vector<uint8_t> bytes;
  bool ok = false;
  bool missing = false;  ///< the file (or its directory) does not exist
  std::string message;
};

/// Reads all of `dos_name`.
FileContents ReadWholeFile(platform::FileSystem& fs, std::string_view dos_name);

/// Writes `bytes` as the new contents of `dos_name` so that the old file
/// stays whole until the new one is complete: a temporary file beside it is
/// written, synced and then put in its place in one step. The value is
/// empty on success, else a message naming the file.
std::string ReplaceFileContents(platform::FileSystem& fs, std::string_view dos_name,
                                std::span<const uint8_t> bytes);

/// Writes `bytes` as a new file that must not exist yet. The value is empty
/// on success, else a message naming the file; a partly written file is
/// deleted again.
std::string CreateNewFile(platform::FileSystem& fs, std::string_view dos_name,
                          std::span<const uint8_t> bytes);

/// The directory part of a DOS name including its last separator ("C:\RA\"
/// of "C:\RA\CONFIG.TLK", "C:" of "C:CONFIG.TLK"); empty for a bare name.
std::string DirectoryOf(std::string_view dos_name);

}  // namespace tk::tlkutil
