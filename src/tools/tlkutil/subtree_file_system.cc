#include "tools/tlkutil/subtree_file_system.h"

#include "platform/dos_text.h"

namespace tk::tlkutil {

namespace {

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Trailing separators are cut so that MapName can add exactly one. A root that is a single
// separator stays, since cutting it would leave no directory to name.
SubtreeFileSystem::SubtreeFileSystem(platform::FileSystem& below, char drive, std::string root)
    : below_(below), drive_(UpperLetter(drive)), root_(std::move(root)) {
  while (root_.size() > 1 && platform::IsPathSeparator(root_.back())) root_.pop_back();
}

// With drive C and root "demo", "c:\RA\X" loses its drive and leading separators and becomes
// "demo\RA\X". "C:RA" maps like "C:\RA", since the drive's current directory plays no part.
std::string SubtreeFileSystem::MapName(std::string_view dos_name) const {
  if (dos_name.size() < 2 || dos_name[1] != ':' || UpperLetter(dos_name[0]) != drive_) {
    return std::string(dos_name);
  }
  std::string_view rest = dos_name.substr(2);
  while (!rest.empty() && platform::IsPathSeparator(rest.front())) rest.remove_prefix(1);
  // "C:" and "C:\" both end here and name the root directory itself, without a separator behind
  // it.
  if (rest.empty()) return root_;
  std::string mapped = root_;
  if (!platform::IsPathSeparator(mapped.back())) mapped += '\\';
  return mapped + std::string(rest);
}

platform::DosResult<std::unique_ptr<platform::File>> SubtreeFileSystem::Open(
    std::string_view dos_name, platform::OpenAccess access) {
  return below_.Open(MapName(dos_name), access);
}

platform::DosResult<std::unique_ptr<platform::File>> SubtreeFileSystem::Create(
    std::string_view dos_name) {
  return below_.Create(MapName(dos_name));
}

platform::DosResult<std::unique_ptr<platform::File>> SubtreeFileSystem::CreateNew(
    std::string_view dos_name) {
  return below_.CreateNew(MapName(dos_name));
}

platform::DosResult<std::unique_ptr<platform::File>> SubtreeFileSystem::CreateUnique(
    std::string_view dos_directory, std::string* created_name) {
  std::string directory = MapName(dos_directory);
  // An empty directory stays empty, since a lone separator would turn it into the root of the
  // drive.
  if (!directory.empty() && !platform::IsPathSeparator(directory.back())) directory += '\\';
  return below_.CreateUnique(directory, created_name);
}

platform::DosError SubtreeFileSystem::Delete(std::string_view dos_name) {
  return below_.Delete(MapName(dos_name));
}

platform::DosError SubtreeFileSystem::SyncDirectory(std::string_view dos_name) {
  return below_.SyncDirectory(MapName(dos_name));
}

platform::DosError SubtreeFileSystem::Replace(std::string_view from, std::string_view to) {
  return below_.Replace(MapName(from), MapName(to));
}

platform::DosError SubtreeFileSystem::RenameWithoutReplacing(std::string_view from,
                                                             std::string_view to) {
  return below_.RenameWithoutReplacing(MapName(from), MapName(to));
}

platform::DosResult<uint8_t> SubtreeFileSystem::GetAttributes(std::string_view dos_name) {
  return below_.GetAttributes(MapName(dos_name));
}

platform::DosResult<std::vector<platform::FoundFile>> SubtreeFileSystem::FindFiles(
    std::string_view dos_pattern, uint8_t attribute_mask) {
  return below_.FindFiles(MapName(dos_pattern), attribute_mask);
}

platform::DosResult<uint64_t> SubtreeFileSystem::FreeSpace(std::string_view dos_directory) {
  return below_.FreeSpace(MapName(dos_directory));
}

char SubtreeFileSystem::CurrentDrive() { return below_.CurrentDrive(); }

platform::DosResult<std::string> SubtreeFileSystem::CurrentDirectory(char drive) {
  return below_.CurrentDirectory(drive);
}

platform::HostView SubtreeFileSystem::ExplainOnHost(std::string_view dos_name,
                                                    platform::DosError error) {
  return below_.ExplainOnHost(MapName(dos_name), error);
}

platform::DosResult<std::string> SubtreeFileSystem::HostPath(std::string_view dos_name) {
  return below_.HostPath(MapName(dos_name));
}

}  // namespace tk::tlkutil
