#include "runner/environment_value.h"

#include "platform/dos_text.h"

namespace tk {

std::string GetWholeEnvironmentValue(const platform::Environment& environment,
                                     std::string_view name) {
  std::string prefix = platform::UpperCaseAscii(name.substr(0, kMaxEnvironmentName)) + "=";
  for (const std::string& entry : environment.Entries())
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return {};
}

std::string GetEnvironmentValue(const platform::Environment& environment, std::string_view name) {
  return platform::CutText(GetWholeEnvironmentValue(environment, name));
}

}  // namespace tk
