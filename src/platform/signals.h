#pragma once

namespace tk::platform {

/// Makes SIGINT and SIGTERM mark a stop request (`RequestStop`), which the
/// program acts on at its next console output or between two user records,
/// and ignores SIGXFSZ, so that a file-size limit shows as a short write
/// like a full disk. Interrupted host calls are restarted, except those the
/// host never restarts (waits for a key, sleeps), which check the request.
void InstallSignalHandlers();

}  // namespace tk::platform
