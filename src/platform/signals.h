#pragma once

namespace tk::platform {

/// Makes SIGINT, SIGTERM and SIGHUP mark a stop request (`RequestStop`),
/// which the program acts on at its next console output or between two user
/// records; ignores SIGXFSZ, so that a file-size limit shows as a short
/// write like a full disk, and SIGPIPE, so that a closed standard output
/// only loses the screen. Interrupted host calls are restarted, except those the
/// host never restarts (waits for a key, sleeps), which check the request.
void InstallSignalHandlers();

/// Ignores SIGPIPE alone, so that a reader of standard output that goes
/// away shows as a failed write (OutputWriteFailed), not as the end of the
/// program; for output that comes before the handlers, and for tlkutil.
void IgnoreClosedPipes();

}  // namespace tk::platform
