/*
 * Creates a single directory from a DOS name. `MakeDirectory` settles the case of an existing
 * entry first, then gets the host path either from the file system's name rules or from
 * `HostPathAsWritten`, and hands it to mkdir.
 */
#include "platform/host_directory.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/dos_name_resolver.h"
#include "platform/dos_text.h"
#include "platform/errno_map.h"

namespace tk::platform {
namespace {

// The host path of a new directory named as written: only its parent goes
// through the DOS name rules.
DosResult<std::string> HostPathAsWritten(FileSystem& fs, std::string_view dos_name) {
  while (dos_name.size() > 1 && IsPathSeparator(dos_name.back())) dos_name.remove_suffix(1);
  SplitName split = SplitLastComponent(dos_name);
  std::string last = DosComparableName(split.last);
  if (last.empty() || last == "." || last == "..") return DosError::kPathNotFound;
  // A bare name such as "NODES" has no directory part, so its parent is the current directory.
  std::string parent = split.directory.empty() ? std::string(".") : split.directory;
  DosResult<uint8_t> parent_attributes = fs.GetAttributes(parent);
  if (!parent_attributes.ok() || (parent_attributes.value & kAttrDirectory) == 0)
    return DosError::kPathNotFound;
  DosResult<std::string> parent_host = fs.HostPath(parent);
  if (!parent_host.ok()) return parent_host.error;
  return JoinHostPath(parent_host.value, last);
}

}  // namespace

DosError MakeDirectory(FileSystem& fs, std::string_view dos_name, NewDirectoryName naming) {
  DosResult<uint8_t> attributes = fs.GetAttributes(dos_name);
  // This look-up follows the DOS name rules for both ways of naming, so "Nodes" as written does
  // not create a second directory beside an existing "NODES".
  if (attributes.ok()) {
    return (attributes.value & kAttrDirectory) != 0 ? DosError::kNone : DosError::kAccessDenied;
  }
  DosResult<std::string> host = naming == NewDirectoryName::kAsWritten
                                    ? HostPathAsWritten(fs, dos_name)
                                    : fs.HostPath(dos_name);
  if (!host.ok()) return host.error;
  if (::mkdir(host.value.c_str(), 0777) == 0) return DosError::kNone;
  return DosErrorFromErrno(errno, HostCall::kDirectory);
}

}  // namespace tk::platform
