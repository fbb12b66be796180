#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"
#include "platform/drive_map.h"
#include "platform/new_name_case.h"

namespace tk::platform {

/// Where a DOS name leads on the host.
struct ResolvedName {
  std::string host_path;
  /// The name stands for an existing entry (file, directory or device). When
  /// false, `host_path` ends in the name a new file gets: in the resolver's
  /// letter case for new names.
  bool exists = false;
  bool is_directory = false;
  bool is_null_device = false;  ///< the DOS device NUL, host /dev/null
};

/// The DOS name of the directory part and the last part of a name
/// ("C:\NET\*.MSG" gives "C:\NET\" and "*.MSG"; "X.MSG" gives "" and "X.MSG").
struct SplitName {
  std::string directory;
  std::string last;
};
SplitName SplitLastComponent(std::string_view dos_name);

/// A name part as DOS compares it: the blanks at the end of the name and of
/// the extension dropped, and a dot without an extension after it too
/// ("USERS .BBS " and "USERS.BBS" are the same; "HELLO." is "HELLO").
std::string DosComparableName(std::string_view component);

/// True for the DOS device NUL under any extension ("NUL", "nul.txt").
bool IsNullDeviceName(std::string_view component);

/// How the resolver looks at the host's directories. The host's own answers
/// by default; a test may count or steer the calls.
class HostDirectoryProbe {
 public:
  enum class Kind { kMissing, kDirectory, kOther };
  virtual ~HostDirectoryProbe() = default;
  /// What `host_path` is, symbolic links followed (one stat).
  virtual Kind KindOf(const std::string& host_path) const;
  /// The names in a host directory, without "." and "..", in byte order;
  /// empty when it cannot be read.
  virtual std::vector<std::string> List(const std::string& host_directory) const;
};

/// The probe that asks the host.
const HostDirectoryProbe& HostProbe();

/// Turns DOS names into host paths over the drive map, looking at the host's
/// directories as it goes.
///
/// Rules: "\" and "/" both separate; "X:" picks a drive, else the current
/// one; a name beginning with "\" starts at the drive's root, "/" at the host
/// root (a host path), anything else at the drive's current directory. "."
/// stays, ".." goes up but never above the root it started from. Each
/// component is taken as the host spells it exactly, else the one entry whose
/// name matches it without regard to ASCII case and to trailing blanks. One
/// DOS name is one file: where a component matches two or more entries of
/// its directory that way (USERS.BBS beside users.bbs), the exact spelling
/// among them included, the name is `kAmbiguousName` and never leads to one
/// of them. The name ends at a zero byte,
/// as a DOS name does. A last component that matches nothing is the name of
/// a new entry, spelled in `new_names` case (the one place where the names
/// this program creates get their letter case).
class DosNameResolver {
 public:
  explicit DosNameResolver(const DriveMap& drives, const HostDirectoryProbe& probe = HostProbe(),
                           NewNameCase new_names = NewNameCase::kUpper)
      : drives_(drives), probe_(probe), new_names_(new_names) {}
  DosNameResolver(const DriveMap& drives, NewNameCase new_names)
      : DosNameResolver(drives, HostProbe(), new_names) {}

  /// The letter case of new names.
  NewNameCase new_names() const { return new_names_; }

  /// Resolves a name of a file, directory or device. Errors:
  /// `kPathNotFound` for an unmapped drive, a missing directory on the way,
  /// an entry on the way that is not a directory, a wildcard, or a name with
  /// nothing in it; `kAmbiguousName` when a component matches more than one
  /// host entry, and then `matching` (when given) receives the host paths of
  /// all of them, in byte order.
  ///
  /// The whole name is first tried as the host spells it, with one stat.
  /// Only when that fails is the name walked component by component (from
  /// its directory, when that is spelled as on the disk), each directory
  /// listed where its component is not found as spelled. Then each directory
  /// on the way below the drive's root is listed once to see that the
  /// component taken from it has no twin there.
  DosResult<ResolvedName> Resolve(std::string_view dos_name,
                                  std::vector<std::string>* matching = nullptr) const;

  /// Resolves a name that must be an existing directory ("C:\NET\", "C:",
  /// "."); `kPathNotFound` otherwise.
  DosResult<std::string> ResolveDirectory(std::string_view dos_name) const;

 private:
  DosResult<ResolvedName> Walk(std::string_view dos_name, std::vector<std::string>* matching) const;
  DosResult<ResolvedName> Locate(const std::string& root, const std::vector<std::string>& wanted,
                                 bool may_be_new) const;
  /// `kAmbiguousName` when an existing component of `resolved` below `root`
  /// has a twin in its directory (its host paths then in `matching`).
  DosError CheckTwins(const std::string& root, const ResolvedName& resolved,
                      std::vector<std::string>* matching) const;

  const DriveMap& drives_;
  const HostDirectoryProbe& probe_;
  NewNameCase new_names_;
};

/// The host's name of the entry of `host_directory` that DOS would take for
/// `component`, or "" when there is none (see DosNameResolver).
std::string FindHostEntry(const std::string& host_directory, std::string_view component,
                          const HostDirectoryProbe& probe = HostProbe());

/// The names in a host directory, without "." and "..", in byte order;
/// empty when it cannot be read.
std::vector<std::string> ListHostDirectory(const std::string& host_directory);

/// The same names, or the DOS error that kept the directory from being read
/// (`kPathNotFound` when it is gone, `kAccessDenied`, `kTooManyOpenFiles`,
/// `kGeneralFailure` for an I/O error, ...).
DosResult<std::vector<std::string>> ReadHostDirectory(const std::string& host_directory);

/// `directory` + "/" + `name`, without doubling the "/" of the root.
std::string JoinHostPath(const std::string& directory, std::string_view name);

}  // namespace tk::platform
