#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_error.h"

namespace tk::platform {

/// Access asked for when an existing file is opened. DOS sharing modes have
/// no host meaning and are not part of the seam.
enum class OpenAccess { kRead, kWrite, kReadWrite };

/// DOS file attribute bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

/// What the DOS name a file was opened under stands for now
/// (`File::LookAtName`).
struct NameState {
  /// The name still leads to this open file: nobody deleted it or put
  /// another file under its name since it was opened.
  bool still_this_file = false;
  uint64_t size = 0;  ///< the file's size, when `still_this_file`
};

/// One open file. All offsets are in bytes from the start of the file.
class File {
 public:
  virtual ~File() = default;

  /// Reads up to `into.size()` bytes at the current position; the value is
  /// the number read, fewer than asked only at the end of the file (0 there).
  virtual DosResult<size_t> Read(std::span<uint8_t> into) = 0;
  /// Writes at the current position; the value is the number of bytes
  /// written, fewer than asked when the disk is full or a size limit is hit.
  virtual DosResult<size_t> Write(std::span<const uint8_t> bytes) = 0;
  virtual DosError Seek(uint64_t offset) = 0;
  virtual DosResult<uint64_t> Position() = 0;
  virtual DosResult<uint64_t> Size() = 0;
  /// Cuts the file at the current position.
  virtual DosError Truncate() = 0;
  /// Forces the file's data to the disk.
  virtual DosError Sync() = 0;
  /// Locks `length` bytes at `offset` without waiting; another holder of any
  /// of those bytes gives `DosError::kLockViolation`.
  virtual DosError LockRange(uint64_t offset, uint64_t length) = 0;
  virtual DosError UnlockRange(uint64_t offset, uint64_t length) = 0;
  /// Whether `LockRange` of these bytes would succeed now, taking nothing:
  /// `kNone` when no other holder has any of them locked,
  /// `kLockViolation` when one has, another error as `LockRange` gives it.
  virtual DosError ProbeLock(uint64_t offset, uint64_t length) = 0;
  /// One look at the name the file was opened under, for a caller that
  /// keeps the file open between uses while other programs may replace it
  /// (a packer that writes a new file and renames it over the old one).
  /// A device is always still itself.
  virtual DosResult<NameState> LookAtName() = 0;
  /// Closes the file; later calls give `DosError::kInvalidHandle`.
  virtual DosError Close() = 0;
  /// The DOS name the file was opened under, for error reports.
  virtual const std::string& DosName() const = 0;
};

/// One entry found by `FileSystem::FindFiles`.
struct FoundFile {
  std::string name;  ///< name as the disk holds it, without directory
  uint8_t attributes = 0;
  uint64_t size = 0;
};

/// What the host says about a DOS name that failed, for messages to the
/// sysop: where it leads and the host's own reason.
struct HostView {
  /// The host path the name stands for, as far as it can be told (the
  /// missing part joined as written); empty when its drive is not mapped.
  std::string host_path;
  /// Which host directory the name's drive is, "drive C: = /srv/bbs/c";
  /// empty for a host path.
  std::string drive;
  /// Why the name failed, in the host's terms: "no file config.ra in
  /// /srv/bbs/c/RA", "no directory RA in /srv/bbs/c", "drive D: is not
  /// mapped", "read-only (mode 0444)", "not writable for uid 65534", or the
  /// DOS error's text when the host cannot tell more.
  std::string reason;
};

/// Who a file belongs to on the host, and who this process is, for a sysop
/// who must know whether the BBS can still use what the run creates.
struct HostOwnership {
  uint32_t owner_uid = 0;
  uint32_t owner_gid = 0;
  uint32_t mode = 0;       ///< the permission bits
  std::string owner_name;  ///< the account's name, or its number
  std::string group_name;
  uint32_t process_uid = 0;  ///< the effective uid
  std::string process_name;
  /// The process may give files away (root): what it creates takes the
  /// owner and group of its directory and the mode set with
  /// `SetNewFileOwner`.
  bool gives_away = false;
};

/// The DOS file services. Every name is a DOS name ("C:\RA\CONFIG.RA",
/// "config.tlk", "\USERS.BBS"), matched without regard to letter case.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens an existing file. A read-only file opened for writing gives
  /// `kAccessDenied`; a missing one `kFileNotFound`; a missing directory
  /// `kPathNotFound`.
  virtual DosResult<std::unique_ptr<File>> Open(std::string_view dos_name, OpenAccess access) = 0;
  /// Creates a file for reading and writing, truncating one that exists
  /// (which keeps its name on the disk).
  virtual DosResult<std::unique_ptr<File>> Create(std::string_view dos_name) = 0;
  /// Creates a file that must not exist yet: `kFileExists` when it does.
  virtual DosResult<std::unique_ptr<File>> CreateNew(std::string_view dos_name) = 0;
  /// Creates a new file of a name of the system's choosing in `dos_directory`
  /// (which ends in "\"); `created_name` receives its full DOS name.
  virtual DosResult<std::unique_ptr<File>> CreateUnique(std::string_view dos_directory,
                                                        std::string* created_name) = 0;
  virtual DosError Delete(std::string_view dos_name) = 0;
  /// Makes `from`'s data durable and puts it in the place of `to` in one
  /// atomic step (the old `to`, if any, is never missing), keeping the disk's
  /// name of an existing `to`. Any error means `to` is as it was. The new
  /// name is durable only once `SyncDirectory` of `to` has succeeded; a
  /// failure there does not undo the replace.
  virtual DosError Replace(std::string_view from, std::string_view to) = 0;
  /// Makes the entries of the directory that holds `dos_name` (the file a
  /// link leads to, for a link) durable: what was replaced, created or
  /// deleted there survives a power loss once this succeeds.
  virtual DosError SyncDirectory(std::string_view dos_name) = 0;
  /// Gives the file `from` the new name `to` in one atomic step, never
  /// replacing anything: a `to` that exists (in any letter case) gives
  /// `kFileExists` and leaves both files as they were. A reader of the
  /// directory sees `from` or `to`, never both empty or half of a file, so a
  /// file written whole under a temporary name appears whole under `to`. The
  /// new name is made durable.
  virtual DosError RenameWithoutReplacing(std::string_view from, std::string_view to) = 0;
  /// The DOS attribute bits of a file or directory.
  virtual DosResult<uint8_t> GetAttributes(std::string_view dos_name) = 0;
  /// Lists the entries of a directory that match a pattern with "*" and "?"
  /// ("C:\NET\*.MSG"). Entries whose attributes include a bit among
  /// hidden, system and directory that is not in `attribute_mask` are left
  /// out. A missing directory gives an empty list; a directory that exists
  /// but cannot be read gives its error (`kAccessDenied`,
  /// `kTooManyOpenFiles`, ...), never an empty list.
  virtual DosResult<std::vector<FoundFile>> FindFiles(std::string_view dos_pattern,
                                                      uint8_t attribute_mask) = 0;
  /// Bytes free on the file system that holds `dos_directory`.
  virtual DosResult<uint64_t> FreeSpace(std::string_view dos_directory) = 0;
  /// The current drive letter, upper case.
  virtual char CurrentDrive() = 0;
  /// The current directory of a drive in DOS form, beginning and ending in
  /// "\" ("\" for the root). An unmapped drive gives `kInvalidDrive`.
  virtual DosResult<std::string> CurrentDirectory(char drive) = 0;
  /// The host path that a DOS name stands for (for host programs that are
  /// handed file names); existing components keep their disk names.
  virtual DosResult<std::string> HostPath(std::string_view dos_name) = 0;
  /// Looks at the host to explain why `dos_name` failed with `error`. Only
  /// looks, never changes anything. The default knows no more than
  /// `HostPath` and the error's text.
  virtual HostView ExplainOnHost(std::string_view dos_name, DosError error);
  /// Whether the host would let this process create the file `dos_name`
  /// now where none is (its directory writable for it, on a file system
  /// mounted for writing), creating nothing: kNone, or the DOS error a
  /// create would give (`kAccessDenied`, `kPathNotFound`). A name that
  /// exists gives kNone. For a caller that must foresee a create it does
  /// not make (the dry run). The default foresees no refusal.
  virtual DosError MayCreate(std::string_view dos_name);
  /// Whether `CreateNew` of a name that `GetAttributes` does not find would
  /// be refused because the host holds the name all the same: kFileExists
  /// for a link that leads to no file, else kNone. Looks, never changes. For
  /// the dry run, whose own `CreateNew` must fail where the disk's would.
  /// The default foresees no refusal.
  virtual DosError MayCreateNew(std::string_view dos_name);
  /// From now on every file this process creates belongs to the BBS: where
  /// the host lets this process give files away (root), each new regular
  /// file gets the owner and group of the directory it is made in and the
  /// read/write bits of the file `dos_name` (USERS.BBS), set on its open
  /// descriptor. Files that exist keep theirs (a replace takes the old
  /// file's). An error leaves new files as the host makes them. The default
  /// does nothing.
  virtual DosError SetNewFileOwner(std::string_view dos_name);
  /// Gives a file another program made for this run (the archiver's
  /// archive) the owner and mode of new files, on a descriptor opened without
  /// following links, a regular file only. The default does nothing.
  virtual DosError HandOver(std::string_view dos_name);
  /// The host's owner of `dos_name` and this process's account. The default
  /// cannot tell (`kGeneralFailure`).
  virtual DosResult<HostOwnership> OwnershipOf(std::string_view dos_name);
  /// The size no file of this process may grow beyond (the host's file-size
  /// limit, RLIMIT_FSIZE): a write past it comes up short, as on a full
  /// disk. nullopt without a limit. For a caller that must foresee the
  /// writes it does not make (the dry run). The default knows no limit.
  virtual std::optional<uint64_t> LargestFileSize();
};

