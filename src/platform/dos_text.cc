#include "platform/dos_text.h"

namespace tk::platform {

std::string UpperCaseAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string BlankControlCharacters(std::string_view text) {
  std::string blanked(text);
  for (char& c : blanked)
    if (IsControlCharacter(static_cast<unsigned char>(c))) c = ' ';
  return blanked;
}

std::string JoinDosPath(std::string_view directory, std::string_view name) {
  std::string joined(directory);
  // After ":" a separator would change the meaning: "C:" and "X.MSG" give "C:X.MSG", still
  // relative.
  if (!joined.empty() && !IsPathSeparator(joined.back()) && joined.back() != ':') joined += '\\';
  joined += name;
  return joined;
}

}  // namespace tk::platform
