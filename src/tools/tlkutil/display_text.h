#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tk::tlkutil {

// Texts of the BBS files are code page 437 bytes; the tool prints UTF-8.

/// The UTF-8 form of a code page 437 text for listings: a control character
/// in caret form ("^A", "^[", as every report of the program shows them),
/// and 0xFF, a blank that cannot be seen, as \xFF, so nothing is hidden and
/// nothing reaches the terminal as a command.
std::string DisplayText(std::string_view cp437);

/// The screen columns `utf8` takes: one per character.
size_t DisplayWidth(std::string_view utf8);

/// `utf8` padded with blanks to `width` columns (on the right, or on the
/// left when `align_right`).
std::string PadDisplay(std::string_view utf8, size_t width, bool align_right = false);

/// A code page 437 text as a settings value: between double quotes, in
/// UTF-8, with \xHH for a control character, for 0xFF, for a double quote
/// (\x22) and for a backslash that would otherwise read as the start of an
/// escape (\x5C). Every other backslash stands as it is, so DOS paths read
/// naturally.
std::string QuotedSettingsText(std::string_view cp437);

/// The code page 437 bytes of a settings value: a text between double
/// quotes (nothing but blanks and a "#" comment may follow the closing
/// quote) or, without quotes, the value up to a "#" that follows a blank
/// (a comment; a "#" inside a word stays). \xHH gives the byte HH
/// (two hexadecimal digits); any other character is UTF-8 and must exist in
/// code page 437.
struct ParsedText {
  bool ok = false;
  std::string cp437;
  std::string problem;  ///< why the value was refused, when not ok
};
ParsedText ParseSettingsText(std::string_view value);

}  // namespace tk::tlkutil
