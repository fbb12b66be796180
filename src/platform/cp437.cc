#include "platform/cp437.h"

#include <array>

#include "platform/dos_text.h"

namespace tk::platform {
namespace {

constexpr std::array<std::string_view, 128> kUpperHalf = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

constexpr std::array<char, 128> MakeLowerHalf() {
  std::array<char, 128> chars{};
  for (int i = 0; i < 128; ++i) chars[i] = static_cast<char>(i);
  chars[0] = ' ';
  return chars;
}
constexpr std::array<char, 128> kLowerHalf = MakeLowerHalf();

}  // namespace

std::string_view Cp437CharToUtf8(unsigned char c) {
  if (c >= 0x80) return kUpperHalf[c - 0x80];
  // The view points into a constant array and has no terminating zero, so use its length.
  return std::string_view(&kLowerHalf[c], 1);
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string utf8;
  // A lower bound only: "é" takes two bytes and "░" three.
  utf8.reserve(cp437.size());
  for (char c : cp437) utf8 += Cp437CharToUtf8(static_cast<unsigned char>(c));
  return utf8;
}

std::string CaretControls(std::string_view text) {
  std::string visible;
  visible.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!IsControlCharacter(c)) {
      visible += ch;
      continue;
    }
    // The character 0x40 above: "^@" for 0x00, "^[" for ESC; "^?" for 0x7F.
    visible += '^';
    visible += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
  }
  return visible;
}

// The caret forms are plain ASCII, which stays as it is in UTF-8.
std::string Cp437ToVisibleUtf8(std::string_view cp437) {
  return Cp437ToUtf8(CaretControls(cp437));
}

std::string Cp437ToUtf8Lines(std::string_view cp437) {
  std::string lines;
  lines.reserve(cp437.size());
  for (size_t i = 0; i < cp437.size(); ++i) {
    if (cp437[i] != '\r') {
      lines += cp437[i];
      continue;
    }
    lines += '\n';
    if (i + 1 < cp437.size() && cp437[i + 1] == '\n') ++i;
  }
  return Cp437ToUtf8(lines);
}

}  // namespace tk::platform
