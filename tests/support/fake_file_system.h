#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tk::testing {

/// An in-memory DOS disk for unit tests. Names are resolved the DOS way
/// (drive, current directory "\", "." and "..", "/" as "\", no regard to
/// case); drives C: and D: exist. It records every operation in `journal()`
/// ("open C:\X\Y.Z", "create ...", "delete ...", "replace A -> B",
/// "sync-directory C:\X", "rename-new A -> B", "find C:\X\*.MSG",
/// "lock NAME 407+1", "unlock ...", "probe ..."), can fill up, and can hold
/// a lock on behalf of another program.
class FakeFileSystem : public platform::FileSystem {
 public:
  FakeFileSystem();
  ~FakeFileSystem() override;

  // Set-up and examination for tests.
  void AddDirectory(std::string_view dos_name);
  /// Gives an existing directory attribute bits besides the directory bit
  /// (e.g. read-only).
  void SetDirectoryAttributes(std::string_view dos_name, uint8_t attributes);
  /// Adds (replaces) a file; its directories are created as needed.
  void AddFile(std::string_view dos_name, std::string_view bytes, uint8_t attributes = platform::kAttrArchive);
  bool Exists(std::string_view dos_name) const;
  /// The bytes of a file; empty when it does not exist.
  std::string Contents(std::string_view dos_name) const;
  /// The name a file was created under, as the disk holds it.
  std::string StoredName(std::string_view dos_name) const;
  /// The names in a directory, as stored.
  std::vector<std::string> List(std::string_view dos_directory) const;
  /// Writes that grow files by more than this many bytes on the whole disk
  /// come up short; bytes written over a file's own take no room.
  void SetFreeBytes(uint64_t bytes) { free_bytes_ = bytes; }
  /// Another program holds `length` bytes at `offset` of a file.
  void HoldLockElsewhere(std::string_view dos_name, uint64_t offset, uint64_t length);
  void ReleaseLockElsewhere(std::string_view dos_name);
  /// Every lock call of the file fails with `error` (e.g. no sharing support).
  void FailLocksWith(std::string_view dos_name, platform::DosError error);
  /// The next operation whose journal line starts with `prefix` fails.
  void FailNext(std::string_view journal_prefix, platform::DosError error);
  /// The next write whose journal line ("write C:\X\Y.Z") starts with
  /// `prefix` writes only its first `bytes` bytes and says so.
  void ShortenNextWrite(std::string_view journal_prefix, size_t bytes);
  /// Called before each write (that has not been made to fail) with the
  /// file's canonical name, the position and the bytes to be written.
  using WriteObserver =
      std::function<void(const std::string& key, uint64_t position, std::span<const uint8_t>)>;
  void ObserveWrites(WriteObserver observer) { write_observer_ = std::move(observer); }
  void SetCurrentDirectory(std::string_view dos_directory);
  const std::vector<std::string>& journal() const { return journal_; }
  void ClearJournal() { journal_.clear(); }
  /// Number of files that are open now.
  int open_files() const { return open_files_; }

  /// The canonical upper-case full name ("C:\DIR\FILE.EXT"); empty for an
  /// invalid drive.
  std::string Canonical(std::string_view dos_name) const;

  // platform::FileSystem
  platform::DosResult<std::unique_ptr<platform::File>> Open(std::string_view dos_name,
                                                            platform::OpenAccess access) override;
  platform::DosResult<std::unique_ptr<platform::File>> Create(std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateNew(std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateUnique(std::string_view dos_directory,
                                                                    std::string* created_name) override;
  platform::DosError Delete(std::string_view dos_name) override;
  platform::DosError Replace(std::string_view from, std::string_view to) override;
  /// Journal line "sync-directory C:\DIR" (the directory of `dos_name`).
  platform::DosError SyncDirectory(std::string_view dos_name) override;
  platform::DosError RenameWithoutReplacing(std::string_view from, std::string_view to) override;
  platform::DosResult<uint8_t> GetAttributes(std::string_view dos_name) override;
  platform::DosResult<std::vector<platform::FoundFile>> FindFiles(std::string_view dos_pattern,
                                                                  uint8_t attribute_mask) override;
  platform::DosResult<uint64_t> FreeSpace(std::string_view dos_directory) override;
  char CurrentDrive() override { return 'C'; }
  platform::DosResult<std::string> CurrentDirectory(char drive) override;
  platform::DosResult<std::string> HostPath(std::string_view dos_name) override;

  struct Node;
  struct Lock {
    uint64_t offset;
    uint64_t length;
    const void* owner;
  };

 private:
  friend class FakeFile;
  platform::DosResult<std::unique_ptr<platform::File>> MakeFile(const std::string& key,
                                                                std::string_view dos_name,
                                                                bool writable);
  std::optional<platform::DosError> TakeFailure(const std::string& journal_line);
  std::optional<size_t> TakeShortWrite(const std::string& journal_line);
  bool ParentExists(const std::string& key) const;
  void Record(std::string line) { journal_.push_back(std::move(line)); }

  std::map<std::string, std::shared_ptr<Node>> files_;  // key: canonical name
  std::set<std::string> directories_;                   // canonical, no trailing "\"
  std::map<std::string, uint8_t> directory_attributes_;  // beyond the directory bit
  std::map<std::string, std::vector<Lock>> locks_;
  std::map<std::string, platform::DosError> lock_failures_;
  std::vector<std::pair<std::string, platform::DosError>> failures_;
  std::vector<std::pair<std::string, size_t>> short_writes_;
  WriteObserver write_observer_;
  std::vector<std::string> journal_;
  std::optional<uint64_t> free_bytes_;
  std::string current_directory_ = "\\";
  int open_files_ = 0;
  int unique_counter_ = 0;
};

}  // namespace tk::testing
