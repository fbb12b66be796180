#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tk::testing {

/// What happens at the chosen call of a `FaultInjectingFileSystem`.
enum class FaultKind {
  kFail,           ///< the call is not made; it gives the fault's error
  kShortTransfer,  ///< a Read or Write moves half the bytes asked (rounded down) and says so
  kCrash,          ///< the process ends at once, before the call, with `kCrashExitCode`
  kPowerCut,       ///< the disk goes back to what the fault's `model` keeps of it, and the
                   ///< process ends at once, before the call, with `kCrashExitCode`
  kDiskFull,       ///< from the call on, every Write writes only over bytes the file
                   ///< has and says so (a full disk that stays full); other calls are
                   ///< made as asked
};

/// What a power cut leaves of what the calls before it did. Writes, creates,
/// renames and deletes reach the disk as the host makes them; a cut takes
/// back what its model does not keep: data not synced (File::Sync, or the
/// sync of Replace) goes back to its last synced contents, and a name
/// created, replaced, renamed or deleted and not followed by a sync of its
/// directory (SyncDirectory, or the rename of RenameWithoutReplacing, which
/// makes its name durable) goes back to what the directory held at its
/// last sync.
enum class PersistenceModel {
  kSyncedOnly,     ///< only synced data and synced names survive
  kNamesSurvive,   ///< every name survives, data only as synced
  kWritesSurvive,  ///< every write survives, names only as synced
};
inline constexpr PersistenceModel kPersistenceModels[] = {
    PersistenceModel::kSyncedOnly, PersistenceModel::kNamesSurvive,
    PersistenceModel::kWritesSurvive};

/// One fault: what happens at the `call`-th call (counted from 1) of the
/// file system and every file it handed out. Call 0 is never reached, so a
/// default fault only counts.
struct Fault {
  uint64_t call = 0;
  FaultKind kind = FaultKind::kFail;
  platform::DosError error = platform::DosError::kGeneralFailure;
  PersistenceModel model = PersistenceModel::kSyncedOnly;  ///< for kPowerCut
};

/// Exit code of a process stopped by a `kCrash` or `kPowerCut` fault. No exit procedure
/// runs and nothing is flushed: the disk stays as the calls before left it,
/// as after a SIGKILL.
inline constexpr int kCrashExitCode = 213;

/// One call as counted: the method ("Open", "Write", ...) and the DOS name
/// it was about (the file's name for the calls of a file, the first name
/// for Replace and RenameWithoutReplacing).
struct FileCall {
  std::string method;
  std::string name;
};

/// The faults worth trying at a call of `method` besides the crash: the DOS
/// errors the host can give there and, for Read and Write, a short transfer
/// (reported with `kind == kShortTransfer`). A method the table does not know
/// gets a general failure, so a newly added seam method is still swept.
std::vector<Fault> FaultsFor(std::string_view method);

/// A decorator over a FileSystem (and the files it opens) that counts every
/// call that may touch the disk and spoils one of them. Pure queries that
/// cannot fail and touch nothing (`CurrentDrive`, `File::DosName`) are
/// passed through uncounted. With `record_calls` it keeps the list of calls,
/// for a counting run that tells a sweep what each call number is.
///
/// A crash ends the process with `_exit` in the middle of whatever the
/// program was doing, so it belongs in a child process (fork) that runs the
/// program in-process; no exception unwinds anything. For a power cut the
/// decorator keeps, from the first call that names a file, what of it is
/// durable, by host path and inode (a small tree's worth: the files are
/// read whole), and at the cut writes the host disk back to that.
class FaultInjectingFileSystem : public platform::FileSystem {
 public:
  FaultInjectingFileSystem(platform::FileSystem& inner, Fault fault, bool record_calls = false);
  ~FaultInjectingFileSystem() override;

  /// Calls counted so far (the fault's own call included).
  uint64_t calls() const;
  /// The calls made so far when recording, in order.
  const std::vector<FileCall>& recorded() const;
  /// True once the fault's call was reached (and, but for a crash, spoiled).
  bool fault_reached() const;

  // platform::FileSystem: each method is one forwarding line through the
  // counter; a method added to the seam needs one more such line here.
  platform::DosResult<std::unique_ptr<platform::File>> Open(std::string_view dos_name,
                                                            platform::OpenAccess access) override;
  platform::DosResult<std::unique_ptr<platform::File>> Create(std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateNew(std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateUnique(std::string_view dos_directory,
                                                                    std::string* created_name) override;
  platform::DosError Delete(std::string_view dos_name) override;
  platform::DosError Replace(std::string_view from, std::string_view to) override;
  platform::DosError SyncDirectory(std::string_view dos_name) override;
  platform::DosError RenameWithoutReplacing(std::string_view from, std::string_view to) override;
  platform::DosResult<uint8_t> GetAttributes(std::string_view dos_name) override;
  platform::DosResult<std::vector<platform::FoundFile>> FindFiles(std::string_view dos_pattern,
                                                                  uint8_t attribute_mask) override;
  platform::DosResult<uint64_t> FreeSpace(std::string_view dos_directory) override;
  char CurrentDrive() override;
  platform::DosResult<std::string> CurrentDirectory(char drive) override;
  platform::DosResult<std::string> HostPath(std::string_view dos_name) override;
  /// Passed through uncounted: it only looks, and what it says follows the
  /// failure that was injected.
  platform::HostView ExplainOnHost(std::string_view dos_name, platform::DosError error) override {
    return inner_.ExplainOnHost(dos_name, error);
  }
  /// Passed through uncounted: it only looks.
  std::optional<uint64_t> LargestFileSize() override { return inner_.LargestFileSize(); }
  platform::DosError MayCreate(std::string_view dos_name) override {
    return inner_.MayCreate(dos_name);
  }
  platform::DosError MayCreateNew(std::string_view dos_name) override {
    return inner_.MayCreateNew(dos_name);
  }
  /// Passed through uncounted: they only set who new files belong to.
  platform::DosError SetNewFileOwner(std::string_view dos_name) override {
    return inner_.SetNewFileOwner(dos_name);
  }
  platform::DosError HandOver(std::string_view dos_name) override {
    return inner_.HandOver(dos_name);
  }
  platform::DosResult<platform::HostOwnership> OwnershipOf(std::string_view dos_name) override {
    return inner_.OwnershipOf(dos_name);
  }

  /// The shared counter of the file system and its files.
  struct Counter;

 private:
  platform::DosResult<std::unique_ptr<platform::File>> Wrap(
      platform::DosResult<std::unique_ptr<platform::File>> opened, const std::string& host_path);
  /// The host path of `dos_name`, first seen now by a power cut's model
  /// ("" when no power cut is to come).
  std::string Seen(std::string_view dos_name);

  platform::FileSystem& inner_;
  std::shared_ptr<Counter> counter_;
};

}  // namespace tk::testing
