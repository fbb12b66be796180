#pragma once

#include <functional>
#include <string_view>

#include "platform/dos_error.h"
#include "platform/file_system.h"

namespace tk::tlkutil {

/// Creates one directory whose parent exists. With `as_spelled` a new
/// last part keeps the spelling it is written in (a directory the sysop
/// names on the command line is a host name and must land where he said);
/// without it a new name is upper case, as DOS stores every name it
/// creates. An existing directory of that name, in any case, is no error; a
/// file of that name gives `kAccessDenied`, a missing parent `kPathNotFound`.
using DirectoryMaker =
    std::function<platform::DosError(std::string_view dos_name, bool as_spelled)>;

/// The DirectoryMaker of the host disk behind `fs`.
platform::DosError MakeHostDirectory(platform::FileSystem& fs, std::string_view dos_name,
                                     bool as_spelled);

}  // namespace tk::tlkutil
