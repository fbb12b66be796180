#pragma once

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/temporary_files.h"

namespace tk {

/// The platform services the command runner works through.
struct RunnerServices {
  platform::FileSystem& fs;
  const platform::Environment& environment;
  platform::ChildLauncher& launcher;
  /// Where a swap file is noted before it is made; nullptr notes nothing.
  platform::TemporaryFiles* temporaries = nullptr;
};

}  // namespace tk
