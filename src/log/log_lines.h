#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tk::log_lines {

// Every fixed text the program writes to the activity log, in one place so the
// log keeps the exact wording the BBS's log readers and the sysop's scripts
// look for. Event texts follow the marker and stamp of WriteLogStamp.

/// What every event text begins with, right after the stamp.
inline constexpr std::string_view kPrefix = " TLKP ";

namespace detail {

// A string literal as a template argument, so that kPrefix and a text can be
// joined when compiling and the prefix is spelled only once.
template <size_t N>
struct Literal {
  char chars[N];
  consteval Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
};

template <Literal text>
inline constexpr auto kJoinedWithPrefix = [] {
  std::array<char, kPrefix.size() + sizeof(text.chars) - 1> joined{};
  std::copy(kPrefix.begin(), kPrefix.end(), joined.begin());
  std::copy_n(text.chars, sizeof(text.chars) - 1, joined.begin() + kPrefix.size());
  return joined;
}();

}  // namespace detail

/// kPrefix + text, kept in one array for the whole program.
template <detail::Literal text>
inline constexpr std::string_view kPrefixed{detail::kJoinedWithPrefix<text>.data(),
                                            detail::kJoinedWithPrefix<text>.size()};

// Header lines, written without marker or stamp when the log is opened.
inline constexpr std::string_view kAppendedHeader = "--- Quorvane Tallykeeper v1.05";
inline constexpr std::string_view kCreatedHeader =
    "--- Log File Created by Quorvane Tallykeeper v1.05";

// Fallback log, used when the configured log can be neither opened nor created.
inline constexpr std::string_view kFallbackLogName = "Tlkp_Error.log";
inline constexpr std::string_view kCouldNotCreateLogfile = "Could not create logfile (";
inline constexpr std::string_view kFileCouldNotBeCreated = "File could not be created";
inline constexpr std::string_view kPathCouldNotBeAccessed = "Path could not be accessed";

// Start and end of the run ("> ", fresh snapshot).
inline constexpr std::string_view kStarted = kPrefixed<"Quorvane Tallykeeper started">;
inline constexpr std::string_view kFinished = kPrefixed<"Quorvane Tallykeeper finished">;

// User base pass.
/// "! ", no fresh snapshot: USERS.BBS cannot be opened; followed by the DOS
/// name, host path and reason in parentheses.
inline constexpr std::string_view kUsersBaseMissing = kPrefixed<"!! Could not find UsersBase!!!!">;
/// "! ", no fresh snapshot: the temporary user file could not be written;
/// followed by the DOS name, host path and free space in parentheses.
inline constexpr std::string_view kDiskFull = kPrefixed<"Could not write temp file, disk full!!">;
/// "> " + kDeleted + name, no fresh snapshot; also the summary text before n.
inline constexpr std::string_view kDeleted = kPrefixed<"Deleted ">;

// Rules ("> ", fresh snapshot), each followed by the user's name.
/// Also the summary text before n.
inline constexpr std::string_view kSaidHelloTo = kPrefixed<"Said hello to ">;
inline constexpr std::string_view kDowngradedAfterExpiry =
    kPrefixed<"Downgraded after expiry Sub.date: ">;
/// Also the summary text before n.
inline constexpr std::string_view kSaidHappyBirthdayTo = kPrefixed<"Said Happy Birthday to ">;

// Upgrades: kUpgraded + name + kToLevel + level + kOpenParen + value + ending.
inline constexpr std::string_view kUpgraded = kPrefixed<"Upgraded ">;
inline constexpr std::string_view kToLevel = " to level ";
inline constexpr std::string_view kOpenParen = " (";
inline constexpr std::string_view kKbUploaded = " Kb Uploaded)";
inline constexpr std::string_view kMsgsWritten = " Msgs written)";
inline constexpr std::string_view kCalls = " Calls)";

// The files kept beside USERS.BBS record for record ("! ", fresh snapshot):
//   kPrefix + file name + kParallelMismatch, when users were purged and the
//     file is not one record a user;
//   kPrefix + file name + kCannotBeRead + "(DOS error N)" + kNoPurgeTonight.
inline constexpr std::string_view kParallelMismatch =
    " does not match the user base, left unchanged";
