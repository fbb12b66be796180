#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tk::platform {

/// The CRC-32 of `bytes` (reflected polynomial 0xEDB88320, inverted start
/// and end), as USERSIDX.BBS holds it of a name and as this program's own
/// state files carry it of their contents.
uint32_t Crc32(std::string_view bytes);

/// The CRC-32 of `bytes` as the state files write it: 8 upper-case hex
/// digits.
std::string Crc32Text(std::string_view bytes);

}  // namespace tk::platform
