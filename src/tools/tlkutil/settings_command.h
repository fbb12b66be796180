#pragma once

#include "tools/tlkutil/tool_context.h"

namespace tk::tlkutil {

/// `tlkutil settings show [FILE]`, `settings apply TEXTFILE [FILE]` and
/// `settings init [FILE]`; FILE is config.tlk in the current directory when
/// not given. Apply and init write nothing when anything is wrong. The value
/// is the exit code: 0, or 2 for bad usage, an unreadable or malformed file
/// or a refused text.
int RunSettingsCommand(const Arguments& arguments, const ToolContext& context);

}  // namespace tk::tlkutil
