#include "backup/user_base_backup.h"

#include <array>
#include <cmath>
#include <span>

#include "log/early_end.h"
#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/diagnostics.h"
#include "platform/exit_codes.h"
#include "platform/full_dos_name.h"
#include "platform/process_exit.h"
#include "runner/run_status_text.h"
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

constexpr size_t kFingerprintSpan = 64 * 1024;

// What the archive looks like from outside: whether it is there, its size
// and a digest of its first and last 64 KiB. An archiver that adds or
// replaces an entry changes one of them (ZIP's directory is at the end,
// ARJ's main header with its time at the start), so a rerun of the same
// night that replaces a copy of the same size is still seen.
struct ArchiveLook {
  bool exists = false;
  uint64_t size = 0;
  uint64_t digest = 0;
  bool operator==(const ArchiveLook&) const = default;
};

ArchiveLook LookAt(platform::FileSystem& fs, const std::string& archive) {
  ArchiveLook look;
  auto opened = fs.Open(archive, platform::OpenAccess::kRead);
  if (!opened.ok()) return look;
  platform::File& file = *opened.value;
  look.exists = true;
  auto size = file.Size();
  if (size.ok()) {
    look.size = size.value;
    uint64_t digest = 14695981039346656037ull;  // FNV-1a
    std::array<uint8_t, 4096> block{};
    auto hash_span = [&](uint64_t start, uint64_t end) {
      if (file.Seek(start) != DosError::kNone) return;
      for (uint64_t at = start; at < end;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), end - at));
        auto read = file.Read(std::span<uint8_t>(block.data(), want));
        if (!read.ok() || read.value == 0) return;
        for (size_t i = 0; i < read.value; ++i) digest = (digest ^ block[i]) * 1099511628211ull;
        at += read.value;
      }
    };
    uint64_t head_end = std::min<uint64_t>(look.size, kFingerprintSpan);
    hash_span(0, head_end);
    hash_span(std::max<uint64_t>(head_end, look.size - std::min(look.size, kFingerprintSpan)),
              look.size);
    look.digest = digest;
  }
  file.Close();
  return look;
}

std::string OnHost(platform::FileSystem& fs, const std::string& dos_name) {
  auto host = fs.HostPath(dos_name);
  return host.ok() && host.value != dos_name ? dos_name + " -> " + host.value : dos_name;
}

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
    return {"pkzip ", archive_directory + "u_backup.zip " + copy + " > NUL", {},
            archive_directory + "u_backup.zip"};
  // Started in the root of its drive, ARJ takes the copy's directories below
  // the root for the path it stores, as DOS ARJ does, and no host directory
  // (nor the blanks of one) ends up in the archive.
  std::string archive = platform::FullDosName(fs, archive_directory + "u_backup.arj");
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
  std::string failure = BackUpFile(kUsers, settings, bbs, extension);
  // After a failure the second copy would fail the same way; one report.
  if (failure.empty()) failure = BackUpFile(kUsersXi, settings, bbs, extension);
  ShowEndMarks(failure.empty());
  if (failure.empty()) return true;
  log_.WriteEvent(kFailureMarker, std::string(log_lines::kBackupNotMade) + failure, true);
  platform::Diagnose("backup not made: " + failure);
  return false;
}

std::string UserBaseBackup::BackUpFile(const UserFile& file, const SettingsRecord& settings,
                                       const BbsConfig& bbs, const std::string& extension) {
  const std::string& directory = bbs.MessageBaseDir;
  std::string source_name = directory + "\\" + std::string(file.source_name);
  auto opened = fs_.Open(source_name, platform::OpenAccess::kRead);
  if (!opened.ok()) {
    // A user file that is not there has nothing to back up; one that is
    // there but cannot be read leaves the backup without it.
    if (opened.error == DosError::kFileNotFound || opened.error == DosError::kPathNotFound)
      return {};
    return OnHost(fs_, source_name) + " cannot be opened (" +
           platform::DosErrorReport(opened.error) + ")";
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
  CopyWithBar(source, *copy, file, copy_name);
  platform::CloseOrStop(*copy);
  platform::CloseOrStop(source);

  console_.GotoXY(kLineColumn, kBackupRow);
  console_.ClearToEndOfLine();
  console_.SetTextColour(kWhite);
  console_.WriteLine(std::string(kArrow) + std::string(file.packing_text) + extension);

  // The archiver's word is not taken alone: the archive must show it.
  ArchiverCommand command = ArchiverCommandFor(settings, copy_name, fs_);
  const std::string call = "'" + CommandText(command.program, command.arguments) + "'";
  // The archiver is handed host paths. An archive without one (its
  // directory is not there) would reach it as a DOS name, which it takes
  // for a file name of its own working directory.
  if (auto host = fs_.HostPath(command.archive); !host.ok()) {
    DeleteCopyOrStop(copy_name);
    return call + ": no archive can be made there: " +
           platform::DescribeOnHost(fs_, command.archive, host.error);
  }
  const ArchiveLook before = LookAt(fs_, command.archive);
  RunStatus status = runner_.RunCommand(command.program, command.arguments, swap_methods::kBackup,
                                        kAlwaysSwap, false, command.start_directory,
                                        {command.archive});
  DeleteCopyOrStop(copy_name);
  if (std::optional<std::string> failed = RunStatusFailure(status)) return call + ": " + *failed;
  if (check_ == ArchiveCheck::kTrustExitCode) return {};
  const ArchiveLook after = LookAt(fs_, command.archive);
  if (!after.exists)
    return call + " exited with 0 but made no archive " + OnHost(fs_, command.archive);
  if (after == before)
    return call + " exited with 0 but left the archive " + OnHost(fs_, command.archive) +
           " as it was";
  return {};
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
  auto free = fs_.FreeSpace(copy_name.substr(0, copy_name.rfind('\\') + 1));
  std::string free_text =
      free.ok() ? std::to_string(free.value) + " bytes free there" : "free space unknown";
  const std::string failure =
      "the copy " + OnHost(fs_, copy_name) + " could not be written whole (" + free_text + ")";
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
