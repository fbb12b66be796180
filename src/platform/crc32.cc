#include "platform/crc32.h"

#include <array>

namespace tk::platform {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu];
  return ~crc;
}

std::string Crc32Text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t crc = Crc32(bytes);
  std::string text(8, '0');
  for (size_t i = 0; i < text.size(); ++i) text[text.size() - 1 - i] = kHex[(crc >> (4 * i)) & 0xF];
  return text;
}

}  // namespace tk::platform
