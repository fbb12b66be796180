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

void Crc32Sum::Add(std::span<const uint8_t> bytes) {
  for (uint8_t byte : bytes) state_ = (state_ >> 8) ^ kTable[(state_ ^ byte) & 0xFFu];
}

uint32_t Crc32(std::string_view bytes) {
  Crc32Sum sum;
  sum.Add(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return sum.value();
}

std::string Crc32Text(std::string_view bytes) { return CrcValueText(Crc32(bytes)); }

std::string CheckedLine(std::string_view text) {
  return kCheckedLineMark + Crc32Text(text) + " " + std::string(text);
}

std::optional<std::string_view> CheckedLineText(std::string_view line) {
  constexpr size_t kDigits = kCheckedLineOverhead - 2;
  if (line.size() < kCheckedLineOverhead || line[0] != kCheckedLineMark || line[1 + kDigits] != ' ')
    return std::nullopt;
  std::string_view text = line.substr(kCheckedLineOverhead);
  if (line.substr(1, kDigits) != Crc32Text(text)) return std::nullopt;
  return text;
}

std::string CrcValueText(uint32_t crc) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (size_t i = 0; i < text.size(); ++i) text[text.size() - 1 - i] = kHex[(crc >> (4 * i)) & 0xF];
  return text;
}

}  // namespace tk::platform
