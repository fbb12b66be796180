#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/clock_snapshot.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"
#include "runner/command_runner.h"

namespace tk {

/// Screen row of the backup line of the check list.
inline constexpr int kBackupRow = 16;

/// The extension of the day's backup copies: the day of the year in decimal
/// ("1" ... "366") when `by_day_of_year`, else the weekday in lower case
/// ("sun" ... "sat").
std::string BackupExtension(const ClockSnapshot& date, const DaysInMonthTable& days_in_month,
                            bool by_day_of_year);

/// Progress bar cells after `copied` of `size` bytes: the percentage,
/// rounded half away from zero, draws a cell each time it lands on a new
/// multiple of 5 above 0. `last_drawn` is the percentage of the last cell,
/// -1 before the first.
struct BarProgress {
  int last_drawn = -1;
  int cells = 0;
  /// True when a cell is to be drawn after this block; updates the state.
  bool Advance(uint32_t copied, uint32_t size);
};

/// An archiver call: the program name (with its trailing blank, which the
/// program search ignores), the argument text and the DOS directory the
/// archiver starts in (empty: the program's current directory).
struct ArchiverCommand {
  std::string program;
  std::string arguments;
  std::string start_directory;
};

/// The call that packs `copy_name` into the backup archive: "pkzip " with
/// B + "u_backup.zip " + copy + " > NUL", B being the backup directory
/// exactly as stored (an empty one leaves the archive in the archiver's
/// current directory), or, when the settings choose ARJ, "arj " with "a " +
/// archive + " " + copy + " > NUL". ARJ keeps a name's directories in the
/// archive as the name is given, less a drive and a leading "\" (DOS ARJ
/// stores C:\RA\MSGBASE\users.wed as RA\MSGBASE\USERS.WED), so it starts in
/// the root of the copy's drive and both names are written out in full
/// (FullDosName: the archive of an empty or relative B still lands where
/// the program's current directory says). Both copies, whatever the naming,
/// go into the archive of the backup directory.
ArchiverCommand ArchiverCommandFor(const SettingsRecord& settings, std::string_view copy_name,
                                   platform::FileSystem& fs);

/// The last step of a run: copies USERS.BBS and then USERSXI.BBS of the
/// message-base directory under the day's name with a progress bar on row
/// 16, has PKZIP or ARJ pack each copy into the backup archive in the backup
/// directory and deletes the copy again. Each copy is noted in
/// `temporaries` before it is made, so that no way out, a kill included,
/// leaves it behind for good.
class UserBaseBackup {
 public:
  UserBaseBackup(platform::FileSystem& fs, platform::Console& console, RunClock& clock,
                 ActivityLog& log, CommandRunner& runner, platform::TemporaryFiles& temporaries)
      : fs_(fs),
        console_(console),
        clock_(clock),
        log_(log),
        runner_(runner),
        temporaries_(temporaries) {}

  /// Returns normally, or ends the program with exit code 1 after a short
  /// write (the copy is deleted first). A file that cannot be opened is
  /// skipped without a word; the archiver's outcome is not looked at. Any
  /// other failed file operation, and a copy that cannot be noted, stops
  /// with the run-time error report.
  bool BackUpUserBase(const SettingsRecord& settings, const BbsConfig& bbs,
                      const DaysInMonthTable& days_in_month);

 private:
  struct UserFile;
  void BackUpFile(const UserFile& file, const SettingsRecord& settings, const BbsConfig& bbs,
                  const std::string& extension);
  void CopyWithBar(platform::File& source, platform::File& copy, const UserFile& file,
                   const std::string& copy_name);
  [[noreturn]] void StopAfterShortWrite(platform::File& source, platform::File& copy,
                                        const std::string& copy_name);
  void ShowEndMarks();
  void DeleteCopyOrStop(const std::string& copy_name);

  platform::FileSystem& fs_;
  platform::Console& console_;
  RunClock& clock_;
  ActivityLog& log_;
  CommandRunner& runner_;
  platform::TemporaryFiles& temporaries_;
};

}  // namespace tk
