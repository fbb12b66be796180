#pragma once

#include <string>

#include "msgbase/message_base_reader.h"
#include "tools/tlkutil/tool_context.h"

namespace tk::tlkutil {

/// The messages of the base as an aligned table: number, board, date,
/// time, from, to, subject and flags (D deleted, P private); only board
/// `board` when it is not 0.
std::string FormatMessageList(const MessageBaseContents& base, int board);

/// One message: its header fields and its text, lines ending in "\n".
std::string FormatMessage(const MessageBaseContents& base, size_t record);

/// `tlkutil msgbase DIR [--board N] [--show N] [--json]`: lists the messages
/// (or shows message number N) and checks the base, as text or as one JSON
/// document. Exit code 0 for a sound base, 1 when the check found problems
/// (they are printed after the listing), kExitUsage for bad usage,
/// kExitCannotRead for an unreadable file, kExitBadInput for an unknown
/// message.
int RunMsgbaseCommand(const Arguments& arguments, const ToolContext& context);

}  // namespace tk::tlkutil
