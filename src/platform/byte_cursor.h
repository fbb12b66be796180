#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tk::platform {

/// Reads little-endian integers and length-prefixed texts from a byte range.
/// Every read is bounds-checked: a read that would pass the end yields zero
/// bytes (0, or a shorter text) and clears `ok()`, which stays false.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  /// Moves the cursor to an absolute offset; past the end clears `ok()`.
  void Seek(size_t offset);
  size_t position() const { return position_; }
  bool ok() const { return ok_; }

  uint8_t U8();
  uint16_t U16();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }

  /// A length-prefixed text field of `max_chars` + 1 bytes: the length byte
  /// (capped at `max_chars`) and that many characters. The cursor moves past
  /// the whole field.
  std::string Text(size_t max_chars);

  /// `count` raw bytes.
  std::string Bytes(size_t count);

 private:
  bool Take(size_t count);

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

/// Writes little-endian integers and length-prefixed texts into a byte range
/// that already holds the record, so bytes it is not told to write stay as
/// they are. A write past the end writes nothing and clears `ok()`.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

  void Seek(size_t offset);
  size_t position() const { return position_; }
  bool ok() const { return ok_; }

  void U8(uint8_t value);
  void U16(uint16_t value);
  void I16(int16_t value) { U16(static_cast<uint16_t>(value)); }
  void U32(uint32_t value);
  void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }

  /// Writes the length byte and the characters of `text` cut to `max_chars`;
  /// the bytes of the field behind the characters are left unchanged. The
  /// cursor moves past the whole field of `max_chars` + 1 bytes.
  void Text(std::string_view text, size_t max_chars);

  /// Writes `text` followed by one zero byte into a field of `width` bytes
  /// (`text` cut to `width` - 1); the rest of the field is left unchanged.
  void ZeroTerminated(std::string_view text, size_t width);

  void Bytes(std::string_view raw);

 private:
  bool Take(size_t count);

  std::span<uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace tk::platform
