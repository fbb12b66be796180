#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::platform {

struct DriveMapParse;

/// Which host directory each DOS drive letter stands for, and where the
/// process stands on those drives. Pure logic: it never asks the host.
///
/// Drive Z: stands for the host root "/" unless an entry maps "/" itself, so
/// every host file has a DOS name. A DOS name that begins with "/" is taken
/// as a host path (see DosNameResolver), so `RA=/srv/bbs/ra` reaches
/// /srv/bbs/ra/config.ra with or without a map.
class DriveMap {
 public:
  /// Only Z: mapped to "/"; the process at the host root.
  DriveMap();

  /// Parses the text of TALLYKEEPER_DRIVES: entries "LETTER=DIRECTORY" separated
  /// by ";", the letter in either case, the first "=" splitting letter and
  /// directory. Empty entries are skipped, so a trailing ";" is harmless. The
  /// directory must be absolute; repeated and trailing "/" are dropped. A bad
  /// entry gives an error text that quotes it; an empty text maps only Z:.
  static DriveMapParse Parse(std::string_view text);

  /// The host directory of a drive (either case), without a trailing "/"
  /// unless it is "/"; nullopt for an unmapped drive.
  std::optional<std::string> HostRoot(char letter) const;

  /// Places the process at the host directory `host_working_directory`: the
  /// current drive becomes the one whose host directory is the longest prefix
  /// of it (whole path components; the earliest letter wins a tie), and that
  /// drive's current directory the rest. `physical` maps a drive's directory
  /// to the path the host reports for it (symbolic links resolved) so a drive
  /// reached through a link is still found; a root is tried both ways.
  void LocateWorkingDirectory(
      std::string_view host_working_directory,
      const std::function<std::string(const std::string&)>& physical = nullptr);

  /// The current drive letter, upper case.
  char current_drive() const { return current_drive_; }

  /// The current directory of a drive in DOS form ("\" or "\SUB\DIR\"), with
  /// the host's names of its directories; nullopt for an unmapped drive.
  std::optional<std::string> CurrentDirectory(char letter) const;

  /// The host names of the directories below the drive's root that form its
  /// current directory (empty for the root); nullopt for an unmapped drive.
  std::optional<std::vector<std::string>> CurrentComponents(char letter) const;

 private:
  static int IndexOf(char letter);

  std::array<std::string, 26> roots_;  ///< empty: drive not mapped
  char current_drive_ = 'Z';
  std::vector<std::string> current_components_;
};

/// The outcome of `DriveMap::Parse`: the map, or the reason it is malformed.
struct DriveMapParse {
  DriveMap map;
  std::string error;  ///< empty when the text was well formed
  bool ok() const { return error.empty(); }
};

}  // namespace tk::platform
