#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/scratch_file.h"

namespace tk::preview {

class OverlayPages;
struct OverlayContent;

/// A file system that reads from the one below and keeps every change to
/// itself: what a run writes, creates, deletes or renames is seen by the run
/// as if it were on the disk, but the disk below is only read. A file
/// written reads back its new bytes, a deleted one stays gone, a replace
/// moves the entry, a directory listing shows the changed view.
///
/// Written bytes are kept in pages, in memory up to a budget and beyond it
/// in one scratch file, so the memory taken does not grow with the size of
/// the files written. A byte-range lock is never taken: the lock calls ask
/// the file below whether another holder has the bytes (`ProbeLock`), give
/// the answer a lock would have had, and note each refusal.
///
/// Names are matched as the file system below resolves them (its
/// `HostPath`), the last part without regard to case; a new name must have
/// an existing directory below. The null device passes through.
///
/// The disk below is asked about a name, its attributes and a directory's
/// listing once: later questions are answered from the first answer, joined
/// with what the run has changed since. The run sees the disk as it stood
/// when it first looked, which is what the night, changing the files
/// itself, would see of them.
class OverlayFileSystem : public platform::FileSystem {
 public:
  /// Pages held in memory before they go to the scratch file (64 KiB each).
  static constexpr size_t kPageSize = 64 * 1024;
  static constexpr size_t kDefaultMemoryPages = 256;

  using ScratchMaker = std::function<platform::DosResult<std::unique_ptr<platform::ScratchFile>>()>;

  /// `make_scratch` is called once, when the memory budget is first spent;
  /// its failure is the failure of the write that needed the room.
  OverlayFileSystem(platform::FileSystem& below, ScratchMaker make_scratch,
                    size_t memory_pages = kDefaultMemoryPages);
  ~OverlayFileSystem() override;
  OverlayFileSystem(const OverlayFileSystem&) = delete;
  OverlayFileSystem& operator=(const OverlayFileSystem&) = delete;

  /// How a name stands at the end of the run against the disk below.
  enum class ChangeKind {
    kCreated,   ///< not on the disk, there now
    kChanged,   ///< on the disk, written or replaced
    kDeleted,   ///< on the disk, gone now
  };
  struct Change {
    std::string host_path;  ///< where it is (or was) below
    std::string dos_name;   ///< the DOS name the run first used for it
    ChangeKind kind = ChangeKind::kChanged;
    uint64_t size = 0;      ///< the size now; 0 when deleted
  };
  /// Every name whose file differs from the disk's, in order of host path.
  /// A file made and deleted again within the run is not listed.
  std::vector<Change> Changes() const;

  /// A lock that the run asked for and that another holder had.
  struct LockRefusal {
    std::string dos_name;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  const std::vector<LockRefusal>& lock_refusals() const { return lock_refusals_; }

  /// The size of the file at `host_path` when it is one this overlay keeps
  /// (the run wrote, created or opened it); nullopt otherwise.
  std::optional<uint64_t> SizeAtHostPath(std::string_view host_path);

  /// Bytes of written pages kept in memory and in the scratch file.
  uint64_t memory_bytes() const;
  uint64_t scratch_bytes() const;

