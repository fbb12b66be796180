#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tk::platform {

/// The CRC-32 of `bytes` (reflected polynomial 0xEDB88320, inverted start
/// and end), as USERSIDX.BBS holds it of a name, as this program's own
/// state files carry it of their contents and as ZIP and ARJ archives hold
/// it of each file.
uint32_t Crc32(std::string_view bytes);

/// The CRC-32 of `bytes` as the state files write it: 8 upper-case hex
/// digits.
std::string Crc32Text(std::string_view bytes);

/// A CRC-32 value in that form, for messages that name one.
std::string CrcValueText(uint32_t crc);

/// Begins a line of a state file that carries its own check: the mark, the
/// CRC-32 text of the line's text, a blank, the text. A line cut or changed
/// by a crash or a hand no longer matches its check.
inline constexpr char kCheckedLineMark = '*';

/// The bytes a checked line has beside its text: the mark, 8 digits, a blank.
inline constexpr size_t kCheckedLineOverhead = 10;

/// `text` as a checked line, without a line end.
std::string CheckedLine(std::string_view text);

/// The text of `line` (without its line end) when it is a checked line whose
/// check matches it; nullopt for any other line. The text may be empty.
std::optional<std::string_view> CheckedLineText(std::string_view line);

/// The same CRC-32 fed in pieces, for bytes that pass by block by block:
/// after all of them `value()` is what Crc32 gives of the whole.
class Crc32Sum {
 public:
  void Add(std::span<const uint8_t> bytes);
  /// The CRC-32 of every byte added so far (0 for none).
  uint32_t value() const { return ~state_; }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

}  // namespace tk::platform
