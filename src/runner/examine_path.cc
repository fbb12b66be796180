/*
 * Parses a DOS path in stages, each building on the one before: drive, that drive's current
 * directory, given directory, then name and extension. The given directory is resolved against the
 * current one and checked on disk before the name is looked up. Flags gather along the way, and
 * the attributes of the last item looked at go into the high byte. The caller's string is
 * overwritten just at the end, or emptied by the first stage that fails.
 */
#include "runner/examine_path.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/dos_text.h"

namespace tk {
namespace {

using platform::DosResult;

constexpr size_t kMaxNamePart = 8;
constexpr size_t kMaxExtensionCharacters = 3;

bool HasWildcard(std::string_view text) { return text.find_first_of("?*") != std::string_view::npos; }

// Strips spaces alone; a trailing tab stays.
std::string WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// DOS takes a drive letter by its position from "A", so the five
// characters after "Z" ([ \ ] ^ _) pass as letters and then name drives
// that do not exist.
bool IsDriveLetter(char upper) { return upper >= 'A' && upper <= '_'; }

// The directory `given` (relative to `current` unless it begins with a
// separator) in its absolute form with "\" at both ends; nullopt when a ".."
// climbs above the root.
std::optional<std::string> AbsoluteDirectory(std::string_view current, std::string_view given) {
  // Plain concatenation works because the caller passes current with a "\" at its end.
  std::string joined = !given.empty() && platform::IsPathSeparator(given[0]) ? std::string(given)
                                                               : std::string(current) + std::string(given);
  std::vector<std::string> elements;
  size_t start = 0;
  while (start < joined.size()) {
    size_t end = start;
    while (end < joined.size() && !platform::IsPathSeparator(joined[end])) ++end;
    std::string element = joined.substr(start, end - start);
    if (element == "..") {
      // From "\A\", "..\..\" pops A at the first ".." and finds nothing left at the second.
      if (elements.empty()) return std::nullopt;
      elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(WithoutTrailingBlanks(element));
    }
    // Stepping over one separator at a time turns doubled ones into empty elements, which are
    // dropped above.
    start = end + 1;
  }
  std::string directory = "\\";
  for (const auto& element : elements) directory += element + "\\";
  return directory;
}

// The directory without its final "\" unless it is the root, as the file
// services name a directory.
std::string DirectoryName(const std::string& drive, const std::string& directory) {
  if (directory == "\\") return drive + directory;
  return drive + directory.substr(0, directory.size() - 1);
}

// A directory's attribute 0x10 becomes 0x1000, clear of the path_flags in the low byte.
int AttributeFlags(uint8_t attributes) { return (attributes & 0x7F) << 8; }

}  // namespace

int ExaminePath(platform::FileSystem& fs, std::string& path, bool keep_directory_names,
                PathParts* parts_out) {
  auto fail = [&](int error) {
    path.clear();
    return error;
  };

  size_t first = 0;
  while (first < path.size() && platform::IsBlankOrTab(path[first])) ++first;
  // This is a view into path, so path must not change while text is still being parsed.
  std::string_view text = std::string_view(path).substr(first);

  int flags = 0;
  PathParts parts;
  char drive = fs.CurrentDrive();
  if (text.size() >= 2 && text[1] == ':') {
    char upper = platform::UpperCaseAscii(text.substr(0, 1))[0];
    if (!IsDriveLetter(upper)) return fail(path_errors::kBadDriveLetter);
    drive = upper;
    flags |= path_flags::kDrive;
    text.remove_prefix(2);
  }
  parts.drive = std::string(1, drive) + ":";

  // Read even for a path that starts at the root, so a drive whose current directory cannot be
  // read fails for every path on it.
  DosResult<std::string> current = fs.CurrentDirectory(drive);
  if (!current.ok()) return fail(path_errors::kNoSuchDrive);
  std::string current_directory = current.value;
  // AbsoluteDirectory and the final join both need a "\" at each end. The leading one goes in
  // first, which also makes back() below valid for an empty answer.
  if (current_directory.empty() || current_directory.front() != '\\')
    current_directory.insert(0, "\\");
  if (current_directory.back() != '\\') current_directory += '\\';
  parts.directory = current_directory;

  std::string given_directory;
  std::string name;
  size_t separator = text.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    given_directory = std::string(text.substr(0, separator + 1));
    // The limit applies to the text as given, including its last separator, before it is made
    // absolute.
    if (given_directory.size() > kMaxDirectoryPart) return fail(path_errors::kDirectoryTooLong);
    flags |= path_flags::kDirectory;
    name = std::string(text.substr(separator + 1));
  } else {
    name = std::string(text);
  }

