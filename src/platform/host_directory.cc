#include "platform/host_directory.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/errno_map.h"

namespace tk::platform {

DosError MakeDirectory(FileSystem& fs, std::string_view dos_name) {
  DosResult<uint8_t> attributes = fs.GetAttributes(dos_name);
  if (attributes.ok()) {
    return (attributes.value & kAttrDirectory) != 0 ? DosError::kNone : DosError::kAccessDenied;
  }
  DosResult<std::string> host = fs.HostPath(dos_name);
  if (!host.ok()) return host.error;
  if (::mkdir(host.value.c_str(), 0777) == 0) return DosError::kNone;
  return DosErrorFromErrno(errno, HostCall::kDirectory);
}

}  // namespace tk::platform
