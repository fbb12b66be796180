#include "support/archive_builder.h"

#include <cstdint>

#include "platform/crc32.h"

namespace tk::testing {
namespace {

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

constexpr uint32_t kDosTime = (12u << 11) | (30u << 5);        // 12:30:00
constexpr uint32_t kDosDate = ((1996u - 1980u) << 9) | (2u << 5) | 5u;  // 1996-02-05

std::string Leaf(const std::string& name) {
  size_t separator = name.find_last_of("/\\:");
  std::string leaf = separator == std::string::npos ? name : name.substr(separator + 1);
  for (char& c : leaf)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return leaf;
}

}  // namespace

std::string BuildZip(const std::vector<ArchiveFile>& files, const std::string& comment) {
  std::string out;
  std::string directory;
  for (const auto& [name, bytes] : files) {
    const uint32_t crc = platform::Crc32(bytes);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034B50);
    Put16(out, 20);  // version needed
    Put16(out, 0);   // flags
    Put16(out, 0);   // stored
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(bytes.size()));
    Put32(out, static_cast<uint32_t>(bytes.size()));
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);
    out += name;
    out += bytes;

    Put32(directory, 0x02014B50);
    Put16(directory, 20);  // made by MS-DOS, version 2.0
    Put16(directory, 20);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(bytes.size()));
    Put32(directory, static_cast<uint32_t>(bytes.size()));
    Put16(directory, static_cast<uint32_t>(name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0x20);
    Put32(directory, offset);
    directory += name;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(files.size()));
  Put16(out, static_cast<uint32_t>(files.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directory_offset);
  Put16(out, static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

std::string BuildArj(const std::vector<ArchiveFile>& files, int extended_headers) {
  auto header = [&](std::string basic) {
    std::string out = "\x60\xEA";
    Put16(out, static_cast<uint32_t>(basic.size()));
    out += basic;
    Put32(out, platform::Crc32(basic));
    for (int i = 0; i < extended_headers; ++i) {
      std::string extended = "x";
      Put16(out, static_cast<uint32_t>(extended.size()));
      out += extended;
      Put32(out, platform::Crc32(extended));
    }
    Put16(out, 0);
    return out;
  };
  auto fixed = [](uint8_t type, uint32_t packed, uint32_t original, uint32_t crc) {
    std::string basic;
    basic += static_cast<char>(30);  // fixed part
    basic += static_cast<char>(11);  // archiver version
    basic += static_cast<char>(1);   // needed
    basic += static_cast<char>(0);   // MS-DOS
    basic += static_cast<char>(0);   // flags
    basic += static_cast<char>(0);   // stored
    basic += static_cast<char>(type);
    basic += static_cast<char>(0);
    Put32(basic, (kDosDate << 16) | kDosTime);
    Put32(basic, packed);
    Put32(basic, original);
    Put32(basic, crc);
    Put16(basic, 0);
    Put16(basic, 0x20);
    Put16(basic, 0);
    return basic;
  };
  std::string out = header(fixed(2, 0, 0, 0) + std::string("U_BACKUP.ARJ\0\0", 14));
  for (const auto& [name, bytes] : files) {
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    out += header(fixed(0, size, size, platform::Crc32(bytes)) + name + std::string(2, '\0'));
    out += bytes;
  }
  out += "\x60\xEA";
  Put16(out, 0);
  return out;
}

std::string AddToArchive(std::vector<ArchiveFile>& files, const std::string& name,
                         const std::string& bytes, bool zip) {
  const std::string leaf = Leaf(name);
  bool replaced = false;
  for (auto& file : files) {
    if (file.first == leaf) {
      file.second = bytes;
      replaced = true;
    }
  }
  if (!replaced) files.emplace_back(leaf, bytes);
  return zip ? BuildZip(files) : BuildArj(files);
}

}  // namespace tk::testing
