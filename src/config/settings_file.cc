#include "config/settings_file.h"

#include <array>

#include "config/bbs_config.h"
#include "platform/checked_io.h"
#include "platform/process_exit.h"

namespace tk {

namespace {

constexpr std::string_view kSettingsMissing = "Could not find configuration file!!";
constexpr std::string_view kSettingsMalformed =
    "Please run SETUP.EXE, incorrect configuration file!";
constexpr int kMissingToneHertz = 220;
constexpr int kMissingToneMilliseconds = 200;

enum class RecordRead { kWhole, kShort };

// Reads one whole record, looping over partial reads; only the end of the
// file makes a read short. A read error stops the program.
RecordRead ReadRecord(platform::File& file, std::span<uint8_t> record) {
  size_t filled = 0;
  while (filled < record.size()) {
    auto read = file.Read(record.subspan(filled));
    if (!read.ok())
      platform::RunTimeError(platform::kRuntimeReadError,
                             platform::ErrorPlace("reading", file.DosName()));
    if (read.value == 0) return RecordRead::kShort;
    filled += read.value;
  }
  return RecordRead::kWhole;
}

// The last complete record of the file, or nullopt when the file's length is
// not a whole number of records.
std::optional<SettingsRecord> ReadLastRecord(platform::File& file) {
  SettingsRecord settings;
  std::array<uint8_t, SettingsRecord::kSize> record{};
  uint64_t size = platform::SizeOrStop(file);
  for (uint64_t position = 0; position < size; position += record.size()) {
    if (ReadRecord(file, record) == RecordRead::kShort) return std::nullopt;
    settings = DecodeSettingsRecord(record);
  }
  return settings;
}

void WriteAllOrRemove(platform::FileSystem& fs, platform::File& file,
                      std::span<const uint8_t> bytes) {
  auto written = file.Write(bytes);
  if (written.ok() && written.value == bytes.size()) return;
  std::string name = file.DosName();
  file.Close();
  fs.Delete(name);
  platform::RunTimeError(platform::kRuntimeWriteError, platform::ErrorPlace("writing", name));
}

void RewriteInPlace(platform::FileSystem& fs, std::span<const uint8_t> bytes) {
  std::unique_ptr<platform::File> file = platform::CreateOrStop(fs, kSettingsFileName);
  auto written = file->Write(bytes);
  if (!written.ok() || written.value != bytes.size())
    platform::RunTimeError(platform::kRuntimeWriteError,
                           platform::ErrorPlace("writing", file->DosName()));
  platform::CloseOrStop(*file);
}

}  // namespace

void ApplyLastRunDefaults(SettingsRecord& settings, const ClockSnapshot& today) {
  if (settings.last_run_month == 0) settings.last_run_month = today.Month;
  if (settings.last_run_year == 0) settings.last_run_year = today.Year;
  if (settings.last_run_day != 0) return;
  int day = today.Day - 1;
  if (day >= 1) {
    settings.last_run_day = static_cast<uint16_t>(day);
    return;
  }
  // Day 0 of a month is the last day of the month before.
  int month = settings.last_run_month - 1;
  int year = settings.last_run_year;
  if (month < 1) {
    month = 12;
    --year;
  }
  settings.last_run_year = static_cast<uint16_t>(year);
  settings.last_run_month = static_cast<uint16_t>(month);
  settings.last_run_day = static_cast<uint16_t>(DaysInMonth(year, month));
}

void RemoveLogPathWildcard(std::string& path) {
  size_t star = path.find('*');
  if (star != std::string::npos) path.erase(star, 2);
}

std::optional<SettingsRecord> LoadSettings(platform::FileSystem& fs, platform::Console& console,
                                           const ClockSnapshot& today) {
  // Read-write on purpose: the file is rewritten at the end of the run, and a
  // read-only one must stop the run before anything is done.
  auto opened = fs.Open(kSettingsFileName, platform::OpenAccess::kReadWrite);
  if (!opened.ok()) {
    console.WriteLine(kSettingsMissing);
    console.Tone(kMissingToneHertz, kMissingToneMilliseconds);
    return std::nullopt;
  }
  platform::File& file = *opened.value;
  std::optional<SettingsRecord> settings = ReadLastRecord(file);
  if (!settings) {
    file.Close();
    console.WriteLine(kSettingsMalformed);
    return std::nullopt;
  }
  platform::CloseOrStop(file);
  ApplyLastRunDefaults(*settings, today);
  RemoveLogPathWildcard(settings->log_path);
  return settings;
}

platform::DosError SaveSettings(platform::FileSystem& fs, RunClock& clock,
                                SettingsRecord& settings) {
  clock.TakeClockSnapshot();
  const ClockSnapshot& today = clock.snapshot();
  settings.last_run_month = today.Month;
  settings.last_run_day = today.Day;
  settings.last_run_year = today.Year;
  return WriteSettingsFile(fs, settings);
}

platform::DosError WriteSettingsFile(platform::FileSystem& fs, const SettingsRecord& settings) {
  std::array<uint8_t, SettingsRecord::kSize> bytes = EncodeSettingsRecord(settings);

  // A directory this program may not write to, holding a config.tlk it may,
  // or a config.tlk that links to another file system, still gets the file
  // rewritten in place, as it always was.
  auto temporary = fs.Create(kSettingsTempName);
  if (!temporary.ok() && temporary.error == platform::DosError::kAccessDenied) {
    RewriteInPlace(fs, bytes);
    return platform::DosError::kNone;
  }
  if (!temporary.ok())
    platform::RunTimeError(platform::DosErrorNumber(temporary.error),
                           platform::ErrorPlace("creating", kSettingsTempName));
  WriteAllOrRemove(fs, *temporary.value, bytes);
  if (platform::DosError closed = temporary.value->Close(); closed != platform::DosError::kNone) {
    fs.Delete(kSettingsTempName);
    platform::RunTimeError(platform::DosErrorNumber(closed),
                           platform::ErrorPlace("closing", kSettingsTempName));
  }
  platform::DosError replaced = fs.Replace(kSettingsTempName, kSettingsFileName);
  if (replaced == platform::DosError::kNone) return fs.SyncDirectory(kSettingsFileName);
  fs.Delete(kSettingsTempName);
  if (replaced == platform::DosError::kNotSameDevice) {
    RewriteInPlace(fs, bytes);
    return platform::DosError::kNone;
  }
  platform::RunTimeError(platform::DosErrorNumber(replaced),
                         platform::ErrorPlace("replacing", kSettingsFileName));
}

}  // namespace tk