/// One text for a failed DOS name: "C:\RA\config.ra -> /srv/bbs/c/RA/config.ra
/// (drive C: = /srv/bbs/c): no file config.ra in /srv/bbs/c/RA".
std::string DescribeOnHost(FileSystem& fs, std::string_view dos_name, DosError error);

/// `dos_name` spelled as the file is (or will be) named on the disk: each
/// component that the host path's last components name in another letter
/// case takes the host's spelling ("C:\RA\MSGBASE\MsgHdr.Bbs" with
/// ".../RA/MSGBASE/MSGHDR.BBS" is "C:\RA\MSGBASE\MSGHDR.BBS"). A DOS program
/// knows no letter case; the sysop reading a listing of the disk does.
std::string SpelledOnDisk(std::string_view dos_name, std::string_view host_path);

/// What the host holds for a DOS name, asked once: its host path (empty when
/// the host gives none, `error` then saying why) and the name spelled as on
/// the disk (the DOS name as given without a host path).
struct NameOnDisk {
  std::string spelled;
  std::string host_path;
  DosError error = DosError::kNone;
};
NameOnDisk LookUpOnDisk(FileSystem& fs, std::string_view dos_name);

/// The one way a log line or standard error names a file:
/// "C:\RA\MSGBASE\USERS.BBS -> /srv/bbs/RA/MSGBASE/USERS.BBS", the DOS name as
/// given; the DOS name alone when the host path is empty or the same text.
std::string NameOnHost(std::string_view dos_name, std::string_view host_path);
/// The same for a name of `fs`, its host path asked of `fs`.
std::string NameOnHost(FileSystem& fs, std::string_view dos_name);
/// What NameOnHost puts after the DOS name (" -> /srv/..." or nothing), for
/// a text that already ends with the name (a run-time error's report).
std::string ArrowToHost(FileSystem& fs, std::string_view dos_name);

/// The one way a file is shown to the sysop beside its host path:
/// "C:\RA\MSGBASE\USERS.BBS (/srv/bbs/RA/MSGBASE/USERS.BBS)", the DOS name
/// spelled as on the disk; the DOS name alone when the host path is empty
/// or the same text.
std::string ShownWithHostPath(std::string_view dos_name, std::string_view host_path);
/// The same for a name of `fs`, its host path asked of `fs`.
std::string ShownWithHostPath(FileSystem& fs, std::string_view dos_name);

}  // namespace tk::platform
