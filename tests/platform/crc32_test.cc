#include "platform/crc32.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace tk::platform {
namespace {

TEST(Crc32Test, GivesTheCheckValuesOfTheZipCrcAndItsText) {
  EXPECT_EQ(Crc32Text("123456789"), "CBF43926");
  EXPECT_EQ(CrcValueText(0x1A), "0000001A");
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  EXPECT_EQ(Crc32(std::string(1, '\0')), 0xD202EF8Du);
}

TEST(Crc32Test, PiecesGiveTheCrcOfTheWhole) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{999}, size_t{2999}, bytes.size()}) {
    const std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Crc32Sum crc;
    crc.Add(all.first(cut));
    crc.Add(all.subspan(cut));
    EXPECT_EQ(crc.value(), Crc32(bytes)) << cut;
  }
}

TEST(Crc32Test, ACheckedLineGivesBackItsTextOnlyWhileItsCheckMatches) {
  EXPECT_EQ(CheckedLine("123456789"), "*CBF43926 123456789");
  EXPECT_EQ(CheckedLineText(CheckedLine("3 notice SYSOP")), "3 notice SYSOP");
  EXPECT_EQ(CheckedLineText(CheckedLine("")), "");
  const std::string line = CheckedLine("123456789");
  for (const std::string& bad : {line.substr(0, line.size() - 1), line.substr(0, 9),
                                 std::string("*cbf43926 123456789"), std::string("*CBF43926-123456789"),
                                 std::string("#CBF43926 123456789"), std::string()}) {
    EXPECT_EQ(CheckedLineText(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tk::platform
