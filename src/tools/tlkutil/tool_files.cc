#include "tools/tlkutil/tool_files.h"
#include "platform/dos_text.h"

#include <memory>

namespace tk::tlkutil {

using platform::DosError;

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// CreateUnique wants a directory that ends in a separator; a bare name lives
// in the current directory of its drive.
std::string UniqueFileDirectory(std::string_view dos_name) {
  std::string directory = DirectoryOf(dos_name);
  // The added dot keeps the meaning of a name without a directory: "C:CONFIG.TLK" gives "C:.\",
  // the current directory of C, where "C:\" would be its root. A bare "CONFIG.TLK" gives ".\".
  if (directory.empty() || directory.back() == ':') directory += ".\\";
  return directory;
}

std::string WriteAll(platform::File& file, std::span<const uint8_t> bytes) {
  platform::DosResult<size_t> written = file.Write(bytes);
  if (!written.ok()) return FileErrorMessage("cannot write", file.DosName(), written.error);
  // A write can succeed and still take fewer bytes than asked, which is how DOS reports a full
  // disk, so the count has to be checked apart from the error.
  if (written.value != bytes.size()) {
    return "cannot write " + file.DosName() + ": the disk is full (" +
           std::to_string(written.value) + " of " + std::to_string(bytes.size()) +
           " bytes written)";
  }
  return {};
}

}  // namespace

std::string FileErrorMessage(std::string_view what, std::string_view dos_name, DosError error) {
  return std::string(what) + " " + std::string(dos_name) + ": " +
         platform::DosErrorText(error) + " " + platform::DosErrorTag(error);
}

FileContents ReadWholeFile(platform::FileSystem& fs, std::string_view dos_name) {
  FileContents contents;
  auto opened = fs.Open(dos_name, platform::OpenAccess::kRead);
  if (!opened.ok()) {
    contents.missing = platform::IsNotFound(opened.error);
    contents.message = FileErrorMessage("cannot open", dos_name, opened.error);
    return contents;
  }
  platform::File& file = *opened.value;
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    platform::DosResult<size_t> got = file.Read(chunk);
    if (!got.ok()) {
      contents.message = FileErrorMessage("cannot read", dos_name, got.error);
      file.Close();
      return contents;
    }
    if (got.value == 0) break;
    contents.bytes.insert(contents.bytes.end(), chunk.begin(), chunk.begin() + got.value);
  }
  file.Close();
  contents.ok = true;
  return contents;
}

std::string ReplaceFileContents(platform::FileSystem& fs, std::string_view dos_name,
                                std::span<const uint8_t> bytes) {
  std::string temporary;
  auto created = fs.CreateUnique(UniqueFileDirectory(dos_name), &temporary);
  if (!created.ok()) {
    return FileErrorMessage("cannot create a temporary file beside", dos_name, created.error);
  }
  platform::File& file = *created.value;
  std::string failure = WriteAll(file, bytes);
  if (failure.empty()) {
    DosError synced = file.Sync();
    if (synced != DosError::kNone) failure = FileErrorMessage("cannot write", temporary, synced);
  }
  DosError closed = file.Close();
  if (failure.empty() && closed != DosError::kNone) {
    failure = FileErrorMessage("cannot close", temporary, closed);
  }
  if (failure.empty()) {
    DosError replaced = fs.Replace(temporary, dos_name);
    // The file is replaced whatever the directory's sync says; a failure
    // there only means the new name may not survive a power loss yet.
    if (replaced == DosError::kNone) {
      fs.SyncDirectory(dos_name);
      return {};
    }
    failure = FileErrorMessage("cannot replace", dos_name, replaced);
  }
  fs.Delete(temporary);
  return failure;
}

std::string CreateNewFile(platform::FileSystem& fs, std::string_view dos_name,
                          std::span<const uint8_t> bytes) {
  auto created = fs.CreateNew(dos_name);
  // Returning here keeps a file that already exists out of reach of the Delete below, which is
  // meant for a file this call has made.
  if (!created.ok()) return FileErrorMessage("cannot create", dos_name, created.error);
  platform::File& file = *created.value;
  std::string failure = WriteAll(file, bytes);
  DosError closed = file.Close();
  if (failure.empty() && closed != DosError::kNone) {
    failure = FileErrorMessage("cannot close", dos_name, closed);
  }
  if (!failure.empty()) fs.Delete(dos_name);
  return failure;
}

std::string DirectoryOf(std::string_view dos_name) {
  // In "C:\RA\CONFIG.TLK" the last separator is at index 5, so the first 6 characters, "C:\RA\",
  // are returned. The colon counts as a separator, which keeps the drive of "C:CONFIG.TLK".
  size_t cut = dos_name.find_last_of("\\/:");
  if (cut == std::string_view::npos) return {};
  return std::string(dos_name.substr(0, cut + 1));
}

}  // namespace tk::tlkutil
