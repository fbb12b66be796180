#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/bbs_config.h"
#include "config/settings_record.h"

// The files and directories of a night, each by its role, made once from
// the environment's RA (its drive), CONFIG.RA and config.tlk. Every layer,
// the doctor and the dry run take a name from here; nowhere else is a name
// of the night joined together. The names are DOS names as the program
// opens them; the host path and the spelling on the disk are the file
// system's to tell (FileSystem::HostPath, platform::SpelledOnDisk), and
// platform::ShownWithHostPath (the doctor) and platform::NameOnHost (the
// log, standard error) are the ways to show one beside its host path.
//
// RA's drive goes in front of a configured path that has none, in one
// place (`OnRaDrive`), for the user base directory, the log and the netmail
// directory. Two names keep their stored form, as the program defines
// them: the template directory of config.tlk and the message-base directory
// of CONFIG.RA as the backup uses it (its copies are made there, on the
// current drive when the stored form has none).
namespace tk::night_files {

/// Leaf names with their leading "\", joined to the user base directory.
inline constexpr std::string_view kUserBaseLeaf = "\\users.bbs";
/// The BBS's extension of the user records, which only the backup copies.
inline constexpr std::string_view kUserExtensionsLeaf = "\\usersxi.bbs";
/// The new user base the pass writes beside it, a temporary.
inline constexpr std::string_view kUserBaseTemporaryLeaf = "\\users.tlk";

/// A file the BBS keeps one record per user of, in the order of USERS.BBS,
/// which the pass rewrites along with it when records are purged.
struct SideFile {
  std::string_view name;            ///< behind the user-base directory
  std::string_view temporary_name;  ///< the same, of the file written meanwhile
  size_t record_size;
};
inline constexpr SideFile kSideFiles[] = {
    {"\\usersidx.bbs", "\\usersidx.tlk", 8},    // CRC-32 of name and of handle
    {"\\lastread.bbs", "\\lastread.tlk", 400},  // 200 last-read pointers
};
inline constexpr std::string_view kRunLockLeaf = "\\tallykpr.lck";
inline constexpr std::string_view kCommitRecordLeaf = "\\tallykpr.cmt";
inline constexpr std::string_view kNoticeJournalLeaf = "\\tallykpr.jnl";
inline constexpr std::string_view kMsgIdStateLeaf = "\\tallykpr.mid";
/// The five files of the Hudson message base in the user base directory,
/// spelled as the program asks for them (the disk may spell them otherwise:
/// platform::SpelledOnDisk), and the file that asks the nodes to let go of
/// the base's lock.
inline constexpr std::array<std::string_view, 5> kHudsonFiles = {
    "MsgInfo.Bbs", "MsgIdx.Bbs", "MsgHdr.Bbs", "MsgToIdx.Bbs", "MsgTxt.Bbs"};
inline constexpr std::string_view kUnlockRequest = "MbUnLock.Now";
/// The netmail's temporary file in the netmail directory.
inline constexpr std::string_view kNetmailTemporary = "TLKPMAIL.TMP";
/// The template of the new-user netmail in the template directory.
inline constexpr std::string_view kNetmailTemplate = "Netmail.msg";
/// The backup archive's name in the backup directory.
inline constexpr std::string_view kPkzipArchiveLeaf = "u_backup.zip";
inline constexpr std::string_view kArjArchiveLeaf = "u_backup.arj";

/// `path` with the drive of RA in front when it holds no ":".
std::string OnRaDrive(const BbsSetup& setup, std::string_view path);

/// The directory of USERS.BBS, the Hudson base and the run's own files:
/// CONFIG.RA's message base directory on RA's drive, no trailing "\".
std::string UserBaseDirectory(const BbsSetup& setup);
std::string UserBase(const BbsSetup& setup);
std::string RunLock(const BbsSetup& setup);
std::string CommitRecord(const BbsSetup& setup);
std::string NoticeJournal(const BbsSetup& setup);
std::string MsgIdState(const BbsSetup& setup);

/// The activity log as the run opens it: config.tlk's log path on RA's
/// drive (its fallback is log_lines::kFallbackLogName in the working
/// directory).
std::string Log(const BbsSetup& setup, const SettingsRecord& settings);
/// The netmail directory on RA's drive.
std::string NetmailDirectory(const BbsSetup& setup, const SettingsRecord& settings);

/// A notice's template: config.tlk's template directory in its stored form
/// (no drive put in front, no "\" added), then the rule's base name
/// ("Hello.") and the language number ("Hello.2").
std::string Template(const SettingsRecord& settings, std::string_view base_name, uint8_t language);
/// The new-user netmail's template, in the same stored directory.
std::string NetmailTemplate(const SettingsRecord& settings);

/// The backup archive: config.tlk's backup directory in its stored form
/// followed by the archive's name ("C:\RA\BACKUP\u_backup.zip"; a directory
/// without its "\" runs into the name, as the program always did).
std::string BackupArchive(const SettingsRecord& settings);
/// Where the backup makes its copies and reads USERS.BBS and USERSXI.BBS:
/// CONFIG.RA's message base directory in its stored form, without RA's
/// drive.
std::string BackupCopyDirectory(const BbsConfig& config);

}  // namespace tk::night_files
