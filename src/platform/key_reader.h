#pragma once

namespace tk::platform {

/// Waits for one key on `input_fd` (standard input) and swallows it. On a
/// terminal the wait is in raw mode: no echo, no waiting for Enter, Ctrl-C
/// still interrupts; the terminal's settings are restored before return.
/// End of input or a read error counts as a key; a stop request
/// (Ctrl-C, SIGTERM) ends the wait too.
void ReadOneKey(int input_fd);

}  // namespace tk::platform
