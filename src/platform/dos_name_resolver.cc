#include "platform/dos_name_resolver.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_text.h"
#include "platform/errno_map.h"

namespace tk::platform {
namespace {

using Kind = HostDirectoryProbe::Kind;

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string HostPathOf(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& part : components) path = JoinHostPath(path, part);
  return path;
}

struct HostEntry {
  std::string name;  ///< empty: none
  Kind kind = Kind::kMissing;
};

// The entry DOS takes for `component` in `host_directory`: the exact
// spelling, then the spelling without trailing blanks, then that in upper
// case, then a scan without regard to case. An entry that is listed but cannot be looked at (a broken
// link) still counts as there, so it is never created anew beside itself.
HostEntry LookUpEntry(const HostDirectoryProbe& probe, const std::string& host_directory,
                      std::string_view component) {
  Kind kind = probe.KindOf(JoinHostPath(host_directory, component));
  if (kind != Kind::kMissing) return {std::string(component), kind};
  std::string comparable = DosComparableName(component);
  if (comparable.empty()) return {};
  if (comparable != component) {
    kind = probe.KindOf(JoinHostPath(host_directory, comparable));
    if (kind != Kind::kMissing) return {comparable, kind};
  }
  // DOS and the DOS programs beside us create names in upper case, so that
  // spelling is worth one more look before the directory is read.
  std::string wanted = UpperCaseAscii(comparable);
  if (wanted != comparable) {
    kind = probe.KindOf(JoinHostPath(host_directory, wanted));
    if (kind != Kind::kMissing) return {wanted, kind};
  }
  for (const std::string& name : probe.List(host_directory)) {
    if (UpperCaseAscii(DosComparableName(name)) != wanted) continue;
    kind = probe.KindOf(JoinHostPath(host_directory, name));
    return {name, kind == Kind::kMissing ? Kind::kOther : kind};
  }
  return {};
}

}  // namespace

HostDirectoryProbe::Kind HostDirectoryProbe::KindOf(const std::string& host_path) const {
  struct stat info {};
  if (::stat(host_path.c_str(), &info) != 0) return Kind::kMissing;
  return S_ISDIR(info.st_mode) ? Kind::kDirectory : Kind::kOther;
}

std::vector<std::string> HostDirectoryProbe::List(const std::string& host_directory) const {
  return ListHostDirectory(host_directory);
}

const HostDirectoryProbe& HostProbe() {
  static const HostDirectoryProbe probe;
  return probe;
}

SplitName SplitLastComponent(std::string_view dos_name) {
  size_t cut = 0;
  if (HasDrive(dos_name)) cut = 2;
  for (size_t i = cut; i < dos_name.size(); ++i)
    if (IsPathSeparator(dos_name[i])) cut = i + 1;
  return {std::string(dos_name.substr(0, cut)), std::string(dos_name.substr(cut))};
}

std::string DosComparableName(std::string_view component) {
  size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(TrimTrailingBlanks(component));
  std::string_view name = TrimTrailingBlanks(component.substr(0, dot));
  std::string_view extension = TrimTrailingBlanks(component.substr(dot + 1));
  if (extension.empty()) return std::string(name);
  return std::string(name) + "." + std::string(extension);
}

bool IsNullDeviceName(std::string_view component) {
  std::string_view name = TrimTrailingBlanks(component.substr(0, component.find('.')));
  return UpperCaseAscii(name) == "NUL";
}

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

std::vector<std::string> ListHostDirectory(const std::string& host_directory) {
  DosResult<std::vector<std::string>> listed = ReadHostDirectory(host_directory);
  return listed.ok() ? std::move(listed.value) : std::vector<std::string>{};
}

DosResult<std::vector<std::string>> ReadHostDirectory(const std::string& host_directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(host_directory.c_str());
  if (dir == nullptr) return DosErrorFromErrno(errno, HostCall::kDirectory);
  for (;;) {
    // readdir gives nullptr both at the end and on a failure; only errno
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return DosErrorFromErrno(read_error, HostCall::kDirectory);
  std::sort(names.begin(), names.end());
  return names;
}

std::string FindHostEntry(const std::string& host_directory, std::string_view component,
                          const HostDirectoryProbe& probe) {
  return LookUpEntry(probe, host_directory, component).name;
}

DosResult<ResolvedName> DosNameResolver::Resolve(std::string_view dos_name,
                                                 std::vector<std::string>* matching) const {
  return Walk(dos_name, matching);
}

DosResult<std::string> DosNameResolver::ResolveDirectory(std::string_view dos_name) const {
  auto resolved = Walk(dos_name, nullptr);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.value.is_directory) return DosError::kPathNotFound;
  return resolved.value.host_path;
}

