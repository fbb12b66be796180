#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tk::tlkutil {

/// A view of a file system in which one drive letter stands for a directory
/// of another: with drive C and root "demo", "C:\RA\CONFIG.RA" is
/// "demo\RA\CONFIG.RA" of the file system below. Names on other drives, or
/// without a drive, pass unchanged. It lets a BBS tree written with the
/// DOS names its files hold ("C:\RA") land in the directory the sysop chose,
/// which tallykeeper later sees as drive C.
class SubtreeFileSystem : public platform::FileSystem {
 public:
  SubtreeFileSystem(platform::FileSystem& below, char drive, std::string root);

  /// The name `dos_name` stands for on the file system below.
  std::string MapName(std::string_view dos_name) const;

  platform::DosResult<std::unique_ptr<platform::File>> Open(std::string_view dos_name,
                                                            platform::OpenAccess access) override;
  platform::DosResult<std::unique_ptr<platform::File>> Create(std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateNew(
      std::string_view dos_name) override;
  platform::DosResult<std::unique_ptr<platform::File>> CreateUnique(
      std::string_view dos_directory, std::string* created_name) override;
  platform::DosError Delete(std::string_view dos_name) override;
  platform::DosError Replace(std::string_view from, std::string_view to) override;
  platform::DosError SyncDirectory(std::string_view dos_name) override;
  platform::DosError RenameWithoutReplacing(std::string_view from, std::string_view to) override;
  platform::DosResult<uint8_t> GetAttributes(std::string_view dos_name) override;
  platform::DosResult<std::vector<platform::FoundFile>> FindFiles(
      std::string_view dos_pattern, uint8_t attribute_mask) override;
  platform::DosResult<uint64_t> FreeSpace(std::string_view dos_directory) override;
  char CurrentDrive() override;
  platform::DosResult<std::string> CurrentDirectory(char drive) override;
  platform::DosResult<std::string> HostPath(std::string_view dos_name) override;
  platform::HostView ExplainOnHost(std::string_view dos_name, platform::DosError error) override;

 private:
  platform::FileSystem& below_;
  char drive_;
  std::string root_;
};

}  // namespace tk::tlkutil
