#include "config/settings_file.h"

#include <array>

#include "config/bbs_config.h"
#include "log/log_lines.h"
#include "platform/checked_io.h"
#include "platform/exit_codes.h"
#include "platform/process_exit.h"

namespace tk {

namespace {

constexpr std::string_view kSettingsMissing = "Could not find configuration file!!";
constexpr std::string_view kSettingsMalformed =
    "Please run SETUP.EXE, incorrect configuration file!";
constexpr int kMissingToneHertz = 220;
constexpr int kMissingToneMilliseconds = 200;

enum class RecordRead { kWhole, kShort, kFailed };

// Reads one whole record, looping over partial reads; only the end of the
// file makes a read short.
RecordRead ReadRecord(platform::File& file, std::span<uint8_t> record,
                      platform::DosError* error) {
  size_t filled = 0;
  while (filled < record.size()) {
    auto read = file.Read(record.subspan(filled));
    if (!read.ok()) {
      *error = read.error;
      return RecordRead::kFailed;
    }
    if (read.value == 0) return RecordRead::kShort;
    filled += read.value;
  }
  return RecordRead::kWhole;
}

struct LastRecord {
  RecordRead outcome = RecordRead::kWhole;
  SettingsRecord settings;
  platform::DosError error = platform::DosError::kNone;  ///< of a failed read
  uint64_t size = 0;
};

// The last complete record of the file; kShort when the file's length is not
// a whole number of records.
LastRecord ReadLastRecord(platform::File& file) {
  LastRecord last;
  std::array<uint8_t, SettingsRecord::kSize> record{};
  auto size = file.Size();
  if (!size.ok()) {
    last.outcome = RecordRead::kFailed;
    last.error = size.error;
    return last;
  }
  last.size = size.value;
  for (uint64_t position = 0; position < size.value; position += record.size()) {
    last.outcome = ReadRecord(file, record, &last.error);
    if (last.outcome != RecordRead::kWhole) return last;
    last.settings = DecodeSettingsRecord(record);
  }
  return last;
}

std::string WhereOnHost(platform::FileSystem& fs) {
  return platform::NameOnHost(fs, kSettingsFileName);
}

// The failure of a config.tlk that cannot be opened for reading and writing:
// only a file that is not there is missing; one that is there but refuses
// writing or reading says so.
EarlyEnd OpenFailure(platform::FileSystem& fs, platform::DosError error) {
  EarlyEnd end;
  end.exit_code = platform::kExitConfiguration;
  platform::HostView view = fs.ExplainOnHost(kSettingsFileName, error);
  std::string where = platform::DescribeOnHost(fs, kSettingsFileName, error);
  if (platform::IsNotFound(error)) {
    end.log_text =
        std::string(log_lines::kPrefix) + std::string(kSettingsMissing) + " (" + where + ")";
    end.diagnostic = "config.tlk not found in the working directory: " + where;
    return end;
  }
  std::string directory = view.host_path;
  if (size_t slash = directory.rfind('/'); slash != std::string::npos)
    directory = slash == 0 ? "/" : directory.substr(0, slash);
  // A name the host cannot give one path (two files answer to it) has none
  // to cut the directory from.
  if (directory.empty()) directory = "the working directory";
  bool readable = fs.Open(kSettingsFileName, platform::OpenAccess::kRead).ok();
  std::string what = readable ? "cannot be written" : "cannot be opened";
  end.log_text = std::string(log_lines::kPrefix) + "config.tlk " + what + " (" + where + ")";
  end.diagnostic = "config.tlk in " + directory + " " + what + " (" + view.reason + ")";
  return end;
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
                                           const ClockSnapshot& today, EarlyEnd* failure) {
  // Read-write on purpose: the file is rewritten at the end of the run, and a
  // read-only one must stop the run before anything is done.
  auto opened = fs.Open(kSettingsFileName, platform::OpenAccess::kReadWrite);
  if (!opened.ok()) {
    console.WriteLine(kSettingsMissing);
    console.Tone(kMissingToneHertz, kMissingToneMilliseconds);
    if (failure != nullptr) *failure = OpenFailure(fs, opened.error);
    return std::nullopt;
  }
  platform::File& file = *opened.value;
  LastRecord last = ReadLastRecord(file);
  if (last.outcome != RecordRead::kWhole) {
    file.Close();
    EarlyEnd end;
    end.exit_code = platform::kExitConfiguration;
    if (last.outcome == RecordRead::kShort) {
      console.WriteLine(kSettingsMalformed);
      std::string why = std::to_string(last.size) + " bytes, not a whole number of " +
                        std::to_string(SettingsRecord::kSize) + "-byte records";
      end.log_text = std::string(log_lines::kPrefix) + std::string(kSettingsMalformed) + " (" +
                     WhereOnHost(fs) + ": " + why + ")";
      end.diagnostic = "config.tlk is malformed: " + WhereOnHost(fs) + ": " + why;
    } else {
      end.log_text = std::string(log_lines::kPrefix) + "config.tlk cannot be read (" +
                     WhereOnHost(fs) + ": " + platform::DosErrorReport(last.error) + ")";
      end.diagnostic = "config.tlk cannot be read: " + WhereOnHost(fs) + ": " +
                       platform::DosErrorReport(last.error);
    }
    if (failure != nullptr) *failure = std::move(end);
    return std::nullopt;
  }
  platform::CloseOrStop(file);
  SettingsRecord settings = last.settings;
  ApplyLastRunDefaults(settings, today);
  RemoveLogPathWildcard(settings.log_path);
  return settings;
}

std::optional<SettingsRecord> PeekSettings(platform::FileSystem& fs) {
  auto opened = fs.Open(kSettingsFileName, platform::OpenAccess::kRead);
  if (!opened.ok()) return std::nullopt;
  LastRecord last = ReadLastRecord(*opened.value);
  opened.value->Close();
  if (last.outcome != RecordRead::kWhole) return std::nullopt;
  RemoveLogPathWildcard(last.settings.log_path);
  return last.settings;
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
