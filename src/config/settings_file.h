#pragma once

#include <optional>

#include "config/settings_record.h"
#include "log/clock_snapshot.h"
#include "log/early_end.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace tk {

/// The settings file's name; always in the current directory.
inline constexpr std::string_view kSettingsFileName = "config.tlk";
/// Written first and then put in the place of config.tlk, so a full disk or
/// a crash while saving never leaves the sysop with a cut or empty settings
/// file; also in the current directory.
inline constexpr std::string_view kSettingsTempName = "config.tl$";

/// Loads config.tlk from the current directory. The file is opened for
/// reading and writing, so a file this run could not rewrite at its end
/// ends the run now, with the screen text of a missing one. The last
/// complete record counts; an empty file gives a record of zeros.
/// A last-run field that is 0 takes today's value from `today` (the day:
/// yesterday's day of the month, by the calendar); this default is never
/// stored. The first "*" of the log path and the character after it are
/// removed from the record, so SaveSettings stores the edited path.
/// Missing file: writes "Could not find configuration file!!" and a line
/// end, sounds 220 Hz for 200 ms, returns nullopt. A length that is not a
/// whole number of records: writes "Please run SETUP.EXE, incorrect
/// configuration file!" and a line end, returns nullopt. A read that fails
/// returns nullopt without a screen text. In each case `failure` receives
/// the configuration exit code, the log line and the standard-error line:
/// only a file that is not there is "not found"; one that is there says
/// whether it cannot be written or cannot be opened at all, and why, in
/// the host's terms. A failure to close stops the program with the
/// run-time error report.
std::optional<SettingsRecord> LoadSettings(platform::FileSystem& fs, platform::Console& console,
                                           const ClockSnapshot& today,
                                           EarlyEnd* failure = nullptr);

/// The last whole record of config.tlk read for reading only, with the
/// log-path edit, to find the log of a run that ends before its settings
/// are loaded; nullopt when it cannot be read whole. Shows and stops
/// nothing.
std::optional<SettingsRecord> PeekSettings(platform::FileSystem& fs);

/// Rewrites config.tlk as the one record `settings`, with the date of a fresh
/// snapshot as the last-run date (also set in `settings`). The old file stays
/// whole until the new one is completely written (config.tl$ beside it, then
/// one replace); only when the directory refuses config.tl$ (access denied)
/// or config.tlk leads to another file system is it rewritten in place. Failures stop the program with the
/// run-time error report, config.tlk as it was, except that of the
/// directory's sync after the replace: the new file is in place then, and
/// the error is returned for a warning (kNone when durable).
platform::DosError SaveSettings(platform::FileSystem& fs, RunClock& clock,
                                SettingsRecord& settings);

/// Stores `settings` as config.tlk as SaveSettings does, last-run date as
/// given; the same results.
platform::DosError WriteSettingsFile(platform::FileSystem& fs, const SettingsRecord& settings);

/// Fills the last-run fields that are 0 from `today`, each on its own; a
/// defaulted day that would be 0 (on the 1st) becomes the last day of the
/// month before, in the year before for January.
void ApplyLastRunDefaults(SettingsRecord& settings, const ClockSnapshot& today);

/// Removes the first "*" of `path` and the character after it, if any.
void RemoveLogPathWildcard(std::string& path);

}  // namespace tk
