#pragma once

namespace tk::platform {

/// Makes SIGINT, SIGTERM and SIGHUP mark a stop request (`RequestStop`),
/// which the program acts on at its next console output or between two user
/// records; ignores SIGXFSZ, so that a file-size limit shows as a short
/// write like a full disk, and SIGPIPE, so that a closed standard output
/// only loses the screen. The stop signals interrupt the host call they
/// arrive in (no SA_RESTART): an open or read that blocks (a FIFO, a network
/// mount that lets signals in) comes back with EINTR, and the file seam acts
/// on the stop there; waits for a key, sleeps and writes go on or check the
/// request themselves.
void InstallSignalHandlers();

/// While one lives, the stop signals wait (blocked) rather than interrupt:
/// for writes to standard output and standard error, whose stdio buffers
/// cannot take an interrupted write back. A stop that came meanwhile is
/// delivered when it goes.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  unsigned long long saved_[16];  ///< the mask before, as sigset_t
};

/// Ignores SIGPIPE alone, so that a reader of standard output that goes
/// away shows as a failed write (OutputWriteFailed), not as the end of the
/// program; for output that comes before the handlers, and for tlkutil.
void IgnoreClosedPipes();

}  // namespace tk::platform
