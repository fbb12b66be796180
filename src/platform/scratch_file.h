#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/dos_error.h"

namespace tk::platform {

/// Bytes kept for the length of one run outside the program's memory, in a
/// file that has no name: nothing is left behind however the program ends.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  /// Writes all of `bytes` at `offset`, growing the file as needed.
  virtual DosError WriteAt(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  /// Reads `into.size()` bytes at `offset`; bytes never written read as 0.
  virtual DosError ReadAt(uint64_t offset, std::span<uint8_t> into) = 0;
};

/// A scratch file in $TMPDIR (/tmp when unset), unlinked at once (or made
/// without a name where the host can). The error says why none could be made.
DosResult<std::unique_ptr<ScratchFile>> OpenHostScratchFile();

}  // namespace tk::platform