inline constexpr std::string_view kCannotBeRead = " cannot be read ";
inline constexpr std::string_view kNoPurgeTonight = ", no user purged tonight";

// The replace of the user base ("! ", fresh snapshot).
/// The commit an earlier run left half done, finished by this one.
inline constexpr std::string_view kRolledForward =
    kPrefixed<"Finished replacing the user base that an earlier run left half done">;
/// kPrefix + file name + kReplacedButNotSynced + "(DOS error N)".
inline constexpr std::string_view kReplacedButNotSynced =
    " replaced, but its directory could not be synced ";
/// kPrefix + file name + kCouldNotBeDeleted + "(DOS error N)".
inline constexpr std::string_view kCouldNotBeDeleted = " could not be deleted ";

// A file an earlier run left for this one (commit record, notice journal,
// list of temporary files) that is not as this program writes it ("! ",
// fresh snapshot): kPrefix + what it is + " " + file name + kIsDamaged +
// what is wrong with it + kLeftForTheSysop.
inline constexpr std::string_view kIsDamaged = " is damaged: ";
inline constexpr std::string_view kLeftForTheSysop =
    "; nothing was renamed or deleted, the run stopped for the sysop to look";

// A run that ends early ("! ", fresh snapshot): kPrefix + the report of the
// run-time error, " -> " and the host path of its file, + kRunStopped, or kStoppedEarly.
inline constexpr std::string_view kRunStopped = ", the run stopped";
inline constexpr std::string_view kStoppedEarly =
    kPrefixed<"Stopped by Ctrl-C, SIGTERM or SIGHUP, the run ended early">;

// User notices ("! ", fresh snapshot): kNoticeNotPostedFor + the user's name +
// ": " + why the message base could not store the message.
inline constexpr std::string_view kNoticeNotPostedFor = kPrefixed<"No message posted for ">;

// Notices and netmails of a run that ended before its commit ("> ", fresh
// snapshot): kSentByEarlierRun + "Hello" (a template base name) or "netmail"
// + " for " + the user's name, when the next run finds it in the journal.
inline constexpr std::string_view kSentByEarlierRun =
    kPrefixed<"Sent by a run that ended early, not sent again: ">;

// Message base ("! ", fresh snapshot): kRepairedMessageBase + directory + ": " +
// what was repaired, when a post finds the tail a cut-short post left.
inline constexpr std::string_view kRepairedMessageBase = kPrefixed<"Repaired the message base in ">;
// A notice or netmail whose template is missing or refused ("! ", fresh
// snapshot), the file named as the run looked for it:
//   kNoTemplate + "HELLO.1" + kIn + "C:\RA\TXT\" + kFor + name + kNoMessagePosted
//   kCannotReadTemplate + "HELLO.1" + kIn + "C:\RA\TXT\" + " (DOS error 5,
//     access denied)" + kFor + name + kNoMessagePosted
// with kNoNetmailSent in place of kNoMessagePosted for the netmail template.
inline constexpr std::string_view kNoTemplate = kPrefixed<"No template ">;
inline constexpr std::string_view kCannotReadTemplate = kPrefixed<"Cannot read template ">;
inline constexpr std::string_view kIn = " in ";
inline constexpr std::string_view kFor = " for ";
inline constexpr std::string_view kNoMessagePosted = ", no message posted";
inline constexpr std::string_view kNoNetmailSent = ", no netmail sent";

// New-user netmail ("! ", fresh snapshot): kNetmailDirectory + directory +
// kNetmailDirectoryFull + the user's name, when no message number is left.
inline constexpr std::string_view kNetmailDirectory = kPrefixed<"Netmail directory ">;
inline constexpr std::string_view kNetmailDirectoryFull = " is full, no netmail sent for ";
// A netmail directory that is missing, cannot be read or refuses the new file:
//   kNoNetmailDirectory + "C:\RA\NETMAIL\" + kFor + name + kNoNetmailSent
//   kCannotReadNetmailDirectory + "C:\RA\NETMAIL\" + " (DOS error 5, access
//     denied)" + kFor + name + kNoNetmailSent
//   kCannotWriteNetmail + "C:\RA\NETMAIL\" + " (DOS error 5, access denied)"
//     + kFor + name + kNoNetmailSent
inline constexpr std::string_view kNoNetmailDirectory = kPrefixed<"No netmail directory ">;
inline constexpr std::string_view kCannotReadNetmailDirectory =
    kPrefixed<"Cannot read netmail directory ">;
