#pragma once

#include <string>
#include <vector>

#include "config/bbs_config.h"
#include "config/settings_record.h"
#include "log/activity_log.h"
#include "log/early_end.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace tk {

/// A DOS name of the night that stands for more than one host file.
struct TwinName {
  std::string dos_name;
  /// The name, its drive and every host file it matches
  /// (`DescribeOnHost` of `kAmbiguousName`).
  std::string on_host;
};

/// The names of the night's files and directories that match more than one
/// host file (names that differ only in letter case, as Linux editors and
/// tossers make them beside the BBS's own): the user base and its side
/// files, the pass's temporaries, the run lock, journal and commit record,
/// the log, the five message base files and the unlock request, every
/// template of the notices switched on (in every language the directory
/// holds), the netmail directory and its temporary file, and what the
/// backup reads and writes. Only looks; in the order of that list.
std::vector<TwinName> FindTwinNames(platform::FileSystem& fs, const BbsSetup& setup,
                                    const SettingsRecord& settings);

/// The end of a run that found twins before it changed anything: a line on
/// the screen, a "! " log line and a standard-error line for each, and
/// `kExitConfiguration`.
EarlyEnd RefuseTwinNames(const std::vector<TwinName>& twins, ActivityLog& log,
                         platform::Console& console);

}  // namespace tk
