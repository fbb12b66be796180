#include "platform/checked_io.h"

#include "platform/process_exit.h"

namespace tk::platform {

std::unique_ptr<File> OpenOrStop(FileSystem& fs, std::string_view dos_name, OpenAccess access) {
  auto opened = fs.Open(dos_name, access);
  if (!opened.ok()) RunTimeError(DosErrorNumber(opened.error), ErrorPlace("opening", dos_name));
  return std::move(opened.value);
}

std::unique_ptr<File> CreateOrStop(FileSystem& fs, std::string_view dos_name) {
  auto created = fs.Create(dos_name);
  if (!created.ok()) RunTimeError(DosErrorNumber(created.error), ErrorPlace("creating", dos_name));
  return std::move(created.value);
}

void ReadOrStop(File& file, std::span<uint8_t> into) {
  auto read = file.Read(into);
  // A short read counts as a failure: 100 bytes returned for a 128-byte buffer stop the program,
  // so a caller never sees a partly filled record.
  if (!read.ok() || read.value != into.size())
    RunTimeError(kRuntimeReadError, ErrorPlace("reading", file.DosName()));
}

void WriteOrStop(File& file, std::span<const uint8_t> bytes) {
  auto written = file.Write(bytes);
  // A short count is checked as well, since a full disk can cut a write without an error being
  // returned.
  if (!written.ok() || written.value != bytes.size())
    RunTimeError(kRuntimeWriteError, ErrorPlace("writing", file.DosName()));
}

// Writes exactly the characters of the view; no length or terminating zero is added.
void WriteOrStop(File& file, std::string_view bytes) {
  WriteOrStop(file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size()));
}

void SeekOrStop(File& file, uint64_t offset) {
  DosError error = file.Seek(offset);
  if (error != DosError::kNone)
    RunTimeError(DosErrorNumber(error), ErrorPlace("seeking in", file.DosName()));
}

uint64_t SizeOrStop(File& file) {
  auto size = file.Size();
  if (!size.ok()) RunTimeError(DosErrorNumber(size.error), ErrorPlace("sizing", file.DosName()));
  return size.value;
}

void TruncateOrStop(File& file) {
  DosError error = file.Truncate();
  if (error != DosError::kNone)
    RunTimeError(DosErrorNumber(error), ErrorPlace("truncating", file.DosName()));
}

void CloseOrStop(File& file) {
  DosError error = file.Close();
  if (error != DosError::kNone)
    RunTimeError(DosErrorNumber(error), ErrorPlace("closing", file.DosName()));
}

}  // namespace tk::platform
