#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tk::tlkutil {

/// How to name tallykeeper in a command the sysop can paste: the program
/// built next to this one (found from `own_path`, the path this program was
/// started by: in its own directory or in the build tree's src/run), as an
/// absolute host path, or plainly "tallykeeper" to be found on PATH.
std::string TallykeeperCommand(platform::FileSystem& fs, std::string_view own_path);

}  // namespace tk::tlkutil