  platform::DosResult<std::unique_ptr<platform::File>> Open(std::string_view dos_name, platform::OpenAccess access) override;
  platform::DosResult<std::unique_ptr<platform::File>> Create(std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateNew(std::string_view dos_name) override;
  /// Names are eight upper-case hexadecimal digits, free both here and below.
  platform::DosResult<std::unique_ptr<platform::File>> CreateUnique(std::string_view dos_directory,
                                                std::string* created_name) override;
  platform::DosError Delete(std::string_view dos_name) override;
  platform::DosError Replace(std::string_view from, std::string_view to) override;
  /// Nothing reaches the disk below, so there is nothing to sync: the name's
  /// directory only has to exist.
  platform::DosError SyncDirectory(std::string_view dos_name) override;
  /// A name taken in this view (on the disk and not deleted, or made here)
  /// gives kFileExists; otherwise as Replace.
  platform::DosError RenameWithoutReplacing(std::string_view from, std::string_view to) override;
  platform::DosResult<uint8_t> GetAttributes(std::string_view dos_name) override;
  platform::DosResult<std::vector<platform::FoundFile>> FindFiles(std::string_view dos_pattern,
                                              uint8_t attribute_mask) override;
  /// The free space below: the bytes kept here take none of it.
  platform::DosResult<uint64_t> FreeSpace(std::string_view dos_directory) override;
  char CurrentDrive() override { return below_.CurrentDrive(); }
  platform::DosResult<std::string> CurrentDirectory(char drive) override {
    return below_.CurrentDirectory(drive);
  }
  platform::DosResult<std::string> HostPath(std::string_view dos_name) override;
  /// The disk's explanation for a name the run has not touched; a name the
  /// overlay holds gets its host path and the error's text.
  platform::HostView ExplainOnHost(std::string_view dos_name, platform::DosError error) override;
  /// A name the run has made or taken away is its own; any other is the
  /// disk's to answer.
  platform::DosError MayCreate(std::string_view dos_name) override;
  platform::DosError MayCreateNew(std::string_view dos_name) override;
  /// The disk's answers: the overlay creates nothing there, and the dry
  /// run's launcher makes no archive to hand over.
  platform::DosError SetNewFileOwner(std::string_view dos_name) override {
    return below_.SetNewFileOwner(dos_name);
  }
  platform::DosResult<platform::HostOwnership> OwnershipOf(std::string_view dos_name) override {
    return below_.OwnershipOf(dos_name);
  }
  /// The disk's limit, which the files of the overlay keep to as well.
  std::optional<uint64_t> LargestFileSize() override { return largest_file_; }

  /// Called by the overlay's files.
  void NoteLockRefusal(const std::string& dos_name, uint64_t offset, uint64_t length);
  /// Whether `dos_name` leads, in the run's view, to the file whose content
  /// is `content`; called by the overlay's files.
  platform::DosResult<platform::NameState> NameStateOf(std::string_view dos_name, const OverlayContent* content);

 private:
  struct Node;
  struct Name {
    std::string key;        ///< parent host directory + "/" + last part in upper case
    std::string host_path;  ///< as resolved below
    std::string parent;     ///< host directory
    std::string leaf;       ///< last part as resolved below
    bool null_device = false;
  };
  platform::DosResult<Name> Resolve(std::string_view dos_name);
  /// The entry of `name`: the one kept here, or the disk's taken in. Null
  /// when the name stands for no file; `error` then says why.
  Node* Find(const Name& name, std::string_view dos_name, platform::DosError* error);
  platform::DosResult<std::unique_ptr<platform::File>> MakeNew(const Name& name, std::string_view dos_name,
                                           bool on_disk);
  std::unique_ptr<platform::File> OpenNode(Node& node, std::string_view dos_name, bool writable);

  /// The attributes the disk below gives `dos_name` (its host path is
  /// `host_path`), asked once per host path.
  platform::DosResult<uint8_t> BelowAttributes(std::string_view dos_name,
                                               const std::string& host_path);
  /// The same for a name that has not been resolved yet (a directory).
  platform::DosResult<uint8_t> BelowAttributes(std::string_view dos_name);

  platform::FileSystem& below_;
  std::optional<uint64_t> largest_file_;
  std::unique_ptr<OverlayPages> pages_;
  // What the disk below has answered, kept for the length of the run: the
  // run changes nothing below, so asking again would only give the same
  // answer at the cost of stats and directory listings (a new base file is
  // looked for in every spelling the run uses, at every notice).
  std::map<std::string, platform::DosResult<Name>, std::less<>> resolved_;
  std::map<std::string, platform::DosResult<uint8_t>, std::less<>> below_attributes_;
  std::map<std::string, platform::DosResult<std::vector<platform::FoundFile>>, std::less<>>
      below_listings_;
  std::map<std::string, std::unique_ptr<Node>> nodes_;
  std::vector<LockRefusal> lock_refusals_;
  uint32_t unique_seed_ = 0x5EED0001u;
};

}  // namespace tk::preview
