/*
 * Checks reading and writing of little-endian numbers and length-prefixed or zero-terminated text
 * through a cursor over a fixed byte array.
 */
#include "platform/byte_cursor.h"

#include <array>

#include <gtest/gtest.h>

namespace tk::platform {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianAndStopsAtTheEnd) {
  std::array<uint8_t, 7> bytes{0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x7F, 0x09};
  ByteReader reader(bytes);
  EXPECT_EQ(reader.U16(), 0x1234);
  EXPECT_EQ(reader.I32(), 0x7FFFFFFF);
  EXPECT_TRUE(reader.ok());
  // A read that doesn't fit gives 0, so only ok() tells it from a stored zero.
  EXPECT_EQ(reader.U16(), 0);  // only one byte left
  EXPECT_FALSE(reader.ok());
}

TEST(ByteReaderTest, TextHonoursLengthByteAndCapacity) {
  std::array<uint8_t, 5> bytes{9, 'a', 'b', 'c', 'd'};
  ByteReader reader(bytes);
  EXPECT_EQ(reader.Text(4), "abcd");  // length byte 9 is capped at the field
  EXPECT_EQ(reader.position(), 5u);
}

TEST(ByteWriterTest, TextLeavesBytesBehindTheCharacters) {
  std::array<uint8_t, 6> bytes{0, 'x', 'x', 'x', 'x', 'x'};
  ByteWriter writer(bytes);
  writer.Text("ab", 5);
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{2, 'a', 'b', 'x', 'x', 'x'}));
  writer.Seek(0);
  // The width 4 includes the zero, leaving room for three characters; bytes past it stay
  // untouched.
  writer.ZeroTerminated("abcdefgh", 4);
  EXPECT_EQ(bytes, (std::array<uint8_t, 6>{'a', 'b', 'c', 0, 'x', 'x'}));
}

}  // namespace
}  // namespace tk::platform
