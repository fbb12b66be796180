#pragma once

#include <string_view>

namespace tk::platform {

/// "Quorvane Tallykeeper v1.05": what both programs print for --version and
/// at the head of their --help. The number is the package's.
std::string_view ProgramVersion();

/// The "format" member of every JSON document of both programs: a change a
/// script could trip over (a member gone, renamed or of another type) makes
/// it 2; a new member does not.
inline constexpr int kJsonFormat = 1;

}  // namespace tk::platform
