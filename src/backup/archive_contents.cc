#include "backup/archive_contents.h"

#include <algorithm>
#include <span>

#include "platform/byte_cursor.h"
#include "platform/crc32.h"

namespace tk {
namespace {

using platform::DosError;

// ZIP end of central directory record, the last record of the file (only
// its comment may follow it):
//   offset size  field
//        0    4  signature "PK" 5 6
//        4    2  number of this disk
//        6    2  disk on which the central directory starts
//        8    2  entries on this disk
//       10    2  entries in all
//       12    4  size of the central directory
//       16    4  offset of the central directory
//       20    2  comment length
//       22    n  comment
namespace zip_end {
constexpr uint32_t kSignature = 0x06054B50;
constexpr size_t kDisk = 4;
constexpr size_t kDirectoryDisk = 6;
constexpr size_t kDiskEntries = 8;
constexpr size_t kEntries = 10;
constexpr size_t kDirectorySize = 12;
constexpr size_t kDirectoryOffset = 16;
constexpr size_t kCommentLength = 20;
constexpr size_t kSize = 22;
constexpr size_t kMaxComment = 0xFFFF;
}  // namespace zip_end

// ZIP central directory entry, one per file, one after the other:
//   offset size  field
//        0    4  signature "PK" 1 2
//        4    2  version made by
//        6    2  version needed to extract
//        8    2  flags
//       10    2  compression method
//       12    2  modification time
//       14    2  modification date
//       16    4  CRC-32
//       20    4  compressed size
//       24    4  uncompressed size
//       28    2  name length
//       30    2  extra field length
//       32    2  comment length
//       34    2  disk number where the file starts
//       36    2  internal attributes
//       38    4  external attributes
//       42    4  offset of the local header
//       46    n  name, then the extra field and the comment
namespace zip_entry {
constexpr uint32_t kSignature = 0x02014B50;
constexpr size_t kCrc32 = 16;
constexpr size_t kUncompressedSize = 24;
constexpr size_t kNameLength = 28;
constexpr size_t kExtraLength = 30;
constexpr size_t kCommentLength = 32;
constexpr size_t kName = 46;
}  // namespace zip_entry

// A central directory larger than this is no backup archive's; reading it
// whole would only cost memory.
constexpr uint64_t kMaxZipDirectory = 64ull << 20;

// ARJ archive: a chain of headers, the main header first, each file's header
// followed by its packed bytes, a header of basic size 0 at the end.
//   offset size  field
//        0    2  header id 0x60 0xEA
//        2    2  size of the basic header (0: the end of the archive)
//        4    n  the basic header
//      4+n    4  CRC-32 of the basic header
//      8+n       extended headers, each a 2-byte size (0 ends them), the
//                header and its 4-byte CRC-32
// The basic header of a file (the main header shares its first 8 bytes):
//   offset size  field
//        0    1  size of the fixed part, after which the name follows
//        1    1  archiver version
//        2    1  version needed to extract
//        3    1  host system
//        4    1  flags
//        5    1  method
//        6    1  file type: 0 binary, 1 text, 2 main header, 3 directory,
//                4 volume label
//        7    1  reserved
//        8    4  modification date and time
//       12    4  packed size: the bytes that follow the headers
//       16    4  original size
//       20    4  CRC-32 of the original file
//       24    2  position of the file name within the name
//       26    2  access mode
//       28    2  host data
//    fixed    n  name, zero-terminated; comment, zero-terminated
namespace arj {
constexpr uint8_t kId0 = 0x60;
constexpr uint8_t kId1 = 0xEA;
constexpr size_t kLeadSize = 4;  // id and basic header size
constexpr size_t kMaxBasicHeader = 2600;
constexpr size_t kFixedSize = 0;
constexpr size_t kFileType = 6;
constexpr size_t kPackedSize = 12;
constexpr size_t kOriginalSize = 16;
constexpr size_t kCrc32 = 20;
constexpr size_t kFirstFixedSize = 30;  // the smallest fixed part of a file header
constexpr uint8_t kBinaryFile = 0;
constexpr uint8_t kTextFile = 1;
constexpr uint8_t kMainHeader = 2;
}  // namespace arj

ArchiveContents Damaged(std::string what) {
  ArchiveContents contents;
  contents.damage = std::move(what);
  return contents;
}

ArchiveContents Failed(DosError error) {
  ArchiveContents contents;
  contents.error = error;
  return contents;
}

std::span<const uint8_t> AsBytes(const std::string& bytes) {
  return std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reads `count` bytes at `offset` into `bytes`; a file that ends first gives
// fewer.
DosError ReadAt(platform::File& file, uint64_t offset, size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  if (DosError error = file.Seek(offset); error != DosError::kNone) return error;
  size_t got = 0;
  while (got < count) {
    auto read = file.Read(std::span(reinterpret_cast<uint8_t*>(bytes.data()) + got, count - got));
    if (!read.ok()) return read.error;
    if (read.value == 0) break;
    got += read.value;
  }
  bytes.resize(got);
  return DosError::kNone;
}

ArchiveContents ReadZip(platform::File& file, uint64_t size) {
  // The end record lies in the last 22 bytes plus the longest comment.
  const uint64_t tail_size = std::min<uint64_t>(size, zip_end::kSize + zip_end::kMaxComment);
  const uint64_t tail_start = size - tail_size;
  std::string tail;
  if (DosError error = ReadAt(file, tail_start, tail_size, tail); error != DosError::kNone)
    return Failed(error);
  if (tail.size() < zip_end::kSize) return Damaged("is too short for a ZIP archive");
  platform::ByteReader end(AsBytes(tail));
  // The last record whose comment reaches exactly to the end of the file:
  // a comment that holds the signature cannot be taken for the record.
  size_t at = tail.size() - zip_end::kSize + 1;
  bool found = false;
  while (at-- > 0) {
    end.Seek(at);
    if (end.U32() != zip_end::kSignature) continue;
    end.Seek(at + zip_end::kCommentLength);
    if (at + zip_end::kSize + end.U16() == tail.size()) {
      found = true;
      break;
    }
  }
  if (!found) return Damaged("has no ZIP end record");
  end.Seek(at + zip_end::kDisk);
  const uint16_t disk = end.U16();
  end.Seek(at + zip_end::kDirectoryDisk);
  const uint16_t directory_disk = end.U16();
  end.Seek(at + zip_end::kDiskEntries);
  const uint16_t disk_entries = end.U16();
  end.Seek(at + zip_end::kEntries);
  const uint16_t entries = end.U16();
  end.Seek(at + zip_end::kDirectorySize);
  const uint32_t directory_size = end.U32();
  end.Seek(at + zip_end::kDirectoryOffset);
  const uint32_t directory_offset = end.U32();
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
    return Damaged("is a ZIP64 archive");
  if (disk != 0 || directory_disk != 0 || disk_entries != entries)
    return Damaged("is one disk of a ZIP archive on several");
  const uint64_t end_offset = tail_start + at;
  if (uint64_t{directory_offset} + directory_size > end_offset)
    return Damaged("has a ZIP central directory that runs past its end record");
  if (directory_size > kMaxZipDirectory) return Damaged("has a ZIP central directory too large");

  std::string directory;
  if (DosError error = ReadAt(file, directory_offset, directory_size, directory);
      error != DosError::kNone)
    return Failed(error);
  if (directory.size() != directory_size) return Damaged("ends inside its ZIP central directory");
  platform::ByteReader reader(AsBytes(directory));
  ArchiveContents contents;
  size_t entry = 0;
  for (uint16_t n = 0; n < entries; ++n) {
    reader.Seek(entry);
    const uint32_t signature = reader.U32();
    reader.Seek(entry + zip_entry::kCrc32);
    const uint32_t crc32 = reader.U32();
    reader.Seek(entry + zip_entry::kUncompressedSize);
    const uint32_t original_size = reader.U32();
    reader.Seek(entry + zip_entry::kNameLength);
    const uint16_t name_length = reader.U16();
    reader.Seek(entry + zip_entry::kExtraLength);
    const uint16_t extra_length = reader.U16();
    reader.Seek(entry + zip_entry::kCommentLength);
    const uint16_t comment_length = reader.U16();
    reader.Seek(entry + zip_entry::kName);
    std::string name = reader.Bytes(name_length);
    if (!reader.ok() || signature != zip_entry::kSignature)
      return Damaged("has a damaged ZIP central directory (entry " + std::to_string(n + 1) + ")");
    contents.entries.push_back({std::move(name), original_size, crc32});
    entry += zip_entry::kName + name_length + extra_length + comment_length;
  }
  if (entry != directory.size())
    return Damaged("has a ZIP central directory of another size than its entries");
  return contents;
}

ArchiveContents ReadArj(platform::File& file, uint64_t size) {
  ArchiveContents contents;
  uint64_t at = 0;
  for (bool first = true;; first = false) {
    std::string lead;
    if (DosError error = ReadAt(file, at, arj::kLeadSize, lead); error != DosError::kNone)
      return Failed(error);
    if (lead.size() < arj::kLeadSize) return Damaged("ends before its ARJ end header");
    platform::ByteReader lead_reader(AsBytes(lead));
    const uint8_t id0 = lead_reader.U8();
    const uint8_t id1 = lead_reader.U8();
    const uint16_t basic_size = lead_reader.U16();
    if (id0 != arj::kId0 || id1 != arj::kId1)
      return Damaged(first ? "is no ARJ archive" : "has a damaged ARJ header");
    if (basic_size == 0) {
      if (first) return Damaged("has no ARJ main header");
      return contents;
    }
    if (basic_size > arj::kMaxBasicHeader) return Damaged("has an ARJ header too large");
    std::string header;
    if (DosError error = ReadAt(file, at + arj::kLeadSize, basic_size + 4u, header);
        error != DosError::kNone)
      return Failed(error);
    if (header.size() != basic_size + 4u) return Damaged("ends inside an ARJ header");
    platform::ByteReader reader(AsBytes(header));
    reader.Seek(basic_size);
    if (reader.U32() != platform::Crc32(std::string_view(header).substr(0, basic_size)))
      return Damaged("has an ARJ header whose CRC does not match");
    reader.Seek(arj::kFixedSize);
    const uint8_t fixed_size = reader.U8();
    reader.Seek(arj::kFileType);
    const uint8_t type = reader.U8();
    if (first != (type == arj::kMainHeader))
      return Damaged(first ? "has no ARJ main header" : "has a second ARJ main header");
    at += arj::kLeadSize + basic_size + 4u;

    // The extended headers carry nothing the backup needs; they are skipped.
    for (;;) {
      std::string extended_size;
      if (DosError error = ReadAt(file, at, 2, extended_size); error != DosError::kNone)
        return Failed(error);
      if (extended_size.size() < 2) return Damaged("ends inside an ARJ header");
      const uint16_t length = platform::ByteReader(AsBytes(extended_size)).U16();
      at += 2;
      if (length == 0) break;
      at += length + 4u;
      if (at > size) return Damaged("ends inside an ARJ header");
    }
    if (first) continue;

    if (fixed_size < arj::kFirstFixedSize || fixed_size >= basic_size)
      return Damaged("has a damaged ARJ header");
    reader.Seek(arj::kPackedSize);
    const uint32_t packed_size = reader.U32();
    reader.Seek(arj::kOriginalSize);
    const uint32_t original_size = reader.U32();
    reader.Seek(arj::kCrc32);
    const uint32_t crc32 = reader.U32();
    std::string_view rest = std::string_view(header).substr(fixed_size, basic_size - fixed_size);
    const size_t name_end = rest.find('\0');
    if (name_end == std::string_view::npos) return Damaged("has a damaged ARJ header");
    if (type == arj::kBinaryFile || type == arj::kTextFile)
      contents.entries.push_back({std::string(rest.substr(0, name_end)), original_size, crc32});
    at += packed_size;
    if (at > size) return Damaged("ends inside the packed bytes of " + std::string(rest.substr(0, name_end)));
  }
}

}  // namespace

std::string_view NameLeaf(std::string_view name) {
  const size_t separator = name.find_last_of("/\\:");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

ArchiveContents ReadArchiveContents(platform::FileSystem& fs, std::string_view dos_name,
                                    ArchiveFormat format) {
  auto opened = fs.Open(dos_name, platform::OpenAccess::kRead);
  if (!opened.ok()) return Failed(opened.error);
  platform::File& file = *opened.value;
  auto size = file.Size();
  ArchiveContents contents = !size.ok()                     ? Failed(size.error)
                             : format == ArchiveFormat::kZip ? ReadZip(file, size.value)
                                                             : ReadArj(file, size.value);
  (void)file.Close();  // opened for reading only: nothing of it to lose
  return contents;
}

}  // namespace tk
