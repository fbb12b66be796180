#pragma once

#include <array>
#include <string>
#include <string_view>

// The exit codes of both programs, in the spirit of sysexits.h. Cron and
// systemd see only this number, so every early end and every failed step has
// its own; the DOS run-time error numbers (2, 3, 5, 100, 101, ...) stay the
// exit code of an unhandled file failure, and none of them is used here.
//
// When several things went wrong in one run, the exit code is the first
// early end, else the failed backup, else the notices not posted.
//
// kExitCodeTable below says what each code means to a sysop; both programs'
// --help are made from it, and a test holds the man pages and the README to
// it.

namespace tk::platform {

/// The run did everything it set out to do.
inline constexpr int kExitDone = 0;
/// The backup of the user base was not made: the archiver could not be found
/// or started, failed, or left no whole archive; a copy could not be written.
inline constexpr int kExitBackupNotMade = 1;
/// tlkutil: the command looked and found what it is there to find: a doctor
/// check that failed, problems in a message base, users that differ (as
/// diff(1) exits 1).
inline constexpr int kExitFindings = 1;
/// A bad command line or a malformed host setting (sysexits EX_USAGE).
inline constexpr int kExitUsage = 64;
/// The run finished, but at least one notice or netmail could not be posted
/// (no template, a template that cannot be read); the log names each one.
inline constexpr int kExitNoticesNotPosted = 65;
/// tlkutil: the input is not what it must be: a file that is no user base,
/// a settings text with a wrong line (EX_DATAERR).
inline constexpr int kExitBadInput = 65;
/// The user base USERS.BBS was not found (EX_NOINPUT).
inline constexpr int kExitUserBaseMissing = 66;
/// tlkutil: a file or directory to be read is missing or cannot be read.
inline constexpr int kExitCannotRead = 66;
/// A file an earlier run left for this one to act on (the commit record of
/// the user base, the notice journal, the list of temporary files) is not
/// as this program writes it: a damaged one could rename, delete or hold
/// back the wrong thing, so nothing is done and the tree is left for the
/// sysop; the log and standard error name the file (EX_OSFILE).
inline constexpr int kExitLeftoverDamaged = 72;
/// The disk filled up while the new user base was written, or the notice
/// journal had no room for the entry of the next message, which was then
/// not sent (EX_CANTCREAT).
inline constexpr int kExitDiskFull = 73;
/// tlkutil: a file cannot be created or written (EX_CANTCREAT).
inline constexpr int kExitCannotWrite = 73;
/// Standard output could not be written (a full disk behind a redirection)
/// while everything else went well (EX_IOERR). A reader that closes a pipe
/// early is not such a failure.
inline constexpr int kExitOutputFailed = 74;
/// Try again later: the message base stayed locked by another node, or
/// another Tallykeeper run is working on this BBS (EX_TEMPFAIL).
inline constexpr int kExitTryAgainLater = 75;
/// CONFIG.RA or config.tlk is missing, unreadable, malformed, or config.tlk
/// or the user base cannot be replaced, or TALLYKEEPER_WORKDIR cannot be
/// entered, or a DOS name of the night stands for two host files
/// (EX_CONFIG).
inline constexpr int kExitConfiguration = 78;
/// Stopped by Ctrl-C, SIGTERM or SIGHUP.
inline constexpr int kExitStopped = 255;

/// The row of the table that stands for every DOS run-time error number.
inline constexpr int kExitRunTimeErrors = -1;

/// The two programs that share the table.
enum class Program { kTallykeeper, kTlkutil };

/// One row of the table: what `code` means when `program` ends with it.
struct ExitCodeMeaning {
  Program program;
  int code;  ///< kExitRunTimeErrors for the row "other"
  /// The meaning in a few words, as --help shows it (wrapped there).
  std::string_view summary;
  /// Words every description of this row names (the help, the man page, the
  /// README), so that none of them leaves out a cause.
  std::array<std::string_view, 3> names;
};

inline constexpr std::array kExitCodeTable = {
    ExitCodeMeaning{Program::kTallykeeper, kExitDone, "done", {}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitBackupNotMade,
                    "the backup was not made (archiver missing, failed, or no archive)",
                    {"backup"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitUsage,
                    "bad command line, malformed TALLYKEEPER_DRIVES, TALLYKEEPER_NEW_NAMES "
                    "neither upper nor lower, or a working directory the host cannot name; "
                    "nothing touched",
                    {"TALLYKEEPER_DRIVES", "TALLYKEEPER_NEW_NAMES"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitNoticesNotPosted,
                    "done, but a notice or netmail could not be posted (the log says which)",
                    {"notice", "netmail"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitUserBaseMissing,
                    "USERS.BBS not found or not readable, or the message base directory "
                    "cannot be reached (an unmapped drive)",
                    {"USERS.BBS"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitLeftoverDamaged,
                    "a file an earlier run left for this one (the commit record TALLYKPR.CMT, "
                    "the notice journal TALLYKPR.JNL, the list of temporary files in "
                    "TALLYKPR.LCK) is damaged; nothing renamed, deleted or sent",
                    {"TALLYKPR.CMT", "TALLYKPR.JNL", "TALLYKPR.LCK"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitDiskFull,
                    "disk full while the new user base was written; nothing stored",
                    {"disk"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitOutputFailed,
                    "standard output could not be written (>/dev/full); a reader that closes "
                    "the pipe early (| head) is no failure",
                    {"standard output", "pipe"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitTryAgainLater,
                    "try again later: the message base stayed locked, or another Tallykeeper "
                    "run is working on this BBS",
                    {"locked", "another"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitConfiguration,
                    "CONFIG.RA or config.tlk missing, unreadable, malformed or not writable, a "
                    "file of the run that cannot be replaced, a TALLYKEEPER_WORKDIR that "
                    "cannot be entered, or a DOS name that matches two host files",
                    {"CONFIG.RA", "config.tlk", "TALLYKEEPER_WORKDIR"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitStopped,
                    "stopped by Ctrl-C, SIGTERM or SIGHUP, with no file left half written",
                    {"Ctrl-C", "SIGTERM", "SIGHUP"}},
    ExitCodeMeaning{Program::kTallykeeper,
                    kExitRunTimeErrors,
                    "a DOS run-time error number (2, 3, 5, 100, 101, ...) for a file "
                    "operation that failed (\"Runtime error N at ...\" on standard error)",
                    {"Runtime error"}},

    ExitCodeMeaning{Program::kTlkutil,
                    kExitDone,
                    "done; doctor: the night would run through; msgbase: the base is sound; "
                    "users --diff: the bases are the same",
                    {"doctor", "msgbase", "--diff"}},
    ExitCodeMeaning{Program::kTlkutil,
                    kExitFindings,
                    "doctor: a check failed; msgbase: the check found problems; users --diff: "
                    "the bases differ",
                    {"doctor", "msgbase", "--diff"}},
    ExitCodeMeaning{Program::kTlkutil,
                    kExitUsage,
                    "bad command line, malformed TALLYKEEPER_DRIVES or TALLYKEEPER_NEW_NAMES "
                    "(doctor reports these instead)",
                    {"TALLYKEEPER_DRIVES", "TALLYKEEPER_NEW_NAMES"}},
    ExitCodeMeaning{Program::kTlkutil,
                    kExitBadInput,
                    "the input is wrong: a file that is no user base, a settings text with a "
                    "wrong line, a config.tlk of the wrong size; nothing written",
                    {"user base", "settings"}},
    ExitCodeMeaning{Program::kTlkutil,
                    kExitCannotRead,
                    "a file or directory to read is missing or cannot be read",
                    {"read"}},
    ExitCodeMeaning{Program::kTlkutil,
                    kExitCannotWrite,
                    "a file cannot be created or written (settings apply and init, demo)",
                    {"created"}},
    ExitCodeMeaning{Program::kTlkutil,
                    kExitOutputFailed,
                    "standard output could not be written (>/dev/full); a reader that closes "
                    "the pipe early (| head) is no failure",
                    {"standard output", "pipe"}},
};

/// The label of a row's code: the number, or "other" for the run-time
/// errors.
std::string ExitCodeLabel(int code);

/// The exit codes of `program` for its --help: one row per code, the
/// number right-aligned, the summary wrapped to 79 columns.
std::string ExitCodeHelp(Program program);

}  // namespace tk::platform
