#pragma once

#include <functional>
#include <string_view>

#include "platform/dos_error.h"

namespace tk::tlkutil {

/// Creates one directory whose parent exists, as platform::MakeDirectory
/// does: with `as_spelled` a new last part keeps the spelling it is written
/// in, without it a new name gets the letter case of new names (upper unless
/// TALLYKEEPER_NEW_NAMES says lower). Tests put a fake disk's in its
/// place.
using DirectoryMaker =
    std::function<platform::DosError(std::string_view dos_name, bool as_spelled)>;

}  // namespace tk::tlkutil
