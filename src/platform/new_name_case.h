#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tk::platform {

/// The letter case of the host name a file or directory gets when this
/// program creates it. A name that is already on the disk keeps its host
/// spelling whatever the case chosen here.
enum class NewNameCase {
  kUpper,  ///< as DOS stores every name it creates (the default)
  kLower,  ///< for an emulator that writes lower-case names, or Linux-native mailers
};

/// TALLYKEEPER_NEW_NAMES read: `upper` or `lower`, or `error` saying why the
/// value was not understood.
struct NewNameCaseSetting {
  NewNameCase letter_case = NewNameCase::kUpper;
  std::string error;  ///< empty when the value was understood
  bool ok() const { return error.empty(); }
};

/// Reads the value of TALLYKEEPER_NEW_NAMES: "upper" or "lower" in any case;
/// unset or empty is upper. Anything else is an error that quotes it.
NewNameCaseSetting ParseNewNameCase(const std::optional<std::string>& setting);

/// `name` (ASCII letters only; every other byte kept) in the letter case of
/// a new name.
std::string NewHostName(std::string_view name, NewNameCase letter_case);

}  // namespace tk::platform
