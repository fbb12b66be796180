#include "tools/tlkutil/directory_maker.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/dos_name_resolver.h"
#include "platform/errno_map.h"
#include "platform/host_directory.h"

namespace tk::tlkutil {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

platform::DosError MakeHostDirectory(platform::FileSystem& fs, std::string_view dos_name,
                                     bool as_spelled) {
  if (!as_spelled || fs.GetAttributes(dos_name).ok()) return platform::MakeDirectory(fs, dos_name);

  // The platform's directory service names a new entry the DOS way, in
  // upper case; here only the parent goes through the DOS name rules and
  // the new part is put on the host as written.
  while (dos_name.size() > 1 && IsSeparator(dos_name.back())) dos_name.remove_suffix(1);
  platform::SplitName split = platform::SplitLastComponent(dos_name);
  std::string last = platform::DosComparableName(split.last);
  if (last.empty() || last == "." || last == "..") return platform::DosError::kPathNotFound;
  std::string parent = split.directory.empty() ? std::string(".") : split.directory;
  platform::DosResult<uint8_t> parent_attributes = fs.GetAttributes(parent);
  if (!parent_attributes.ok() || (parent_attributes.value & platform::kAttrDirectory) == 0) {
    return platform::DosError::kPathNotFound;
  }
  platform::DosResult<std::string> parent_host = fs.HostPath(parent);
  if (!parent_host.ok()) return parent_host.error;
  std::error_code error;
  std::filesystem::create_directory(platform::JoinHostPath(parent_host.value, last), error);
  if (!error) return platform::DosError::kNone;
  return platform::DosErrorFromErrno(error.value(), platform::HostCall::kDirectory);
}

}  // namespace tk::tlkutil
