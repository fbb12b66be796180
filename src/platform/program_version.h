#pragma once

#include <string_view>

namespace tk::platform {

/// "Quorvane Tallykeeper v1.05": what both programs print for --version and
/// at the head of their --help. The number is the package's.
std::string_view ProgramVersion();

}  // namespace tk::platform
