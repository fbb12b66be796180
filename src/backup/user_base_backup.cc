#include "backup/user_base_backup.h"

#include <array>
#include <cmath>
#include <span>

#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/full_dos_name.h"
#include "platform/process_exit.h"
#include "runner/swap_file.h"

namespace tk {
namespace {

using platform::DosError;

constexpr std::array<std::string_view, 7> kWeekdayExtensions{"sun", "mon", "tue", "wed",
                                                             "thu", "fri", "sat"};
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
  int first_cell_column;
  bool clear_line_first;
};

std::string BackupExtension(const ClockSnapshot& date, const DaysInMonthTable& days_in_month,
                            bool by_day_of_year) {
  if (!by_day_of_year) return std::string(kWeekdayExtensions[date.Weekday % 7]);
  int day_of_year = date.Day;
  for (int month = 1; month < date.Month && month <= 12; ++month)
    day_of_year += days_in_month[month - 1];
  return std::to_string(day_of_year);
}

bool BarProgress::Advance(uint32_t copied, uint32_t size) {
  // A file that grows while it is copied must not draw over the frame, nor
  // divide by an empty size.
  if (size == 0 || cells >= kBarCells) return false;
  int percent = static_cast<int>(std::round(static_cast<double>(copied) / size * 100.0));
  if (percent <= 0 || percent % 5 != 0 || percent == last_drawn) return false;
  last_drawn = percent;
  ++cells;
  return true;
}

ArchiverCommand ArchiverCommandFor(const SettingsRecord& settings, std::string_view copy_name,
                                   platform::FileSystem& fs) {
  // Both copies go into the archive of the backup directory, whatever the
  // naming: a sysop restores the whole user base from one place.
  const std::string& archive_directory = settings.backup_directory;
  std::string copy(copy_name);
  if (settings.archive_with_pkzip)
    return {"pkzip ", archive_directory + "u_backup.zip " + copy + " > NUL", {}};
  // Started in the root of its drive, ARJ takes the copy's directories below
  // the root for the path it stores, as DOS ARJ does, and no host directory
  // (nor the blanks of one) ends up in the archive.
  std::string archive = platform::FullDosName(fs, archive_directory + "u_backup.arj");
  std::string member = platform::FullDosName(fs, copy);
  std::string root = member.size() >= 2 && member[1] == ':' ? member.substr(0, 2) + "\\" : "";
  return {"arj ", "a " + archive + " " + member + " > NUL", root};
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
  BackUpFile(kUsers, settings, bbs, extension);
  BackUpFile(kUsersXi, settings, bbs, extension);
  ShowEndMarks();
  return true;
}

void UserBaseBackup::BackUpFile(const UserFile& file, const SettingsRecord& settings,
                                const BbsConfig& bbs, const std::string& extension) {
  const std::string& directory = bbs.MessageBaseDir;
  std::string source_name = directory + "\\" + std::string(file.source_name);
  auto opened = fs_.Open(source_name, platform::OpenAccess::kRead);
  if (!opened.ok()) return;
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
  CopyWithBar(source, *copy, file, copy_name);
  platform::CloseOrStop(*copy);
  platform::CloseOrStop(source);

  console_.GotoXY(kLineColumn, kBackupRow);
  console_.ClearToEndOfLine();
  console_.SetTextColour(kWhite);
  console_.WriteLine(std::string(kArrow) + std::string(file.packing_text) + extension);

  // The archiver's outcome is its own business: the copy goes either way.
  ArchiverCommand command = ArchiverCommandFor(settings, copy_name, fs_);
  runner_.RunCommand(command.program, command.arguments, swap_methods::kBackup, kAlwaysSwap,
                     false, command.start_directory);
  DeleteCopyOrStop(copy_name);
}

void UserBaseBackup::DeleteCopyOrStop(const std::string& copy_name) {
  DosError deleted = fs_.Delete(copy_name);
  if (deleted != DosError::kNone)
    platform::RunTimeError(platform::DosErrorNumber(deleted),
                           platform::ErrorPlace("deleting", copy_name));
  temporaries_.Forget(copy_name);
}

void UserBaseBackup::CopyWithBar(platform::File& source, platform::File& copy,
                                 const UserFile& file, const std::string& copy_name) {
  uint32_t size = static_cast<uint32_t>(platform::SizeOrStop(source));
  uint32_t copied = 0;
  BarProgress bar;
  std::array<uint8_t, kCopyBlock> buffer{};
  while (true) {
    auto read = source.Read(buffer);
    if (!read.ok())
      platform::RunTimeError(platform::kRuntimeReadError,
                             platform::ErrorPlace("reading", source.DosName()));
    size_t count = read.value;
    if (count == 0) return;
    // A write that fails outright is as short as one that runs out of room.
    auto written = copy.Write(std::span<const uint8_t>(buffer.data(), count));
    size_t written_count = written.ok() ? written.value : 0;
    copied += static_cast<uint32_t>(count);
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
  platform::EndProgram(1);
}

void UserBaseBackup::ShowEndMarks() {
  console_.SetTextColour(kWhite);
  console_.GotoXY(1, kBackupRow);
  console_.Write(kSteadyCheckMark);
  console_.GotoXY(kDoneColumn, kBackupRow);
  console_.ClearToEndOfLine();
  console_.SetTextColour(kWhite);
  console_.Write(kDone);
}

}  // namespace tk
