#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace tk::platform {

/// The environment this process was started with, entries as the host
/// stores them ("NAME=value"), in the host's order. Taken once: later
/// changes of the process environment are not seen.
class HostEnvironment : public Environment {
 public:
  HostEnvironment();
  const std::vector<std::string>& Entries() const override { return entries_; }

 private:
  std::vector<std::string> entries_;
};

/// The value of the first entry whose name is exactly `name` (case
/// counts, as on the host); nullopt when there is none. For the host
/// layer's own settings such as TALLYKEEPER_DRIVES.
std::optional<std::string> HostSetting(const Environment& environment, std::string_view name);

}  // namespace tk::platform
