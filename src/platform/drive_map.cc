/*
 * Keeps a table of 26 host roots, indexed by drive letter, and one current position made of a
 * drive and the components below its root. Parsing fills the table from text and then places the
 * position at "/"; a later call can move it by matching a host directory against the roots. The
 * lookups read that state and give nullopt for a letter without a root. Paths are compared as
 * lists of components, so "/srv/bb" is no prefix of "/srv/bbs".
 */
#include "platform/drive_map.h"

namespace tk::platform {
namespace {

std::vector<std::string> SplitHostPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "//srv//bbs/" becomes "/srv/bbs" and "/" stays "/". The result is never empty, because an empty
// root marks an unmapped drive. "." and ".." are kept as ordinary components.
std::string NormalizedRoot(std::string_view directory) {
  std::string root;
  for (const std::string& part : SplitHostPath(directory)) root += "/" + part;
  return root.empty() ? "/" : root;
}

// The components of `path` below `root`, or nullopt when `root` is not a
// whole-component prefix of it.
std::optional<std::vector<std::string>> ComponentsBelow(const std::string& root,
                                                        const std::vector<std::string>& path) {
  std::vector<std::string> root_parts = SplitHostPath(root);
  if (root_parts.size() > path.size()) return std::nullopt;
  for (size_t i = 0; i < root_parts.size(); ++i)
    if (root_parts[i] != path[i]) return std::nullopt;
  return std::vector<std::string>(path.begin() + static_cast<long>(root_parts.size()), path.end());
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

DriveMap::DriveMap() { roots_[IndexOf('Z')] = "/"; }

// Gives 0 to 25, or -1 for anything but an ASCII letter; test a letter from outside before using
// the result as an index.
int DriveMap::IndexOf(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

DriveMapParse DriveMap::Parse(std::string_view text) {
  DriveMapParse parse;
  DriveMap& map = parse.map;
  // The constructor has already mapped Z:, which would make an entry for Z: look like a second
  // mapping.
  map.roots_[IndexOf('Z')].clear();
  bool root_mapped = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      parse.error = "entry " + Quoted(entry) + " has no \"=\" between drive letter and directory";
      // On an error the map holds only the entries read so far, so check the outcome before using
      // it.
      return parse;
    }
    std::string_view letter = entry.substr(0, equals);
    std::string_view directory = entry.substr(equals + 1);
    if (letter.size() != 1 || IndexOf(letter[0]) < 0) {
      parse.error = "entry " + Quoted(entry) + ": " + Quoted(letter) + " is not a drive letter";
      return parse;
    }
    if (directory.empty()) {
      parse.error = "entry " + Quoted(entry) + ": no directory given";
      return parse;
    }
    if (directory[0] != '/') {
      parse.error = "entry " + Quoted(entry) + ": directory " + Quoted(directory) +
                    " is not an absolute path";
      return parse;
    }
    std::string& root = map.roots_[IndexOf(letter[0])];
    if (!root.empty()) {
      char upper = static_cast<char>('A' + IndexOf(letter[0]));
      parse.error = "entry " + Quoted(entry) + ": drive " + std::string(1, upper) +
                    " is mapped twice";
      return parse;
    }
    root = NormalizedRoot(directory);
    if (root == "/") root_mapped = true;
  }
  // "C=/srv" leaves Z: at "/", while "C=/" leaves Z: unmapped. An entry for Z: itself is kept.
  if (!root_mapped && map.roots_[IndexOf('Z')].empty()) map.roots_[IndexOf('Z')] = "/";
  map.LocateWorkingDirectory("/");
  return parse;
}

std::optional<std::string> DriveMap::HostRoot(char letter) const {
  int index = IndexOf(letter);
  if (index < 0 || roots_[index].empty()) return std::nullopt;
  return roots_[index];
}

void DriveMap::LocateWorkingDirectory(
    std::string_view host_working_directory,
    const std::function<std::string(const std::string&)>& physical) {
  std::vector<std::string> path = SplitHostPath(host_working_directory);
  size_t best_depth = 0;
  bool found = false;
  for (int index = 0; index < 26; ++index) {
    if (roots_[index].empty()) continue;
    std::vector<std::string> spellings{roots_[index]};
    if (physical) spellings.push_back(NormalizedRoot(physical(roots_[index])));
    for (const std::string& spelling : spellings) {
      auto below = ComponentsBelow(spelling, path);
      if (!below) continue;
      size_t depth = path.size() - below->size();
      // With C: at /srv and D: at /srv/bbs, the directory /srv/bbs/ra matches at depths 1 and 2,
      // so D: wins with "ra" left over. Equal depths keep the earlier letter. The flag lets a
      // first match at depth 0, the root "/", count.
      if (found && depth <= best_depth) continue;
      found = true;
      best_depth = depth;
      current_drive_ = static_cast<char>('A' + index);
      current_components_ = std::move(*below);
    }
  }
  if (!found) {
    // The working directory lies outside every drive: stand at the root of
    // the first mapped one.
    for (int index = 0; index < 26; ++index) {
      if (roots_[index].empty()) continue;
      current_drive_ = static_cast<char>('A' + index);
      current_components_.clear();
      break;
    }
  }
}

std::optional<std::vector<std::string>> DriveMap::CurrentComponents(char letter) const {
  int index = IndexOf(letter);
  if (index < 0 || roots_[index].empty()) return std::nullopt;
  // Only the current drive has a remembered directory; any other mapped drive stands at its root,
  // which is an empty list and not nullopt.
  if (static_cast<char>('A' + index) != current_drive_) return std::vector<std::string>{};
  return current_components_;
}

std::optional<std::string> DriveMap::CurrentDirectory(char letter) const {
  auto components = CurrentComponents(letter);
  if (!components) return std::nullopt;
  std::string directory = "\\";
  // Each part brings its own closing separator, so "NET" and "MSG" give "\NET\MSG\" and a file
  // name can be appended directly.
  for (const std::string& part : *components) directory += part + "\\";
  return directory;
}

}  // namespace tk::platform
