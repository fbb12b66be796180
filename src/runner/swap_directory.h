#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runner/runner_services.h"

namespace tk {

/// Longest swap directory or swap file path.
inline constexpr size_t kMaxSwapPath = 81;

/// The directory for a swap file: the first of TMP, TEMP, ".\" and "\" that
/// names an existing directory that is not read-only, in its full form
/// ending in "\" ("C:\TEMP\"); nullopt when none qualifies.
std::optional<std::string> ChooseSwapDirectory(const RunnerServices& services);

/// The swap file name of a DOS without create-unique: `directory` +
/// "$$AAAAAA.AAA" (cut to 81 characters), raised while `file_exists` says a
/// file of that name exists. The last three letters run AAB to AAZ, then ABZ
/// to AZZ, then BZZ to ZZZ; after that the name part changes from its end in
/// the same way. Empty when the name part is used up.
std::string UniqueSwapFileName(std::string_view directory,
                               const std::function<bool(const std::string&)>& file_exists);

}  // namespace tk
