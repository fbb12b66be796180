#pragma once

#include <cstdint>

#include "platform/dos_error.h"

namespace tk {

/// The 16-bit outcome of running a child. After a run: the termination type
/// in the high byte (0 normal end, 1 ended by a break or a signal) and the
/// exit code in the low byte. The runner's own values share the ranges
/// 0x01nn to 0x03nn with those; the caller cannot tell them apart.
using RunStatus = uint16_t;

namespace run_status {
/// No swap space could be set up.
inline constexpr RunStatus kNoSwapSpace = 0x0101;
/// The program was not found; 0x0201-0x0206 are an invalid program path
/// (the negated ExaminePath result), 0x0203 also wildcards or no name part.
inline constexpr RunStatus kNotFound = 0x0200;
/// A batch file, or no program name, and no command interpreter is known.
inline constexpr RunStatus kNoInterpreter = 0x0207;
/// The swap space could not be written or closed.
inline constexpr RunStatus kSwapWriteFailed = 0x0502;
/// The redirection part of the arguments is malformed.
inline constexpr RunStatus kBadRedirection = 0x0600;
/// Termination type of a child ended by a break (on the host: any signal).
inline constexpr RunStatus kEndedByBreak = 0x0100;

/// 0x03nn: the system cannot start the program, nn the DOS error code.
inline RunStatus CannotExecute(platform::DosError error) {
  return static_cast<RunStatus>(0x0300 | (platform::DosErrorNumber(error) & 0xFF));
}
/// 0x06nn: a redirection file cannot be opened or created.
inline RunStatus RedirectionFailed(platform::DosError error) {
  return static_cast<RunStatus>(0x0600 | (platform::DosErrorNumber(error) & 0xFF));
}
}  // namespace run_status

}  // namespace tk
