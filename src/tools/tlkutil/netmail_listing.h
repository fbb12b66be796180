#pragma once

#include <string>
#include <string_view>

#include "tools/tlkutil/tool_context.h"

namespace tk::tlkutil {

/// One stored message file: its header fields and its control lines (the
/// body lines that begin with byte 0x01, shown without it), and with
/// `with_text` the other lines of the body. A file too short for the
/// 190-byte header is described as such.
std::string FormatStoredMessage(std::string_view file_name, std::string_view file_bytes,
                                bool with_text);

/// `tlkutil netmail DIR [--text]`: every *.MSG file of the directory in
/// the order of their numbers. Exit code 0, or 2 for bad usage or a file
/// that cannot be read.
int RunNetmailCommand(const Arguments& arguments, const ToolContext& context);

}  // namespace tk::tlkutil
