/*
 * Picks a directory for a swap file and makes up a file name that is not yet taken. The directory
 * search takes the first candidate that passes its checks. The name search counts letters upwards
 * and asks the caller's callback about each new name.
 */
#include "runner/swap_directory.h"

#include <array>

#include "platform/dos_text.h"
#include "runner/environment_value.h"
#include "runner/examine_path.h"

namespace tk {

std::optional<std::string> ChooseSwapDirectory(const RunnerServices& services) {
  const std::array<std::string, 4> candidates{
      GetEnvironmentValue(services.environment, "TMP"),
      GetEnvironmentValue(services.environment, "TEMP"),
      ".\\",
      "\\",
  };
  for (const std::string& value : candidates) {
    std::string candidate = platform::CutText(value, kMaxSwapPath);
    if (candidate.empty()) continue;
    int flags = ExaminePath(services.fs, candidate, false);
    if (flags <= 0) continue;
    if ((flags & path_flags::kAttributeDirectory) == 0) continue;
    if (flags & path_flags::kAttributeReadOnly) continue;
    if (candidate.back() != '\\') candidate += '\\';
    return platform::CutText(candidate, kMaxSwapPath);
  }
  return std::nullopt;
}

std::string UniqueSwapFileName(std::string_view directory,
                               const std::function<bool(const std::string&)>& file_exists) {
  std::string path = platform::CutText(std::string(directory) + "$$AAAAAA.AAA", kMaxSwapPath);
  size_t name_start = std::min(directory.size(), path.size());
  size_t position = path.size();
  while (file_exists(path)) {
    // The position starts one past the end, so the first clash steps onto the last letter. A
    // letter that has reached Z stays Z while the one before it rises: AAZ is followed by ABZ.
    if (position == path.size() || path[position] >= 'Z') {
      if (position == name_start) return {};
      --position;
      if (path[position] == '.') {
        if (position == name_start) return {};
        --position;
      }
    }
    ++path[position];
  }
  return path;
}

}  // namespace tk
