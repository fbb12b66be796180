#include "config/night_files.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

BbsSetup SetupOf(std::string drive_prefix, std::string message_base_dir) {
  BbsSetup setup;
  setup.drive_prefix = std::move(drive_prefix);
  setup.config.MessageBaseDir = std::move(message_base_dir);
  return setup;
}

// RA's drive goes in front of a configured path without one, for the user
// base directory, the log and the netmail directory; the backup keeps the
// stored forms of its directories.
TEST(NightFilesTest, RasDriveGoesInFrontWhereTheRunPutsItAndNowhereElse) {
  struct Case {
    const char* what;
    BbsSetup setup;
    const char* log_path;
    const char* netmail_directory;
    const char* backup_directory;
    bool pkzip;
    const char* user_base;
    const char* log;
    const char* netmail;
    const char* archive;
    const char* copies;
  };
  const Case cases[] = {
      {"paths without a drive", SetupOf("D:", "\\RA\\MSGBASE"), "\\RA\\TALLY.LOG", "\\NET",
       "\\BAK\\", true, "D:\\RA\\MSGBASE\\users.bbs", "D:\\RA\\TALLY.LOG", "D:\\NET",
       "\\BAK\\u_backup.zip", "\\RA\\MSGBASE"},
      {"paths with their own drive", SetupOf("D:", "E:\\MSG"), "F:\\TALLY.LOG", "G:\\NET",
       "H:\\BAK\\", false, "E:\\MSG\\users.bbs", "F:\\TALLY.LOG", "G:\\NET",
       "H:\\BAK\\u_backup.arj", "E:\\MSG"},
      {"RA without a drive", SetupOf("", "\\RA\\MSGBASE"), "TALLY.LOG", "\\NET", "", true,
       "\\RA\\MSGBASE\\users.bbs", "TALLY.LOG", "\\NET", "u_backup.zip", "\\RA\\MSGBASE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRecord settings;
    settings.log_path = c.log_path;
    settings.netmail_directory = c.netmail_directory;
    settings.backup_directory = c.backup_directory;
    settings.archive_with_pkzip = c.pkzip;
    EXPECT_EQ(night_files::UserBase(c.setup), c.user_base);
    EXPECT_EQ(night_files::Log(c.setup, settings), c.log);
    EXPECT_EQ(night_files::NetmailDirectory(c.setup, settings), c.netmail);
    EXPECT_EQ(night_files::BackupArchive(settings), c.archive);
    EXPECT_EQ(night_files::BackupCopyDirectory(c.setup.config), c.copies);
  }
  const BbsSetup setup = SetupOf("C:", "\\RA\\MSGBASE");
  EXPECT_EQ(night_files::RunLock(setup), "C:\\RA\\MSGBASE\\tallykpr.lck");
  EXPECT_EQ(night_files::CommitRecord(setup), "C:\\RA\\MSGBASE\\tallykpr.cmt");
  EXPECT_EQ(night_files::NoticeJournal(setup), "C:\\RA\\MSGBASE\\tallykpr.jnl");
  EXPECT_EQ(night_files::MsgIdState(setup), "C:\\RA\\MSGBASE\\tallykpr.mid");
  // Templates keep the stored directory: no drive, no "\" added.
  SettingsRecord settings;
  settings.template_directory = "\\RA\\TXT\\";
  EXPECT_EQ(night_files::Template(settings, "Hello.", 2), "\\RA\\TXT\\Hello.2");
  EXPECT_EQ(night_files::NetmailTemplate(settings), "\\RA\\TXT\\Netmail.msg");
  settings.template_directory = "C:\\RA\\TXT";
  EXPECT_EQ(night_files::Template(settings, "birthday.", 12), "C:\\RA\\TXTbirthday.12");
}

}  // namespace
}  // namespace tk
