#pragma once

// The exit codes of both programs, in the spirit of sysexits.h. Cron and
// systemd see only this number, so every early end and every failed step has
// its own; the DOS run-time error numbers (2, 3, 5, 100, 101, ...) stay the
// exit code of an unhandled file failure, and none of them is used here.
//
// When several things went wrong in one run, the exit code is the first
// early end, else the failed backup, else the notices not posted.

namespace tk::platform {

/// The run did everything it set out to do.
inline constexpr int kExitDone = 0;
/// The backup of the user base was not made: the archiver could not be found
/// or started, failed, or left no whole archive; a copy could not be written.
inline constexpr int kExitBackupNotMade = 1;
/// A bad command line or a malformed TALLYKEEPER_DRIVES (sysexits EX_USAGE).
inline constexpr int kExitUsage = 64;
/// The run finished, but at least one notice or netmail could not be posted
/// (no template, a template that cannot be read); the log names each one.
inline constexpr int kExitNoticesNotPosted = 65;
/// The user base USERS.BBS was not found (EX_NOINPUT).
inline constexpr int kExitUserBaseMissing = 66;
/// A file an earlier run left for this one to act on (the commit record of
/// the user base, the notice journal, the list of temporary files) is not
/// as this program writes it: a damaged one could rename, delete or hold
/// back the wrong thing, so nothing is done and the tree is left for the
/// sysop; the log and standard error name the file (EX_OSFILE).
inline constexpr int kExitLeftoverDamaged = 72;
/// The disk filled up while the new user base was written (EX_CANTCREAT).
inline constexpr int kExitDiskFull = 73;
/// Standard output could not be written (a full disk behind a redirection,
/// a closed pipe) while everything else went well (EX_IOERR).
inline constexpr int kExitOutputFailed = 74;
/// Try again later: the message base stayed locked by another node, or
/// another Tallykeeper run is working on this BBS (EX_TEMPFAIL).
inline constexpr int kExitTryAgainLater = 75;
/// CONFIG.RA or config.tlk is missing, unreadable, malformed, or config.tlk
/// or the user base cannot be replaced (EX_CONFIG).
inline constexpr int kExitConfiguration = 78;
/// Stopped by Ctrl-C, Ctrl-Break or SIGTERM.
inline constexpr int kExitStopped = 255;

}  // namespace tk::platform
