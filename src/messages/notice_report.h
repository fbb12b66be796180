#pragma once

#include <string>
#include <string_view>

#include "messages/template_cache.h"
#include "platform/file_system.h"

namespace tk {

/// How a log line names a file the run looked for: the name in upper case,
/// as DOS shows it, then " in " and the directory exactly as the run wrote
/// it ("HELLO.1 in C:\RA\TXT\"). A template directory set without its
/// trailing "\" thus shows the name it really made ("TXTHELLO.1 in C:\RA\"); a
/// name without a directory shows the current one ("HELLO.1 in C:\WORK\").
std::string LookedForText(platform::FileSystem& fs, std::string_view dos_name);

/// The text of the "! " line for a template that is missing or refused:
/// " TLKP No template HELLO.1 in C:\RA\TXT\ for JOHN DOE, no message posted"
/// or " TLKP Cannot read template HELLO.1 in C:\RA\TXT\ (DOS error 5, access
/// denied) for JOHN DOE, no message posted". `consequence` is the ending
/// (log_lines::kNoMessagePosted or kNoNetmailSent).
std::string TemplateProblemText(platform::FileSystem& fs, const LoadedTemplate& loaded,
                                std::string_view dos_name, std::string_view user_name,
                                std::string_view consequence);

}  // namespace tk
