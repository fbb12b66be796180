#include "backup/user_base_backup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "config/night_files.h"
#include "backup/archive_contents.h"
#include "log/early_end.h"
#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/crc32.h"
#include "platform/diagnostics.h"
#include "platform/exit_codes.h"
#include "platform/dos_text.h"
#include "platform/full_dos_name.h"
#include "platform/process_exit.h"
#include "runner/run_status_text.h"
#include "runner/swap_file.h"

namespace tk {
namespace {

using platform::DosError;

constexpr std::array<std::string_view, 7> kWeekdayExtensions{"sun", "mon", "tue", "wed",
                                                             "thu", "fri", "sat"};
// The bar is updated once per block, so a file of fewer than 20 blocks can't fill it: 3000 bytes
// give 33, 67 and 100 percent, and only the last draws a cell.
constexpr size_t kCopyBlock = 1000;
constexpr int kBarCells = 20;
constexpr int kLineColumn = 25;
constexpr int kDoneColumn = 29;
constexpr uint8_t kWhite = 15;

// Code page 437 pieces of the backup line.
constexpr std::string_view kArrow = "\xC4\xC4> ";
constexpr std::string_view kBarCell = "\xDB";
constexpr std::string_view kSteadyCheckMark = "\xFB";
constexpr std::string_view kShortWriteMessage = "\xFE An error occured!";
constexpr std::string_view kDone = "Done";

// The directory the archive goes into, as a name GetAttributes takes; empty
// for an archive in the current directory, which is always there.
std::string ArchiveDirectoryOf(const std::string& archive) {
  const size_t separator = archive.find_last_of("\\/");
  if (separator == std::string::npos) return {};
  const bool root = separator == 0 || (separator == 2 && archive[1] == ':');
  return archive.substr(0, root ? separator + 1 : separator);
}

// The closing "\xB3" comes right after the 20 shaded cells, which the bar later overwrites one by
// one.
std::string FrameLine(std::string_view copying_text) {
  return std::string(kArrow) + std::string(copying_text) + "\xB3" + std::string(kBarCells, '\xB0') +
         "\xB3";
}

}  // namespace

struct UserBaseBackup::UserFile {
  std::string_view source_name;  // joined to the message-base directory with "\"
  std::string_view copy_stem;    // the copy is stem + extension
  std::string_view copying_text;
  std::string_view packing_text;
  // Must agree with the length of `copying_text`: line column 25 + 4 for the arrow + 18 characters
  // + 1 for the frame bar gives 48; the 20 characters of the second file give 50.
  int first_cell_column;
  bool clear_line_first;
};

std::string BackupExtension(const ClockSnapshot& date, const DaysInMonthTable& days_in_month,
                            bool by_day_of_year) {
  // Weekday 0 is Sunday; the remainder keeps the index inside the table.
  if (!by_day_of_year) return std::string(kWeekdayExtensions[date.Weekday % 7]);
  int day_of_year = date.Day;
  // Adds the full months before the current one: March 15 of a leap year is 15 + 31 + 29 = 75. The
  // table has to be that of the date's year, or days after February are off by one.
  for (int month = 1; month < date.Month && month <= 12; ++month)
    day_of_year += days_in_month[month - 1];
  return std::to_string(day_of_year);
}

bool BarProgress::Advance(uint32_t copied, uint32_t size) {
  // A file that grows while it is copied must not draw over the frame, nor
  // divide by an empty size.
  if (size == 0 || cells >= kBarCells) return false;
  int percent = static_cast<int>(std::round(static_cast<double>(copied) / size * 100.0));
  // With small blocks many calls round to the same percentage (4.5 up to just under 5.5 all give
  // 5), so `last_drawn` lets only the first of them draw.
  if (percent <= 0 || percent % 5 != 0 || percent == last_drawn) return false;
  last_drawn = percent;
  ++cells;
  return true;
}

ArchiverCommand ArchiverCommandFor(const SettingsRecord& settings, std::string_view copy_name,
                                   platform::FileSystem& fs) {
  // Both copies go into the archive of the backup directory, whatever the
  // naming: a sysop restores the whole user base from one place.
  std::string copy(copy_name);
  if (settings.archive_with_pkzip) {
    const std::string archive = night_files::BackupArchive(settings);
    return {"pkzip ", archive + " " + copy + " > NUL", {}, archive};
  }
  // Started in the root of its drive, ARJ takes the copy's directories below
  // the root for the path it stores, as DOS ARJ does, and no host directory
  // (nor the blanks of one) ends up in the archive.
  std::string archive = platform::FullDosName(fs, night_files::BackupArchive(settings));
  std::string member = platform::FullDosName(fs, copy);
  std::string root = member.size() >= 2 && member[1] == ':' ? member.substr(0, 2) + "\\" : "";
  return {"arj ", "a " + archive + " " + member + " > NUL", root, archive};
}

bool UserBaseBackup::BackUpUserBase(const SettingsRecord& settings, const BbsConfig& bbs,
                                    const DaysInMonthTable& days_in_month) {
  clock_.TakeClockSnapshot();
  log_.WriteLogStamp(kEventMarker);
  log_.Write(log_lines::kStartingBackup);
  log_.EndLine();

  std::string extension =
      BackupExtension(clock_.snapshot(), days_in_month, settings.name_backup_by_day_of_year);
  static constexpr UserFile kUsers{"users.bbs", "users.", "Copying Users.bbs ", "Packing Users.",
                                   48, false};
  static constexpr UserFile kUsersXi{"usersxi.bbs", "usersxi.", "Copying Usersxi.bbs ",
                                     "Packing Usersxi.", 50, true};
  std::string failure = ArchiveDirectoryProblem(settings);
  FileBackup users;
  if (failure.empty()) {
    users = BackUpFile(kUsers, settings, bbs, extension);
    failure = users.failure;
  }
  // After a failure the second copy would fail the same way; one report.
  if (failure.empty()) {
    FileBackup users_xi = BackUpFile(kUsersXi, settings, bbs, extension);
    failure = users_xi.failure;
    // A backup of nothing is no backup: the sysop must learn that it looks
    // in the wrong place.
    if (failure.empty() && !users.packed && !users_xi.packed)
      failure = "nothing to pack, neither users.bbs nor usersxi.bbs is there: " +
                platform::DescribeOnHost(fs_, users.source_name, users.open_error);
  }
  ShowEndMarks(failure.empty());
  if (failure.empty()) return true;
  log_.WriteEvent(kFailureMarker, std::string(log_lines::kBackupNotMade) + failure, true);
  platform::Diagnose("backup not made: " + failure);
  return false;
}

std::string UserBaseBackup::ArchiveDirectoryProblem(const SettingsRecord& settings) {
  // The archive's name is the same for both copies.
  const std::string archive = ArchiverCommandFor(settings, "users.bbs", fs_).archive;
  const std::string directory = ArchiveDirectoryOf(archive);
  if (directory.empty()) return {};
  auto attributes = fs_.GetAttributes(directory);
  // Explained through the archive's name, the directory is what is on the
  // way to it (not a missing file).
  if (!attributes.ok())
    return "the backup directory cannot take the archive: " +
           platform::DescribeOnHost(fs_, archive, attributes.error);
  if ((attributes.value & platform::kAttrDirectory) == 0)
    return "the backup directory " + platform::NameOnHost(fs_, directory) +
           " is a file, not a directory";
  // The archiver opens the archive itself, as this run's account: a name it
  // may not take here (a link, planted by another account, to a file of
  // root's) is not handed to it.
  if (platform::DosError refused = fs_.MayCreate(archive); refused != platform::DosError::kNone)
    return "the archive cannot be written: " + platform::DescribeOnHost(fs_, archive, refused);
  return {};
}

UserBaseBackup::FileBackup UserBaseBackup::BackUpFile(const UserFile& file,
                                                      const SettingsRecord& settings,
                                                      const BbsConfig& bbs,
                                                      const std::string& extension) {
  const std::string directory = night_files::BackupCopyDirectory(bbs);
  FileBackup result;
  result.source_name = directory + "\\" + std::string(file.source_name);
  auto opened = fs_.Open(result.source_name, platform::OpenAccess::kRead);
  if (!opened.ok()) {
    result.open_error = opened.error;
    // A user file that is not there has nothing to back up; one that is
    // there but cannot be read leaves the backup without it.
    if (!platform::IsNotFound(opened.error))
      result.failure = platform::NameOnHost(fs_, result.source_name) + " cannot be opened (" +
                       platform::DosErrorReport(opened.error) + ")";
    return result;
  }
  platform::File& source = *opened.value;

  console_.GotoXY(kLineColumn, kBackupRow);
  if (file.clear_line_first) console_.ClearToEndOfLine();
  console_.SetTextColour(kWhite);
  console_.WriteLine(FrameLine(file.copying_text));

  std::string copy_name = directory + "\\" + std::string(file.copy_stem) + extension;
  if (!temporaries_.Note(copy_name))
    platform::RunTimeError(platform::kRuntimeWriteError,
                           platform::ErrorPlace("writing", temporaries_.ListName()));
  std::unique_ptr<platform::File> copy = platform::CreateOrStop(fs_, copy_name);
  const CopyMade made = CopyWithBar(source, *copy, file, copy_name);
  platform::CloseOrStop(*copy);
  platform::CloseOrStop(source);

  console_.GotoXY(kLineColumn, kBackupRow);
  console_.ClearToEndOfLine();
  console_.SetTextColour(kWhite);
  console_.WriteLine(std::string(kArrow) + std::string(file.packing_text) + extension);

  ArchiverCommand command = ArchiverCommandFor(settings, copy_name, fs_);
  RunStatus status = runner_.RunCommand(command.program, command.arguments, swap_methods::kBackup,
                                        kAlwaysSwap, false, command.start_directory,
                                        {command.archive});
  // The archiver made or rewrote the archive as this run's account; like
  // every file the run makes, it is the BBS's.
  fs_.HandOver(command.archive);
  DeleteCopyOrStop(copy_name);
  const std::string call = "'" + CommandText(command.program, command.arguments) + "'";
  if (std::optional<std::string> failed = RunStatusFailure(status)) {
    result.failure = call + ": " + *failed;
    return result;
  }
  result.packed = true;
  if (check_ == ArchiveCheck::kTrustExitCode) return result;
  // The archiver's word is not taken alone: the archive must hold the copy
  // just made. Whether its bytes changed says nothing: a second night within
  // the two-second step of the archive's times packs the same bytes again.
  const ArchiveFormat format =
      settings.archive_with_pkzip ? ArchiveFormat::kZip : ArchiveFormat::kArj;
  const ArchiveContents contents = ReadArchiveContents(fs_, command.archive, format);
  const std::string archive = platform::NameOnHost(fs_, command.archive);
  if (platform::IsNotFound(contents.error)) {
    result.failure = call + " exited with 0 but made no archive " + archive;
  } else if (contents.error != DosError::kNone) {
    result.failure = call + " exited with 0 but the archive " + archive + " cannot be read (" +
                     platform::DosErrorReport(contents.error) + ")";
  } else if (!contents.damage.empty()) {
    result.failure = call + " exited with 0 but the archive " + archive + " " + contents.damage;
  } else {
    const std::string leaf = platform::UpperCaseAscii(NameLeaf(copy_name));
    const bool held = std::any_of(
        contents.entries.begin(), contents.entries.end(), [&](const ArchiveEntry& entry) {
          return platform::UpperCaseAscii(NameLeaf(entry.name)) == leaf &&
                 entry.size == made.size && entry.crc32 == made.crc32;
        });
    if (!held)
      result.failure = call + " exited with 0 but the archive " + archive + " does not hold " +
                       leaf + " as it was copied (" + std::to_string(made.size) +
                       " bytes, CRC-32 " + platform::CrcValueText(made.crc32) + ")";
  }
  return result;
}

void UserBaseBackup::DeleteCopyOrStop(const std::string& copy_name) {
  DosError deleted = fs_.Delete(copy_name);
  if (deleted != DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(deleted),
                           platform::ErrorPlace("deleting", copy_name));
  temporaries_.Forget(copy_name);
}

UserBaseBackup::CopyMade UserBaseBackup::CopyWithBar(platform::File& source,
                                                     platform::File& copy, const UserFile& file,
                                                     const std::string& copy_name) {
  uint32_t size = static_cast<uint32_t>(platform::SizeOrStop(source));
  uint32_t copied = 0;
  platform::Crc32Sum crc;
  BarProgress bar;
  std::array<uint8_t, kCopyBlock> buffer{};
  while (true) {
    auto read = source.Read(buffer);
    if (!read.ok())
      platform::RunTimeError(platform::kRuntimeReadError,
                             platform::ErrorPlace("reading", source.DosName()));
    size_t count = read.value;
    if (count == 0) return {copied, crc.value()};
    // A write that fails outright is as short as one that runs out of room.
    auto written = copy.Write(std::span<const uint8_t>(buffer.data(), count));
    size_t written_count = written.ok() ? written.value : 0;
    copied += static_cast<uint32_t>(count);
    crc.Add(std::span<const uint8_t>(buffer.data(), count));
    if (bar.Advance(copied, size)) {
      console_.GotoXY(file.first_cell_column + bar.cells - 1, kBackupRow);
      console_.Write(kBarCell);
    }
    if (written_count < count) StopAfterShortWrite(source, copy, copy_name);
  }
}

void UserBaseBackup::StopAfterShortWrite(platform::File& source, platform::File& copy,
                                         const std::string& copy_name) {
  console_.WriteLine(kShortWriteMessage);
  platform::CloseOrStop(copy);
  DeleteCopyOrStop(copy_name);
  platform::CloseOrStop(source);
  auto free = fs_.FreeSpace(copy_name.substr(0, copy_name.rfind('\\') + 1));
  std::string free_text =
      free.ok() ? std::to_string(free.value) + " bytes free there" : "free space unknown";
  const std::string failure =
      "the copy " + platform::NameOnHost(fs_, copy_name) + " could not be written whole (" +
      free_text + ")";
  EarlyEnd end;
  end.exit_code = platform::kExitBackupNotMade;
  end.log_text = std::string(log_lines::kBackupNotMade) + failure;
  end.diagnostic = "backup not made: " + failure;
  EndRunEarly(log_, end);
}

void UserBaseBackup::ShowEndMarks(bool made) {
  console_.SetTextColour(kWhite);
  console_.GotoXY(1, kBackupRow);
  console_.Write(kSteadyCheckMark);
  console_.GotoXY(kDoneColumn, kBackupRow);
  console_.ClearToEndOfLine();
  console_.SetTextColour(kWhite);
  console_.Write(made ? kDone : kShortWriteMessage);
}

}  // namespace tk
