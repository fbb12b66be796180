#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tk::platform {

/// `dos_name` with the drive and the directory it is relative to written
/// out, as DOS names a file for a program started in another directory:
/// "users.mon" in C:\WORK is "C:\WORK\users.mon", "\SAVE\" is "C:\SAVE\",
/// "D:x" is "D:" + D:'s current directory + "x"; a name that has both
/// already stays as it is. Only the current directories of `fs` are asked;
/// the disk is not looked at, so "." and ".." stay for the name rules. A
/// name on a drive without a current directory (not mapped) stays as it is.
std::string FullDosName(FileSystem& fs, std::string_view dos_name);

}  // namespace tk::platform
