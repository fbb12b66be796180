/*
 * Scans the environment entries in order for the upper-cased name plus "="; the "=" keeps PATH
 * from matching an entry such as PATHEXT.
 */
#include "runner/environment_value.h"

#include "platform/dos_text.h"

namespace tk {

std::string GetEnvironmentValue(const platform::Environment& environment, std::string_view name) {
  std::string prefix = platform::UpperCaseAscii(name.substr(0, kMaxEnvironmentName)) + "=";
  for (const std::string& entry : environment.Entries())
    if (entry.starts_with(prefix)) return platform::CutText(std::string_view(entry).substr(prefix.size()));
  return {};
}

}  // namespace tk
