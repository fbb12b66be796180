#pragma once

#include <string_view>

namespace tk {

/// Writes `text` to standard output and makes sure it got there. The exit
/// code: done, or kExitOutputFailed after a line on standard error when
/// the output cannot be written (`>/dev/full`); a reader that closes the
/// pipe early is no failure.
int PrintToStandardOutput(std::string_view text);

}  // namespace tk
