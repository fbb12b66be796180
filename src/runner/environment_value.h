#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tk {

/// Longest variable name that is looked for; a longer one is cut.
inline constexpr size_t kMaxEnvironmentName = 31;

/// The value of a variable of the process environment: `name` is taken in
/// upper case and cut to 31 characters, and the first entry that begins with
/// it and "=" gives the rest of the entry, cut to 255 characters. An absent
/// variable gives the empty text.
std::string GetEnvironmentValue(const platform::Environment& environment, std::string_view name);

/// The value GetEnvironmentValue finds, but whole: for a value this program
/// itself uses on the host, such as the PATH a host program is searched in,
/// which on Linux often runs past 255 characters.
std::string GetWholeEnvironmentValue(const platform::Environment& environment,
                                     std::string_view name);

}  // namespace tk