  // A last element made of dots is a directory, not a name. Each dot beyond the second climbs one
  // more level: "..." becomes "..\..\", two levels up, while "..A" is rejected.
  if (name == "." || name.starts_with("..")) {
    given_directory += name == "." ? ".\\" : "..\\";
    for (size_t i = 2; i < name.size(); ++i) {
      if (name[i] != '.') return fail(path_errors::kBadDotName);
      given_directory += "..\\";
    }
    if (given_directory.size() > kMaxDirectoryPart) return fail(path_errors::kDirectoryTooLong);
    flags |= path_flags::kDirectory;
  } else if (!name.empty()) {
    size_t dot = name.find('.');
    // The min covers a name without a dot, where find returns npos. "LONGFILENAME.TEXT" is cut to
    // name "LONGFILE" and extension ".TEX".
    std::string taken = name.substr(0, std::min(dot, name.size())).substr(0, kMaxNamePart);
    if (!taken.empty()) flags |= path_flags::kNamePart;
    if (HasWildcard(taken)) flags |= path_flags::kWildcards;
    parts.name = WithoutTrailingBlanks(taken);
    if (dot != std::string::npos) {
      // Set even when nothing follows the dot: "EDIT." has the extension ".", so a program search
      // tests that one file and adds no .COM, .EXE or .BAT.
      flags |= path_flags::kExtension;
      std::string characters = name.substr(dot + 1, kMaxExtensionCharacters);
      if (HasWildcard(characters)) flags |= path_flags::kWildcards;
      parts.extension = "." + WithoutTrailingBlanks(characters);
    }
  }

  if (flags & path_flags::kDirectory) {
    auto absolute = AbsoluteDirectory(current_directory, given_directory);
    if (!absolute) return fail(path_errors::kNoSuchDirectory);
    // The root is accepted without a lookup; any other directory must exist and carry the
    // directory attribute.
    if (*absolute != "\\") {
      auto attributes = fs.GetAttributes(DirectoryName(parts.drive, *absolute));
      if (!attributes.ok() || (attributes.value & platform::kAttrDirectory) == 0)
        return fail(path_errors::kNoSuchDirectory);
    }
    parts.directory = *absolute;
  }

  bool has_name = (flags & (path_flags::kNamePart | path_flags::kExtension)) != 0;
  if (flags & path_flags::kWildcards) {
    // Nothing is looked up for a pattern.
  } else if (!has_name) {
    if (parts.directory == "\\") {
      flags |= path_flags::kAttributeDirectory;
    } else {
      // Reached for a bare drive, an empty path or a path ending in a separator. The directory
      // itself is what gets examined, and its attributes fill the high byte.
      auto attributes = fs.GetAttributes(DirectoryName(parts.drive, parts.directory));
      if (!attributes.ok()) return fail(path_errors::kNoSuchDirectory);
      flags |= AttributeFlags(attributes.value);
    }
  } else {
    // A failed lookup is no error here: the full path still comes back, just without
    // kExistingFile, so callers can add extensions and try again.
    auto attributes = fs.GetAttributes(parts.drive + parts.directory + parts.name + parts.extension);
    if (attributes.ok() && (attributes.value & platform::kAttrDirectory)) {
      // When the name is kept, neither kExistingFile nor the attributes are set, so a directory
      // looks to the caller like a name that does not exist.
      if (!keep_directory_names) {
        parts.directory += parts.name + parts.extension + "\\";
        parts.name.clear();
        parts.extension.clear();
        flags &= ~(path_flags::kNamePart | path_flags::kExtension);
        flags |= path_flags::kDirectory | AttributeFlags(attributes.value);
      }
    } else if (attributes.ok()) {
      flags |= path_flags::kExistingFile | AttributeFlags(attributes.value);
    }
  }

  path = parts.drive + parts.directory + parts.name + parts.extension;
  if (parts_out) *parts_out = parts;
  return flags;
}

}  // namespace tk
