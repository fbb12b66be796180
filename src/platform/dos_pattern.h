#pragma once

#include <string_view>

namespace tk::platform {

/// Whether a host file name matches a DOS search pattern. Letters match
/// without regard to ASCII case, blanks at the end of a name part or an
/// extension do not count, "?" stands for one character and "*" for any run
/// of characters, dots included ("*.MSG" matches "12.msg" and "a.b.msg").
/// "?" at the end of the name part or of the extension also stands for no
/// character, as DOS pads names ("????.MSG" matches "12.MSG"). A
/// pattern ending in ".*" also matches names without an extension, so "*.*"
/// matches every name and "FOO.*" matches "FOO".
bool DosPatternMatches(std::string_view pattern, std::string_view name);

}  // namespace tk::platform
