/*
 * Copies the process environment into owned strings and looks up single settings in such a list.
 */
#include "platform/host_environment.h"

#include <unistd.h>

namespace tk::platform {

HostEnvironment::HostEnvironment() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries_.emplace_back(*entry);
}

std::optional<std::string> HostSetting(const Environment& environment, std::string_view name) {
  for (const std::string& entry : environment.Entries()) {
    // The "=" must follow directly, so "TZ" does not match "TZDIR=x"; the size check comes first
    // to keep that index inside the entry.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace tk::platform
