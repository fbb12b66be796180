#pragma once

#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace tk::tlkutil {

/// The host services tlkutil runs on: the DOS file services over the drive
/// map of TALLYKEEPER_DRIVES and the clock. Unlike tallykeeper it has no DOS
/// screen, so nothing is drawn over its listings when it ends on a
/// terminal, and Ctrl-C ends it at once (its writes replace a file in one
/// step or make a new one).
class ToolHost {
 public:
  /// Reads TALLYKEEPER_DRIVES and places the process at its working
  /// directory. A malformed drive map, or a working directory the host
  /// cannot name, prints "tlkutil: TALLYKEEPER_DRIVES: <what is wrong>" (or
  /// "tlkutil: working directory: ...") to standard error and ends the
  /// program with exit code 64, as tallykeeper does.
  static std::unique_ptr<ToolHost> Start();

  virtual ~ToolHost() = default;
  virtual platform::FileSystem& files() = 0;
  virtual platform::Clock& clock() = 0;
};

}  // namespace tk::tlkutil
