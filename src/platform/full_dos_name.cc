#include "platform/full_dos_name.h"

#include "platform/dos_text.h"

namespace tk::platform {

std::string FullDosName(FileSystem& fs, std::string_view dos_name) {
  const bool has_drive = dos_name.size() >= 2 && dos_name[1] == ':';
  char drive = has_drive ? UpperCaseAscii(dos_name.substr(0, 1))[0] : fs.CurrentDrive();
  std::string_view rest = has_drive ? dos_name.substr(2) : dos_name;
  std::string prefix = std::string(1, has_drive ? dos_name[0] : drive) + ":";
  if (!rest.empty() && IsPathSeparator(rest[0])) return prefix + std::string(rest);
  auto directory = fs.CurrentDirectory(drive);
  if (!directory.ok()) return std::string(dos_name);
  return prefix + directory.value + std::string(rest);
}

}  // namespace tk::platform
