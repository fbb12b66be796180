#include "config/night_files.h"

namespace tk::night_files {

std::string OnRaDrive(const BbsSetup& setup, std::string_view path) {
  return WithDrivePrefix(setup.drive_prefix, path);
}

std::string UserBaseDirectory(const BbsSetup& setup) {
  return OnRaDrive(setup, setup.config.MessageBaseDir);
}

std::string UserBase(const BbsSetup& setup) {
  return UserBaseDirectory(setup) + std::string(kUserBaseLeaf);
}

std::string RunLock(const BbsSetup& setup) {
  return UserBaseDirectory(setup) + std::string(kRunLockLeaf);
}

std::string CommitRecord(const BbsSetup& setup) {
  return UserBaseDirectory(setup) + std::string(kCommitRecordLeaf);
}

std::string NoticeJournal(const BbsSetup& setup) {
  return UserBaseDirectory(setup) + std::string(kNoticeJournalLeaf);
}

std::string MsgIdState(const BbsSetup& setup) {
  return UserBaseDirectory(setup) + std::string(kMsgIdStateLeaf);
}

std::string Log(const BbsSetup& setup, const SettingsRecord& settings) {
  return OnRaDrive(setup, settings.log_path);
}

std::string NetmailDirectory(const BbsSetup& setup, const SettingsRecord& settings) {
  return OnRaDrive(setup, settings.netmail_directory);
}

std::string Template(const SettingsRecord& settings, std::string_view base_name, uint8_t language) {
  return settings.template_directory + std::string(base_name) + std::to_string(language);
}

std::string NetmailTemplate(const SettingsRecord& settings) {
  return settings.template_directory + std::string(kNetmailTemplate);
}

std::string BackupArchive(const SettingsRecord& settings) {
  return settings.backup_directory +
         std::string(settings.archive_with_pkzip ? kPkzipArchiveLeaf : kArjArchiveLeaf);
}

std::string BackupCopyDirectory(const BbsConfig& config) { return config.MessageBaseDir; }

}  // namespace tk::night_files
