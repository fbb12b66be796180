#include "backup/archive_contents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/crc32.h"
#include "support/archive_builder.h"
#include "support/fake_file_system.h"

namespace tk {
namespace {

using platform::DosError;

const std::vector<testing::ArchiveFile> kFiles = {
    {"USERS.FRI", std::string(3000, 'u')},
    {"RA/MSGBASE/USERSXI.FRI", "x"},
    {"EMPTY.TXT", ""},
};

std::vector<ArchiveEntry> ExpectedEntries() {
  std::vector<ArchiveEntry> entries;
  for (const auto& [name, bytes] : kFiles)
    entries.push_back({name, static_cast<uint32_t>(bytes.size()), platform::Crc32(bytes)});
  return entries;
}

ArchiveContents Read(const std::string& bytes, ArchiveFormat format) {
  testing::FakeFileSystem fs;
  fs.AddFile("D:\\SAVE\\U_BACKUP.ZIP", bytes);
  ArchiveContents contents = ReadArchiveContents(fs, "D:\\SAVE\\u_backup.zip", format);
  EXPECT_EQ(fs.open_files(), 0);
  return contents;
}

void ExpectEntries(const ArchiveContents& contents, const std::vector<ArchiveEntry>& expected) {
  ASSERT_TRUE(contents.ok()) << contents.damage;
  ASSERT_EQ(contents.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(contents.entries[i].name, expected[i].name);
    EXPECT_EQ(contents.entries[i].size, expected[i].size);
    EXPECT_EQ(contents.entries[i].crc32, expected[i].crc32);
  }
}

// Puts a little-endian value into `bytes` at `offset`.
std::string Patched(std::string bytes, size_t offset, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

TEST(ArchiveContentsTest, ReadsTheNamesSizesAndCrcsOfAZipCentralDirectory) {
  ExpectEntries(Read(testing::BuildZip(kFiles), ArchiveFormat::kZip), ExpectedEntries());
  // A comment that holds the end record's signature is not taken for it.
  ExpectEntries(Read(testing::BuildZip(kFiles, std::string("PK\x05\x06", 4) + std::string(30, 'c')),
                     ArchiveFormat::kZip),
                ExpectedEntries());
  ExpectEntries(Read(testing::BuildZip({}), ArchiveFormat::kZip), {});
}

TEST(ArchiveContentsTest, ReadsTheHeadersOfAnArjArchive) {
  ExpectEntries(Read(testing::BuildArj(kFiles), ArchiveFormat::kArj), ExpectedEntries());
  ExpectEntries(Read(testing::BuildArj(kFiles, 2), ArchiveFormat::kArj), ExpectedEntries());
  ExpectEntries(Read(testing::BuildArj({}), ArchiveFormat::kArj), {});
}

// A damaged archive is never believed: whatever is wrong, no entry comes
// back, only what is wrong.
TEST(ArchiveContentsTest, ADamagedArchiveGivesWhatIsWrongAndNoEntries) {
  const std::string zip = testing::BuildZip(kFiles);
  const size_t end = zip.size() - 22;
  const size_t directory = zip.find(std::string("PK\x01\x02", 4));
  const std::string arj = testing::BuildArj(kFiles);
  struct Case {
    const char* what;
    std::string bytes;
    ArchiveFormat format;
    std::string damage;
  };
  const Case cases[] = {
      {"empty file", "", ArchiveFormat::kZip, "is too short for a ZIP archive"},
      {"the end record cut", zip.substr(0, zip.size() - 1), ArchiveFormat::kZip,
       "has no ZIP end record"},
      {"no ZIP at all", std::string(100, 'z'), ArchiveFormat::kZip, "has no ZIP end record"},
      {"directory past the end record", Patched(zip, end + 16, directory + 1, 4),
       ArchiveFormat::kZip, "has a ZIP central directory that runs past its end record"},
      {"directory not where the end record says", Patched(zip, end + 16, directory - 1, 4),
       ArchiveFormat::kZip, "has a damaged ZIP central directory (entry 1)"},
      {"more entries than the directory holds", Patched(Patched(zip, end + 8, 4, 2), end + 10, 4, 2),
       ArchiveFormat::kZip, "has a damaged ZIP central directory (entry 4)"},
      {"fewer entries than the directory holds", Patched(Patched(zip, end + 8, 2, 2), end + 10, 2, 2),
       ArchiveFormat::kZip, "has a ZIP central directory of another size than its entries"},
      {"a name running past the directory", Patched(zip, directory + 28, 0xFFFF, 2),
       ArchiveFormat::kZip, "has a damaged ZIP central directory (entry 1)"},
      {"ZIP64", Patched(zip, end + 16, 0xFFFFFFFF, 4), ArchiveFormat::kZip, "is a ZIP64 archive"},
      {"one disk of several", Patched(zip, end + 4, 1, 2), ArchiveFormat::kZip,
       "is one disk of a ZIP archive on several"},
      {"not ARJ", zip, ArchiveFormat::kArj, "is no ARJ archive"},
      {"ARJ empty", "", ArchiveFormat::kArj, "ends before its ARJ end header"},
      {"ARJ without its end header", arj.substr(0, arj.size() - 4), ArchiveFormat::kArj,
       "ends before its ARJ end header"},
      {"ARJ cut in the packed bytes", arj.substr(0, 200), ArchiveFormat::kArj,
       "ends inside the packed bytes of USERS.FRI"},
      {"ARJ header with a wrong CRC", [&] {
         std::string bytes = arj;
         bytes[bytes.find("USERS.FRI")] = 'V';
         return bytes;
       }(), ArchiveFormat::kArj, "has an ARJ header whose CRC does not match"},
      {"ARJ header too large", Patched(arj, 2, 3000, 2), ArchiveFormat::kArj,
       "has an ARJ header too large"},
      {"ARJ header running past the file", Patched(testing::BuildArj({{"A", "x"}}), 2, 2000, 2),
       ArchiveFormat::kArj,
       "ends inside an ARJ header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveContents contents = Read(c.bytes, c.format);
    EXPECT_FALSE(contents.ok());
    EXPECT_EQ(contents.error, DosError::kNone);
    EXPECT_EQ(contents.damage, c.damage);
    EXPECT_TRUE(contents.entries.empty());
  }
}

TEST(ArchiveContentsTest, AnArchiveThatCannotBeOpenedOrReadGivesItsError) {
  testing::FakeFileSystem fs;
  EXPECT_EQ(ReadArchiveContents(fs, "D:\\SAVE\\u_backup.zip", ArchiveFormat::kZip).error,
            DosError::kPathNotFound);
  fs.AddDirectory("D:\\SAVE");
  EXPECT_EQ(ReadArchiveContents(fs, "D:\\SAVE\\u_backup.arj", ArchiveFormat::kArj).error,
            DosError::kFileNotFound);
  fs.AddFile("D:\\SAVE\\U_BACKUP.ZIP", testing::BuildZip(kFiles));
  fs.FailNext("read D:\\SAVE\\U_BACKUP.ZIP", DosError::kAccessDenied);
  ArchiveContents contents = ReadArchiveContents(fs, "D:\\SAVE\\u_backup.zip", ArchiveFormat::kZip);
  EXPECT_EQ(contents.error, DosError::kAccessDenied);
  EXPECT_FALSE(contents.ok());
  EXPECT_TRUE(contents.entries.empty());
  EXPECT_EQ(fs.open_files(), 0);
}

TEST(NameLeafTest, IsThePartAfterTheLastSeparator) {
  EXPECT_EQ(NameLeaf("RA/MSGBASE/USERS.FRI"), "USERS.FRI");
  EXPECT_EQ(NameLeaf("C:\\RA\\users.fri"), "users.fri");
  EXPECT_EQ(NameLeaf("C:users.fri"), "users.fri");
  EXPECT_EQ(NameLeaf("USERS.FRI"), "USERS.FRI");
}

}  // namespace
}  // namespace tk
