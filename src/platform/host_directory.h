#pragma once

#include <string_view>

#include "platform/dos_error.h"
#include "platform/file_system.h"

namespace tk::platform {

/// Creates the directory `dos_name` on the host disk behind `fs` (its parent
/// must exist; a new name is created in upper case, as DOS stores it). A
/// directory that already exists is no error; a file of that name gives
/// `kAccessDenied`.
DosError MakeDirectory(FileSystem& fs, std::string_view dos_name);

}  // namespace tk::platform
