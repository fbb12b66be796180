#include "platform/dos_name_resolver.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_text.h"

namespace tk::platform {
namespace {

enum class EntryKind { kMissing, kDirectory, kOther };

EntryKind KindOf(const std::string& host_path) {
  struct stat info {};
  if (::stat(host_path.c_str(), &info) != 0) return EntryKind::kMissing;
  return S_ISDIR(info.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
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

}  // namespace

SplitName SplitLastComponent(std::string_view dos_name) {
  size_t cut = 0;
  if (HasDrive(dos_name)) cut = 2;
  for (size_t i = cut; i < dos_name.size(); ++i)
    if (IsSeparator(dos_name[i])) cut = i + 1;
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
  std::vector<std::string> names;
  DIR* dir = ::opendir(host_directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string FindHostEntry(const std::string& host_directory, std::string_view component) {
  if (KindOf(JoinHostPath(host_directory, component)) != EntryKind::kMissing)
    return std::string(component);
  std::string comparable = DosComparableName(component);
  if (comparable.empty()) return "";
  if (comparable != component &&
      KindOf(JoinHostPath(host_directory, comparable)) != EntryKind::kMissing)
    return comparable;
  std::string wanted = UpperCaseAscii(comparable);
  for (const std::string& name : ListHostDirectory(host_directory))
    if (UpperCaseAscii(DosComparableName(name)) == wanted) return name;
  return "";
}

DosResult<ResolvedName> DosNameResolver::Resolve(std::string_view dos_name) const {
  return Walk(dos_name);
}

DosResult<std::string> DosNameResolver::ResolveDirectory(std::string_view dos_name) const {
  auto resolved = Walk(dos_name);
  if (!resolved.ok()) return resolved.error;
  if (!resolved.value.is_directory) return DosError::kPathNotFound;
  return resolved.value.host_path;
}

DosResult<ResolvedName> DosNameResolver::Walk(std::string_view dos_name) const {
  dos_name = dos_name.substr(0, dos_name.find('\0'));
  if (dos_name.empty()) return DosError::kPathNotFound;

  std::string root;
  std::vector<std::string> components;
  std::string_view rest = dos_name;
  if (HasDrive(dos_name)) {
    auto drive_root = drives_.HostRoot(dos_name[0]);
    if (!drive_root) return DosError::kPathNotFound;
    root = *drive_root;
    rest = dos_name.substr(2);
    if (rest.empty() || !IsSeparator(rest[0])) components = *drives_.CurrentComponents(dos_name[0]);
  } else if (dos_name[0] == '/') {
    root = "/";
  } else {
    char drive = drives_.current_drive();
    root = *drives_.HostRoot(drive);
    if (!IsSeparator(dos_name[0])) components = *drives_.CurrentComponents(drive);
  }

  std::vector<std::string_view> parts = SplitComponents(rest);
  ResolvedName resolved;
  resolved.exists = true;
  resolved.is_directory = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    bool last = i + 1 == parts.size();
    if (part.find_first_of("*?") != std::string_view::npos)
      return DosError::kPathNotFound;
    if (part == ".") continue;
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    if (last && IsNullDeviceName(part)) {
      resolved.host_path = "/dev/null";
      resolved.is_null_device = true;
      resolved.is_directory = false;
      return resolved;
    }
    std::string directory = HostPathOf(root, components);
    std::string found = FindHostEntry(directory, part);
    if (found.empty()) {
      std::string comparable = DosComparableName(part);
      if (!last || comparable.empty()) return DosError::kPathNotFound;
      resolved.host_path = JoinHostPath(directory, UpperCaseAscii(comparable));
      resolved.exists = false;
      resolved.is_directory = false;
      return resolved;
    }
    components.push_back(found);
    EntryKind kind = KindOf(HostPathOf(root, components));
    if (!last && kind != EntryKind::kDirectory) return DosError::kPathNotFound;
    resolved.is_directory = kind == EntryKind::kDirectory;
  }
  resolved.host_path = HostPathOf(root, components);
  return resolved;
}

}  // namespace tk::platform
