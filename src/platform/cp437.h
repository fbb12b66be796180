#pragma once

#include <string>
#include <string_view>

namespace tk::platform {

/// The UTF-8 text of code page 437 bytes. Bytes below 0x20 other than the
/// zero byte (shown as a blank) are passed through as they are.
std::string Cp437ToUtf8(std::string_view cp437);

/// `text` as a person reads it on a terminal: each control character
/// (0x00-0x1F, 0x7F) in caret form ("^A", "^[", "^?"), so the terminal
/// neither obeys nor hides it; every other byte as it is. UTF-8 never uses
/// these bytes inside a character, so this serves UTF-8 text as well.
std::string CaretControls(std::string_view text);

/// The UTF-8 text of code page 437 bytes for a report read on a terminal:
/// control characters in caret form, as CaretControls.
std::string Cp437ToVisibleUtf8(std::string_view cp437);

/// `Cp437ToUtf8` of a stored text with each line end (CR, as the BBS's
/// messages have them, CR LF or LF) as "\n", for a script to read.
std::string Cp437ToUtf8Lines(std::string_view cp437);

/// The UTF-8 text of one code page 437 character.
std::string_view Cp437CharToUtf8(unsigned char c);

}  // namespace tk::platform