DosResult<ResolvedName> DosNameResolver::Walk(std::string_view dos_name,
                                              std::vector<std::string>* matching) const {
  dos_name = dos_name.substr(0, dos_name.find('\0'));
  if (dos_name.empty()) return DosError::kPathNotFound;

  std::string root;
  std::vector<std::string> wanted;
  std::string_view rest = dos_name;
  if (HasDrive(dos_name)) {
    auto drive_root = drives_.HostRoot(dos_name[0]);
    if (!drive_root) return DosError::kPathNotFound;
    root = *drive_root;
    rest = dos_name.substr(2);
    if (rest.empty() || !IsPathSeparator(rest[0])) wanted = *drives_.CurrentComponents(dos_name[0]);
  } else if (dos_name[0] == '/') {
    root = "/";
  } else {
    char drive = drives_.current_drive();
    root = *drives_.HostRoot(drive);
    if (!IsPathSeparator(dos_name[0])) wanted = *drives_.CurrentComponents(drive);
  }

  // "." and ".." are taken by their text, as DOS does when it makes a name
  // canonical, so what is left is a plain list of components to look for.
  std::vector<std::string_view> parts = SplitComponents(rest);
  for (std::string_view part : parts) {
    if (part.find_first_of("*?") != std::string_view::npos) return DosError::kPathNotFound;
    if (part == ".") continue;
    if (part == "..") {
      if (!wanted.empty()) wanted.pop_back();
      continue;
    }
    wanted.emplace_back(part);
  }

  // NUL is the device in every directory that exists, whatever the disk
  // holds under that name.
  if (!parts.empty() && parts.back() != "." && parts.back() != ".." &&
      IsNullDeviceName(parts.back())) {
    wanted.pop_back();
    auto directory = Locate(root, wanted, false);
    if (!directory.ok()) return directory.error;
    if (!directory.value.is_directory) return DosError::kPathNotFound;
    if (DosError twins = CheckTwins(root, directory.value, matching); twins != DosError::kNone)
      return twins;
    ResolvedName device;
    device.host_path = "/dev/null";
    device.exists = true;
    device.is_null_device = true;
    return device;
  }
  auto located = Locate(root, wanted, true);
  if (!located.ok()) return located;
  if (DosError twins = CheckTwins(root, located.value, matching); twins != DosError::kNone)
    return twins;
  return located;
}

// Found as spelled, a name may still have a twin that differs in case alone
// (an editor or tosser that makes lower-case names beside the BBS's upper-
// case ones); taking either would let one part of a run read one file and
// another part write the other.
DosError DosNameResolver::CheckTwins(const std::string& root, const ResolvedName& resolved,
                                     std::vector<std::string>* matching) const {
  std::string_view below = resolved.host_path;
  if (below.size() < root.size()) return DosError::kNone;
  below.remove_prefix(root.size());
  std::vector<std::string_view> components = SplitComponents(below);
  // A new name has nothing to be confused with; its directories may.
  if (!resolved.exists && !components.empty()) components.pop_back();
  std::string directory = root;
  for (std::string_view component : components) {
    const std::string wanted = UpperCaseAscii(DosComparableName(component));
    std::vector<std::string> found;
    for (const std::string& name : probe_.List(directory))
      if (UpperCaseAscii(DosComparableName(name)) == wanted)
        found.push_back(JoinHostPath(directory, name));
    if (found.size() > 1) {
      if (matching != nullptr) *matching = std::move(found);
      return DosError::kAmbiguousName;
    }
    directory = JoinHostPath(directory, component);
  }
  return DosError::kNone;
}

DosResult<ResolvedName> DosNameResolver::Locate(const std::string& root,
                                                const std::vector<std::string>& wanted,
                                                bool may_be_new) const {
  ResolvedName resolved;
  resolved.host_path = HostPathOf(root, wanted);
  Kind kind = probe_.KindOf(resolved.host_path);
  if (kind != Kind::kMissing) {
    resolved.exists = true;
    resolved.is_directory = kind == Kind::kDirectory;
    return resolved;
  }
  if (wanted.empty()) return DosError::kPathNotFound;

  // The last name as DOS programs create it, in a directory spelled as on
  // the disk: the common case of a mixed-case name in a program's text.
  std::vector<std::string> parent(wanted.begin(), wanted.end() - 1);
  std::string parent_path = HostPathOf(root, parent);
  std::string upper_last = UpperCaseAscii(wanted.back());
  if (DosComparableName(wanted.back()) == wanted.back() && upper_last != wanted.back()) {
    std::string upper_path = JoinHostPath(parent_path, upper_last);
    if (Kind upper_kind = probe_.KindOf(upper_path); upper_kind != Kind::kMissing) {
      resolved.host_path = std::move(upper_path);
      resolved.exists = true;
      resolved.is_directory = upper_kind == Kind::kDirectory;
      return resolved;
    }
  }

  // A new file in a directory named as the disk spells it (the common way
  // a file is created) needs only its own directory looked at.
  std::string directory = root;
  size_t first = 0;
  if (wanted.size() > 1) {
    if (probe_.KindOf(parent_path) == Kind::kDirectory) {
      directory = std::move(parent_path);
      first = wanted.size() - 1;
    }
  }
  for (size_t i = first; i < wanted.size(); ++i) {
    const bool last = i + 1 == wanted.size();
    HostEntry entry = LookUpEntry(probe_, directory, wanted[i]);
    if (entry.name.empty()) {
      std::string comparable = DosComparableName(wanted[i]);
      if (!last || !may_be_new || comparable.empty()) return DosError::kPathNotFound;
      resolved.host_path = JoinHostPath(directory, NewHostName(comparable, new_names_));
      resolved.exists = false;
      resolved.is_directory = false;
      return resolved;
    }
    if (!last && entry.kind != Kind::kDirectory) return DosError::kPathNotFound;
    directory = JoinHostPath(directory, entry.name);
    if (last) {
      resolved.host_path = directory;
      resolved.exists = true;
      resolved.is_directory = entry.kind == Kind::kDirectory;
    }
  }
  return resolved;
}

}  // namespace tk::platform
