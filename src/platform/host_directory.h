#pragma once

#include <string_view>

#include "platform/dos_error.h"
#include "platform/file_system.h"

namespace tk::platform {

/// How a directory that does not exist yet is named on the host.
enum class NewDirectoryName {
  kNewNameCase,  ///< in the file system's letter case of new names (upper, as DOS, by default)
  kAsWritten,    ///< as written: a host name a sysop typed must land where he said
};

/// Creates the directory `dos_name` on the host disk behind `fs` (its parent
/// must exist). A directory that already exists, in any case, is no error; a
/// file of that name gives `kAccessDenied`, a missing parent `kPathNotFound`.
DosError MakeDirectory(FileSystem& fs, std::string_view dos_name,
                       NewDirectoryName naming = NewDirectoryName::kNewNameCase);

}  // namespace tk::platform
