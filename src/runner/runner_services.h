#pragma once

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tk {

/// The platform services the command runner works through.
struct RunnerServices {
  platform::FileSystem& fs;
  const platform::Environment& environment;
  platform::ChildLauncher& launcher;
};

}  // namespace tk
