#include "tools/tlkutil/display_text.h"

#include <map>

#include "platform/cp437.h"
#include "platform/dos_text.h"

namespace tk::tlkutil {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// 0xFF looks like a blank, and a name may hide behind it.
constexpr char kInvisibleBlank = '\xFF';

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == 0xFF; }

std::string HexEscape(unsigned char c) {
  // The high four bits pick the first digit and the low four the second, so 0x1F gives \x1F.
  // Starting from a std::string makes the plus signs append characters instead of moving a
  // pointer.
  return std::string("\\x") + kHexDigits[c >> 4] + kHexDigits[c & 0x0F];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All four characters must be there: \x4 at the end of a text, or \xyz, is ordinary text. The x
// must be lower case, while the digits may be either case.
bool StartsEscape(std::string_view text, size_t at) {
  return at + 3 < text.size() && text[at] == '\\' && text[at + 1] == 'x' &&
         HexValue(text[at + 2]) >= 0 && HexValue(text[at + 3]) >= 0;
}

// The upper half of code page 437 by its UTF-8 form, for reading values back.
const std::map<std::string, unsigned char, std::less<>>& UpperHalfByUtf8() {
  // Built on the first call and kept. The std::less<> comparison lets find take a string_view
  // without making a std::string for each character.
  static const std::map<std::string, unsigned char, std::less<>> table = [] {
    std::map<std::string, unsigned char, std::less<>> map;
    for (int c = 0x80; c <= 0xFF; ++c) {
      map.emplace(std::string(platform::Cp437CharToUtf8(static_cast<unsigned char>(c))),
                  static_cast<unsigned char>(c));
    }
    return map;
  }();
  return table;
}

// Gives 0 for a byte that cannot start a sequence, such as a continuation byte (0x80 to 0xBF). The
// bytes that follow are not checked here; a malformed sequence simply has no match in the table.
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && platform::IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && platform::IsBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

ParsedText Refused(std::string problem) {
  ParsedText parsed;
  parsed.problem = std::move(problem);
  return parsed;
}

ParsedText DecodeValueCharacters(std::string_view text) {
  ParsedText parsed;
  for (size_t i = 0; i < text.size();) {
    // Escapes are looked for first, because a backslash is also plain ASCII and would otherwise be
    // copied as it stands.
    if (StartsEscape(text, i)) {
      parsed.cp437 += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 4;
      continue;
    }
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = Utf8SequenceLength(lead);
    if (length == 1) {
      parsed.cp437 += text[i++];
      continue;
    }
    if (length == 0 || i + length > text.size()) {
      return Refused("the text is not valid UTF-8 at character " + std::to_string(i + 1));
    }
    std::string_view sequence = text.substr(i, length);
    auto found = UpperHalfByUtf8().find(sequence);
    if (found == UpperHalfByUtf8().end()) {
      return Refused("the character '" + std::string(sequence) +
                     "' does not exist in code page 437 (write \\xHH for a byte)");
    }
    // For example é arrives as the two bytes C3 A9 and is stored as the single byte 0x82.
    parsed.cp437 += static_cast<char>(found->second);
    i += length;
  }
  parsed.ok = true;
  return parsed;
}

}  // namespace

std::string DisplayText(std::string_view cp437) {
  std::string utf8;
  size_t start = 0;
  for (size_t at; (at = cp437.find(kInvisibleBlank, start)) != std::string_view::npos;
       start = at + 1)
    utf8 += platform::Cp437ToVisibleUtf8(cp437.substr(start, at - start)) +
            HexEscape(kInvisibleBlank);
  return utf8 + platform::Cp437ToVisibleUtf8(cp437.substr(start));
}

size_t DisplayWidth(std::string_view utf8) {
  size_t columns = 0;
  for (char c : utf8) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so é counts once although
    // it takes two bytes.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

std::string PadDisplay(std::string_view utf8, size_t width, bool align_right) {
  size_t columns = DisplayWidth(utf8);
  // The comparison keeps the unsigned subtraction from wrapping around. A text wider than the
  // column is left whole, not cut.
  std::string padding(columns < width ? width - columns : 0, ' ');
  return align_right ? padding + std::string(utf8) : std::string(utf8) + padding;
}

std::string QuotedSettingsText(std::string_view cp437) {
  std::string quoted = "\"";
  for (size_t i = 0; i < cp437.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(cp437[i]);
    // A text that literally holds \x41 is written as \x5Cx41. Read back, \x5C gives the backslash
    // and x41 follows as plain characters, so it does not turn into an A.
    if (NeedsEscape(c) || c == '"' || StartsEscape(cp437, i)) {
      quoted += HexEscape(c);
    } else {
      quoted += platform::Cp437CharToUtf8(c);
    }
  }
  return quoted + "\"";
}

ParsedText ParseSettingsText(std::string_view value) {
  value = TrimBlanks(value);
  if (value.empty() || value.front() != '"') {
    // A "#" after a blank starts a comment, as behind every other value; one
    // inside a word is part of the name.
    for (size_t i = 0; i < value.size(); ++i) {
      // With C:\A#1 # note, the first # follows a digit and stays, the second follows a blank and
      // ends the value, leaving C:\A#1.
      if (value[i] == '#' && (i == 0 || platform::IsBlankOrTab(value[i - 1]))) {
        value = TrimBlanks(value.substr(0, i));
        break;
      }
    }
    return DecodeValueCharacters(value);
  }

  // The first quote after the opening one must be the closing one, since a quote inside the text
  // is written as \x22. Escapes are decoded only after the cut, so a decoded quote cannot end the
  // value.
  size_t closing = value.find('"', 1);
  if (closing == std::string_view::npos) return Refused("the closing double quote is missing");
  std::string_view rest = TrimBlanks(value.substr(closing + 1));
  if (!rest.empty() && rest.front() != '#') {
    return Refused("unexpected text after the closing double quote (write \\x22 for a quote "
                   "inside the text)");
  }
  return DecodeValueCharacters(value.substr(1, closing - 1));
}

}  // namespace tk::tlkutil
