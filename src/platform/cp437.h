#pragma once

#include <string>
#include <string_view>

namespace tk::platform {

/// The UTF-8 text of code page 437 bytes. Bytes below 0x20 other than the
/// zero byte (shown as a blank) are passed through as they are.
std::string Cp437ToUtf8(std::string_view cp437);

/// The UTF-8 text of one code page 437 character.
std::string_view Cp437CharToUtf8(unsigned char c);

}  // namespace tk::platform
