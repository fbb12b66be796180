#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tk {

/// The two archive formats the backup packs into.
enum class ArchiveFormat { kZip, kArj };

/// One file an archive holds, as the archive's own directory describes it.
struct ArchiveEntry {
  /// The name as stored: with the directories ARJ keeps ("RA/MSGBASE/USERS.FRI"),
  /// "/" or "\" between them.
  std::string name;
  uint32_t size = 0;   ///< the size of the file before it was packed
  uint32_t crc32 = 0;  ///< the CRC-32 of the file before it was packed
};

/// What an archive holds, or why that cannot be said.
struct ArchiveContents {
  /// The failed open or read; kFileNotFound or kPathNotFound: no archive.
  platform::DosError error = platform::DosError::kNone;
  /// Non-empty when the bytes are no whole archive of the format: what is wrong.
  std::string damage;
  std::vector<ArchiveEntry> entries;  ///< in the archive's order
  bool ok() const { return error == platform::DosError::kNone && damage.empty(); }
};

/// Reads the entries of the archive `dos_name`: a ZIP archive from its
/// central directory (found through the end record at the end of the file),
/// an ARJ archive from its chain of headers (each basic header checked by
/// its CRC-32). Never believes a damaged archive: an end record that is not
/// there, a directory or a header that runs past the file, a header whose
/// CRC does not match, a ZIP64 or multi-disk archive (PKZIP 2 and DOS ARJ
/// make neither) each give `damage` and no entries.
ArchiveContents ReadArchiveContents(platform::FileSystem& fs, std::string_view dos_name,
                                    ArchiveFormat format);

/// The last part of an entry's or file's name, after its last "/", "\" or ":".
std::string_view NameLeaf(std::string_view name);

}  // namespace tk
