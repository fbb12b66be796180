#include "platform/new_name_case.h"

#include "platform/dos_text.h"

namespace tk::platform {

NewNameCaseSetting ParseNewNameCase(const std::optional<std::string>& setting) {
  NewNameCaseSetting parsed;
  // systemd passes "NAME=" from an environment file as an empty value: the
  // line is there but says nothing, so the default holds.
  if (!setting || setting->empty()) return parsed;
  const std::string value = UpperCaseAscii(*setting);
  if (value == "UPPER") return parsed;
  if (value == "LOWER") {
    parsed.letter_case = NewNameCase::kLower;
    return parsed;
  }
  parsed.error = "'" + *setting + "' is neither upper nor lower";
  return parsed;
}

std::string NewHostName(std::string_view name, NewNameCase letter_case) {
  return letter_case == NewNameCase::kLower ? LowerCaseAscii(name) : UpperCaseAscii(name);
}

}  // namespace tk::platform
