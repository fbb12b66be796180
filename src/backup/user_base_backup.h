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
  /// The archive the call packs into, as a DOS name this program can open.
  std::string archive = {};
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

/// How the archiver's work is judged once it exited with 0.
enum class ArchiveCheck {
  kLookAtArchive,  ///< the archive must hold the copy just made
  kTrustExitCode,  ///< a launcher that starts nothing (the dry run) makes none
};

/// The last step of a run: copies USERS.BBS and then USERSXI.BBS of the
/// message-base directory under the day's name with a progress bar on row
/// 16, has PKZIP or ARJ pack each copy into the backup archive in the backup
/// directory and deletes the copy again. Each copy is noted in
/// `temporaries` before it is made, so that no way out, a kill included,
/// leaves it behind for good.
class UserBaseBackup {
 public:
  UserBaseBackup(platform::FileSystem& fs, platform::Console& console, RunClock& clock,
                 ActivityLog& log, CommandRunner& runner, platform::TemporaryFiles& temporaries,
                 ArchiveCheck check = ArchiveCheck::kLookAtArchive)
      : fs_(fs),
        console_(console),
        clock_(clock),
        log_(log),
        runner_(runner),
        temporaries_(temporaries),
        check_(check) {}

  /// True when every copy made went into the archive: the archiver ran,
  /// exited with 0, and the archive is there and holds the copy (its name,
  /// size and CRC-32 in the ZIP central directory or the ARJ headers),
  /// whether or not the archive's bytes changed. Otherwise (the backup
  /// directory not there, the archiver not found, not started, exiting
  /// non-zero, an archive that is missing, damaged or lacks the copy; a user
  /// file that is there but cannot be opened; neither user file there, so
  /// that nothing was packed) row 16 ends "\xFE An error occured!" instead
  /// of "Done", a "! " log line and a line on standard error say what was
  /// run and why it failed, and false is returned; the copy is deleted
  /// either way. One user file that is not there is skipped without a word.
  /// A short write of a copy ends the run with kExitBackupNotMade after its
  /// "! " line (the copy is deleted first). Any other failed file
  /// operation, and a copy that cannot be noted, stops with the run-time
  /// error report.
  bool BackUpUserBase(const SettingsRecord& settings, const BbsConfig& bbs,
                      const DaysInMonthTable& days_in_month);

 private:
  struct UserFile;
  /// What became of one user file.
  struct FileBackup {
    bool packed = false;    ///< the archiver took its copy
    std::string failure;    ///< empty unless the backup failed: why
    std::string source_name;
    platform::DosError open_error = platform::DosError::kNone;  ///< of the user file
  };
  /// The size and CRC-32 of a copy as it was written.
  struct CopyMade {
    uint32_t size = 0;
    uint32_t crc32 = 0;
  };
  /// Empty when the backup directory is there; else why no archive can go there.
  std::string ArchiveDirectoryProblem(const SettingsRecord& settings);
  FileBackup BackUpFile(const UserFile& file, const SettingsRecord& settings,
                        const BbsConfig& bbs, const std::string& extension);
  CopyMade CopyWithBar(platform::File& source, platform::File& copy, const UserFile& file,
                       const std::string& copy_name);
  [[noreturn]] void StopAfterShortWrite(platform::File& source, platform::File& copy,
                                        const std::string& copy_name);
  void ShowEndMarks(bool made);
  void DeleteCopyOrStop(const std::string& copy_name);

  platform::FileSystem& fs_;
  platform::Console& console_;
  RunClock& clock_;
  ActivityLog& log_;
  CommandRunner& runner_;
  platform::TemporaryFiles& temporaries_;
  ArchiveCheck check_;
};

}  // namespace tk