inline constexpr std::string_view kCannotWriteNetmail = kPrefixed<"Cannot write netmail into ">;
// The MSGID state file, damaged ("! ", fresh snapshot): kMsgIdStateDamaged +
// "C:\RA\MSGBASE\tallykpr.mid" + kMsgIdFromClock.
inline constexpr std::string_view kMsgIdStateDamaged = kPrefixed<"MSGID state ">;
inline constexpr std::string_view kMsgIdFromClock =
    " is damaged and not believed; MSGID serials go on from the clock";

// Temporary files a killed run left, found by the next run once it holds
// the run lock (fresh snapshot): "> " + kRemovedLeftover + name +
// kLeftByEarlierRun; "! " + kCannotRemoveLeftover + name + kLeftByEarlierRun
// + " (DOS error N)"; "! " + kCannotReadTemporaryList + list name +
// " (DOS error N)".
inline constexpr std::string_view kRemovedLeftover = kPrefixed<"Removed ">;
inline constexpr std::string_view kCannotRemoveLeftover = kPrefixed<"Cannot remove ">;
inline constexpr std::string_view kLeftByEarlierRun = ", left behind by an earlier run";
inline constexpr std::string_view kCannotReadTemporaryList =
    kPrefixed<"Cannot read the list of temporary files in ">;

// The notice journal ("! ", fresh snapshot): kJournalNotWritten + journal
// name + " (DOS error N)" + kForThe + KIND + kOf + NAME + kJournalNotedLater,
// when the write that notes a posted message fails.
inline constexpr std::string_view kJournalNotWritten = kPrefixed<"Cannot write ">;
inline constexpr std::string_view kForThe = " for the ";
inline constexpr std::string_view kOf = " of ";
inline constexpr std::string_view kJournalNotedLater = ", noted with the next one";
// When the journal cannot get room for the entry of the next message
// (a full disk), before that message is sent: kJournalFull + journal name
// and host path + " (DOS error N)" + kForThe + KIND + kOf + NAME +
// kNotSentRunStopped.
inline constexpr std::string_view kJournalFull =
    kPrefixed<"Disk full, no room in the notice journal ">;
inline constexpr std::string_view kNotSentRunStopped = ", which was not sent; the run stopped";

// Backup ("> ", fresh snapshot).
inline constexpr std::string_view kStartingBackup = kPrefixed<"Starting to backup your usersbase">;
/// The "! " line of a backup that was not made, before what was run and why.
inline constexpr std::string_view kBackupNotMade = kPrefixed<"Backup not made: ">;

// End-of-run summary ("* ", fresh snapshot): text + n + ending.
inline constexpr std::string_view kUpgradedTheLevelOf = kPrefixed<"Upgraded the level of ">;
inline constexpr std::string_view kDowngradedTheLevelOf = kPrefixed<"Downgraded the level of ">;
inline constexpr std::string_view kUsersUploads = " user(s) (Uploads)";
inline constexpr std::string_view kUsersMessages = " user(s) (Messages)";
inline constexpr std::string_view kUsersCallers = " user(s) (Callers)";
inline constexpr std::string_view kUsersSubDateExpiry = " user(s) (Sub. date expiry)";
inline constexpr std::string_view kUsers = " user(s)";
/// "> " + kChecked + n + kUsers, always written.
inline constexpr std::string_view kChecked = kPrefixed<"Checked ">;
/// "! " + kCouldNotPost + n + kNotices, only when n is above 0: the notices
/// and netmails of the run that could not be posted.
inline constexpr std::string_view kCouldNotPost = kPrefixed<"Could not post ">;
inline constexpr std::string_view kNotices = " notice(s)";

}  // namespace tk::log_lines
