#pragma once

#include <ostream>
#include <string>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/host_settings.h"
#include "tools/tlkutil/tool_context.h"

namespace tk::tlkutil {

/// What `tlkutil doctor` looks at: the host services tallykeeper runs on,
/// as they are in the working directory and environment it is started in.
struct DoctorContext {
  platform::FileSystem& files;
  const platform::Environment& environment;
  platform::ChildLauncher& launcher;
  platform::Clock& clock;
  const platform::DriveMap& drives;
  /// The host settings tallykeeper would start from, and what is wrong with them.
  const platform::HostSettings& settings;
  std::ostream& out;
  std::ostream& err;
};

/// `tlkutil doctor`: checks, one line each marked ✓ or ✗ with the DOS name
/// and its host path, everything a night of tallykeeper started here would
/// need: the drive map, RA and CONFIG.RA with its three fields, config.tlk
/// readable and writable, the log, the user base and its side files with
/// their sizes, the template directory and every template the switched-on
/// checks would look for in every language the users have, the message
/// base and its lock (and whether another program holds it now), another
/// run's lock, the netmail directory, the backup directory, the archiver
/// found on PATH the way the run finds it, and a swap directory. It reads
/// through the same code as the run; the only thing it writes is an empty
/// probe file in a directory the run must create files in, deleted again
/// at once. With --json the same checks are one JSON document. Exit code 0
/// when no line is ✗ (the night would run without an early end, a skipped
/// notice or a missing backup), 1 otherwise, kExitUsage for bad usage.
int RunDoctorCommand(const Arguments& arguments, const DoctorContext& context);

}  // namespace tk::tlkutil
