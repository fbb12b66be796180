#include "runner/program_search.h"

#include <array>
#include <optional>

#include "platform/dos_text.h"
#include "runner/environment_value.h"
#include "runner/examine_path.h"

namespace tk {
namespace {

// The order is the precedence: with EDIT.COM and EDIT.BAT side by side, the .COM is taken.
constexpr std::array<std::pair<std::string_view, int>, 3> kDosCandidates{{
    {".COM", program_kind::kProgram},
    {".EXE", program_kind::kProgram},
    {".BAT", program_kind::kBatchFile},
}};

// A DOS candidate counts when it exists and is not a directory; hidden and
// system files count too.
bool IsProgramFile(platform::FileSystem& fs, const std::string& candidate) {
  auto attributes = fs.GetAttributes(candidate);
  return attributes.ok() && (attributes.value & platform::kAttrDirectory) == 0;
}

// Tests an examined name: with an extension the file itself, else the
// three DOS candidates. On a hit `full_path` becomes the file found.
int TestExamined(platform::FileSystem& fs, std::string& full_path, int flags) {
  if (flags & path_flags::kExtension) {
    // ExaminePath leaves this flag off for a directory kept as a name, so a directory called
    // TOOLS.EXE is not taken for a program.
    if ((flags & path_flags::kExistingFile) == 0) return program_kind::kNotFound;
    std::string extension = full_path.substr(full_path.rfind('.'));
    return platform::UpperCaseAscii(extension) == ".BAT" ? program_kind::kBatchFile
                                                         : program_kind::kProgram;
  }
  for (const auto& [extension, kind] : kDosCandidates) {
    std::string candidate = platform::CutText(full_path + std::string(extension), kMaxProgramPath);
    if (IsProgramFile(fs, candidate)) {
      full_path = candidate;
      return kind;
    }
  }
  return program_kind::kNotFound;
}

bool EndsInSeparator(std::string_view text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

int SearchDosPath(platform::FileSystem& fs, const std::vector<std::string>& elements,
                  const std::string& leaf, std::string& name) {
  for (const std::string& element : elements) {
    // "C:\DOS" and "EDIT" give "C:\DOS\EDIT"; the root "C:\" already ends in a separator and gets
    // no second one.
    std::string candidate = element + (EndsInSeparator(element) ? "" : "\\") + leaf;
    int flags = ExaminePath(fs, candidate, true);
    // A PATH element that cannot be examined, such as a missing directory, is skipped and does not
    // end the search.
    if (flags < 0) continue;
    int kind = TestExamined(fs, candidate, flags);
    if (kind != program_kind::kNotFound) {
      name = candidate;
      return kind;
    }
  }
  return program_kind::kNotFound;
}

// The host directory a PATH element stands for when it is absolute: a host
// PATH holds host directories, a DOS PATH DOS directories.
std::optional<std::string> AbsoluteHostDirectory(platform::FileSystem& fs,
                                                 const std::string& element, bool dos_path) {
  if (!dos_path) {
    // front() needs a non-empty element, which SplitSearchPath guarantees by dropping empty ones.
    if (element.front() != '/') return std::nullopt;
    return element;
  }
  // "C:\BIN" counts as rooted, while "C:BIN" depends on the drive's current directory and is
  // passed over.
  bool rooted = element.front() == '\\' || element.front() == '/' ||
                (element.size() >= 3 && element[1] == ':' && (element[2] == '\\' || element[2] == '/'));
  if (!rooted) return std::nullopt;
  auto host = fs.HostPath(element);
  if (!host.ok()) return std::nullopt;
  return host.value;
}

std::optional<std::string> SearchHostPath(const RunnerServices& services,
                                          const std::vector<std::string>& elements,
                                          bool dos_path, const std::string& leaf) {
  for (const std::string& element : elements) {
    auto directory = AbsoluteHostDirectory(services.fs, element, dos_path);
    if (!directory) continue;
    if (auto found = services.launcher.FindExecutable(*directory, leaf)) return found;
  }
  return std::nullopt;
}

// A host program's name is not cut to the DOS 8.3 form: the name as given,
// without the blanks around it.
std::string HostProgramName(std::string_view name) {
  size_t first = name.find_first_not_of(" \t");
  size_t last = name.find_last_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(name.substr(first, last - first + 1));
}

}  // namespace

std::vector<std::string> SplitSearchPath(std::string_view path_value) {
  char separator = path_value.find(';') != std::string_view::npos ? ';' : ':';
  std::vector<std::string> elements;
  size_t start = 0;
  // The last element sets start one past the size, which ends the loop; an empty value runs once
  // and adds nothing.
  while (start <= path_value.size()) {
    size_t end = path_value.find(separator, start);
    if (end == std::string_view::npos) end = path_value.size();
    if (end > start) elements.emplace_back(path_value.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

int ResolveProgram(const RunnerServices& services, std::string& name, bool interpreter_known,
                   bool* host_native) {
  if (host_native) *host_native = false;
  if (name.empty())
    return interpreter_known ? program_kind::kInterpreterOnly : program_kind::kNoProgram;

  std::string host_name = HostProgramName(name);
  PathParts parts;
  int flags = ExaminePath(services.fs, name, true, &parts);
  if (flags < 0) return flags;
  if ((flags & path_flags::kWildcards) || (flags & path_flags::kNamePart) == 0)
    return path_errors::kBadDotName;

  int kind = TestExamined(services.fs, name, flags);
  if (kind != program_kind::kNotFound) return kind;
  if (flags & (path_flags::kDrive | path_flags::kDirectory)) return kind;

  // Searched whole: a host PATH of more than 255 characters is common, and
  // a directory past the cut is still where the host would find a program.
  std::string path_value = GetWholeEnvironmentValue(services.environment, "PATH");
  std::vector<std::string> elements = SplitSearchPath(path_value);
  std::string leaf = parts.name + parts.extension;
  kind = SearchDosPath(services.fs, elements, leaf, name);
  if (kind != program_kind::kNotFound) return kind;

  bool dos_path = path_value.find(';') != std::string::npos;
  std::optional<std::string> host = SearchHostPath(services, elements, dos_path, host_name);
  // The helpers installed with this program come last, so a sysop's own
  // PKZIP anywhere on PATH is always the one that runs.
  if (!host) host = services.launcher.FindInstalledHelper(host_name);
  if (host) {
    name = *host;
    if (host_native) *host_native = true;
    return program_kind::kProgram;
  }
  return program_kind::kNotFound;
}

}  // namespace tk
