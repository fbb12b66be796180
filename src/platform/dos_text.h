#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tk::platform {

/// Texts are byte strings in code page 437 with at most 255 characters
/// unless a field says otherwise.
inline constexpr size_t kMaxText = 255;

/// True for the two characters that separate directories in a DOS name.
inline constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

/// True for the blanks between words of a command line or a text value.
inline constexpr bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

/// `directory` followed by `name`, with "\" in between unless `directory`
/// is empty or already ends where a name may follow ("\", "/" or ":"), so
/// "C:\", "C:", "\" and the current directory "" stand as they are and a
/// short relative name such as "NET" still gets its separator.
std::string JoinDosPath(std::string_view directory, std::string_view name);

/// Upper-cases the letters a to z only; every other byte is kept.
std::string UpperCaseAscii(std::string_view text);

/// Lower-cases the letters A to Z only; every other byte is kept.
std::string LowerCaseAscii(std::string_view text);

/// True for the control characters of code page 437 text: 0x00-0x1F and
/// 0x7F.
inline constexpr bool IsControlCharacter(unsigned char c) { return c < 0x20 || c == 0x7F; }

/// `text` with each control character replaced by one blank. A caller's
/// text (a name, a location, a comment, as typed at the BBS's prompts) goes
/// through this before it is put into a message, a netmail or a log line,
/// so that it can neither end the line there, start a control line (0x01),
/// end the file for DOS programs (Ctrl-Z) nor send a terminal command
/// (ESC). The length stays, so a field is cut where it always was.
std::string BlankControlCharacters(std::string_view text);

/// `text` cut to its first `max_chars` characters.
inline std::string CutText(std::string_view text, size_t max_chars = kMaxText) {
  return std::string(text.substr(0, max_chars));
}

}  // namespace tk::platform
