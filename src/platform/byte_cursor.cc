/*
 * Moves a cursor through a fixed byte range to decode or encode record fields. Each access first
 * asks Take whether enough bytes remain; Take itself never moves the cursor. A refused access
 * leaves the cursor in place and clears a flag that nothing sets again, so a caller can run a
 * whole series and test ok() once at the end.
 */
#include "platform/byte_cursor.h"

#include <algorithm>

namespace tk::platform {

// The offset just behind the last byte is allowed. Larger ones are clamped there, which keeps
// position_ within the size, as the subtraction in Take needs.
void ByteReader::Seek(size_t offset) {
  if (offset > bytes_.size()) {
    ok_ = false;
    position_ = bytes_.size();
    return;
  }
  position_ = offset;
}

bool ByteReader::Take(size_t count) {
  // Comparing with the bytes left avoids position_ + count, which could wrap for a huge count.
  if (bytes_.size() - position_ < count) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t ByteReader::U8() {
  if (!Take(1)) return 0;
  return bytes_[position_++];
}

uint16_t ByteReader::U16() {
  if (!Take(2)) return 0;
  uint16_t value = static_cast<uint16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
  position_ += 2;
  return value;
}

uint32_t ByteReader::U32() {
  if (!Take(4)) return 0;
  uint32_t value = 0;
  // Starts at the highest byte: 78 56 34 12 is read as 0x12345678.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes_[position_ + i];
  position_ += 4;
  return value;
}

std::string ByteReader::Text(size_t max_chars) {
  size_t start = position_;
  // The whole field must fit, even when the text in it is short.
  if (!Take(max_chars + 1)) return {};
  // A length byte of 200 in a field of 35 characters yields 35, so the text never runs into the
  // next field.
  size_t length = std::min<size_t>(bytes_[start], max_chars);
  std::string text(reinterpret_cast<const char*>(bytes_.data() + start + 1), length);
  position_ = start + max_chars + 1;
  return text;
}

std::string ByteReader::Bytes(size_t count) {
  if (!Take(count)) return {};
  std::string raw(reinterpret_cast<const char*>(bytes_.data() + position_), count);
  position_ += count;
  return raw;
}

void ByteWriter::Seek(size_t offset) {
  if (offset > bytes_.size()) {
    ok_ = false;
    position_ = bytes_.size();
    return;
  }
  position_ = offset;
}

bool ByteWriter::Take(size_t count) {
  if (bytes_.size() - position_ < count) {
    ok_ = false;
    return false;
  }
  return true;
}

void ByteWriter::U8(uint8_t value) {
  if (!Take(1)) return;
  bytes_[position_++] = value;
}

void ByteWriter::U16(uint16_t value) {
  if (!Take(2)) return;
  bytes_[position_++] = static_cast<uint8_t>(value);
  bytes_[position_++] = static_cast<uint8_t>(value >> 8);
}

void ByteWriter::U32(uint32_t value) {
  if (!Take(4)) return;
  for (int i = 0; i < 4; ++i) bytes_[position_++] = static_cast<uint8_t>(value >> (8 * i));
}

void ByteWriter::Text(std::string_view text, size_t max_chars) {
  if (!Take(max_chars + 1)) return;
  size_t length = std::min(text.size(), max_chars);
  size_t start = position_;
  // The length is stored in one byte, so `max_chars` must not exceed 255.
  bytes_[start] = static_cast<uint8_t>(length);
  std::copy_n(reinterpret_cast<const uint8_t*>(text.data()), length, bytes_.begin() + start + 1);
  position_ = start + max_chars + 1;
}

void ByteWriter::ZeroTerminated(std::string_view text, size_t width) {
  // A zero width returns without clearing ok(), before width - 1 could wrap. With width 36, a text
  // of 40 characters is cut to 35 plus the zero byte.
  if (width == 0 || !Take(width)) return;
  size_t length = std::min(text.size(), width - 1);
  std::copy_n(reinterpret_cast<const uint8_t*>(text.data()), length, bytes_.begin() + position_);
  bytes_[position_ + length] = 0;
  position_ += width;
}

void ByteWriter::Bytes(std::string_view raw) {
  if (!Take(raw.size())) return;
  std::copy_n(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), bytes_.begin() + position_);
  position_ += raw.size();
}

}  // namespace tk::platform
