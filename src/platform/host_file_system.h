#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_name_resolver.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"

namespace tk::platform {

/// The DOS file services on the host's files, through the drive map.
///
/// Attributes: read-only is the owner-write bit clear, and it is honoured
/// even for root (opening such a file for writing, creating over it,
/// deleting or replacing it gives `kAccessDenied`); directory is a
/// directory; hidden is a name beginning with "."; archive is a regular
/// file; system is never set. Every file is opened close-on-exec. A new
/// file gets its name in the letter case `new_names` (upper unless asked
/// otherwise) and mode 0666 less the umask. A DOS name
/// opened again is opened under the host name found the first time, without
/// looking it up again, for as long as that name still opens.
class HostFileSystem : public FileSystem {
 public:
  explicit HostFileSystem(DriveMap drives, NewNameCase new_names = NewNameCase::kUpper);
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;

  DosResult<std::unique_ptr<File>> Open(std::string_view dos_name, OpenAccess access) override;
  DosResult<std::unique_ptr<File>> Create(std::string_view dos_name) override;
  DosResult<std::unique_ptr<File>> CreateNew(std::string_view dos_name) override;
  /// The new file's name is eight hexadecimal digits, in the case of new names.
  DosResult<std::unique_ptr<File>> CreateUnique(std::string_view dos_directory,
                                                std::string* created_name) override;
  DosError Delete(std::string_view dos_name) override;
  /// fsync of `from`, then one rename over `to`. The new
  /// file takes over the permission bits, owner and group of an existing
  /// `to` (owner and group as far as the host allows), so the BBS can still
  /// use the file when this program runs as another user. A `to` that is a
  /// symbolic link stays one: the file it leads to is replaced, and
  /// `kNotSameDevice` says that file is on another file system than `from`.
  DosError Replace(std::string_view from, std::string_view to) override;
  /// fsync of the directory that holds `dos_name`, or the file it links to.
  DosError SyncDirectory(std::string_view dos_name) override;
  /// renameat2 with RENAME_NOREPLACE, or link and unlink where the file
  /// system has no such rename, then fsync of the directory.
  DosError RenameWithoutReplacing(std::string_view from, std::string_view to) override;
  DosResult<uint8_t> GetAttributes(std::string_view dos_name) override;
  /// Entries in byte order of their names; "." and "..", devices, pipes and
  /// broken links are never listed. An unmapped drive gives `kPathNotFound`.
  DosResult<std::vector<FoundFile>> FindFiles(std::string_view dos_pattern,
                                              uint8_t attribute_mask) override;
  /// Space available to this (unprivileged) program; `kInvalidDrive` for an
  /// unmapped drive, `kPathNotFound` for a missing directory.
  DosResult<uint64_t> FreeSpace(std::string_view dos_directory) override;
  char CurrentDrive() override { return drives_.current_drive(); }
  DosResult<std::string> CurrentDirectory(char drive) override;
  DosResult<std::string> HostPath(std::string_view dos_name) override;
  /// Names the missing directory or file on the way, an unmapped drive
  /// (with the drives that are mapped), or for an existing file what keeps
  /// this process out: not readable or not writable for its uid, the
  /// owner-write bit clear (read-only), a directory not writable.
  HostView ExplainOnHost(std::string_view dos_name, DosError error) override;
  /// faccessat of the directory for writing and searching, as this
  /// process's effective ids (a read-only mount refuses root too).
  DosError MayCreate(std::string_view dos_name) override;
  /// lstat of the name's host path: a symbolic link whose target is missing.
  DosError MayCreateNew(std::string_view dos_name) override;
  /// Only as root (euid 0); the mode is taken from `stat` of the file, the
  /// owner and group of each new file from its directory.
  DosError SetNewFileOwner(std::string_view dos_name) override;
  DosError HandOver(std::string_view dos_name) override;
  DosResult<HostOwnership> OwnershipOf(std::string_view dos_name) override;
  std::optional<uint64_t> LargestFileSize() override;

  const DriveMap& drives() const { return drives_; }

 private:
  /// The host path of the existing file `dos_name` names, the one a delete
  /// or rename works on: `kFileNotFound` when there is none, `kAccessDenied`
  /// for a directory or the NUL device.
  DosResult<std::string> ResolveExistingFile(std::string_view dos_name) const;

  DosResult<std::unique_ptr<File>> OpenResolved(const ResolvedName& resolved,
                                                std::string_view dos_name, int flags,
                                                bool for_writing, bool known_regular_file = false,
                                                bool* is_stream = nullptr);

  /// "C: = /srv/bbs/c, Z: = /".
  std::string MappedDrives() const;

  /// fchown and fchmod of a regular file this process just made at
  /// `host_path`, to the owner and group of its directory and the
  /// read/write bits of new files, when those are set.
  void GiveAway(int fd, const std::string& host_path) const;


  DriveMap drives_;
  DosNameResolver resolver_;
  /// Set while this process gives the files it makes away (root): the
  /// read/write bits they take.
  std::optional<uint32_t> new_file_mode_;
  uint32_t unique_seed_;
  /// The host names that DOS names were opened under. A name is used again
  /// only while opening it succeeds; deleting or replacing any file forgets
  /// them all, so a name never outlives a change this program made.
  std::unordered_map<std::string, std::string> opened_names_;
};

}  // namespace tk::platform
