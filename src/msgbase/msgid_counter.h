#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/night_files.h"
#include "log/activity_log.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace tk {

/// Seconds from 1970-01-01 00:00:00 to `moment` on the local calendar, in
/// 32-bit arithmetic; nullopt when the moment is not a valid date and time of
/// the years 1970 to 2038.
std::optional<uint32_t> SecondsSince1970(const platform::LocalDateTime& moment);

/// The file beside USERS.BBS (behind the user-base directory) that keeps the
/// last MSGID serial this program gave, so that no later run gives it again.
inline constexpr std::string_view kMsgIdStateName = night_files::kMsgIdStateLeaf;

/// The MSGID counter: the first MSGID is the local time in seconds since
/// 1970, each further one of the run the previous value + 1. While the
/// clock gives no valid moment the counter stays 0 and the next use reads
/// the clock again.
///
/// With a state file the serial never repeats across runs either: each
/// serial is at least one above the last one the file holds, and it is in
/// the file, synced, before it is handed out (so a run killed after a
/// message was written never left its serial out of the file). The run lock
/// keeps a second run from counting at the same time; a clock that went back
/// cannot lower the serial. A damaged file is not believed: the serial then
/// comes from the clock alone and the file is written anew, with a "! " log
/// line.
class MsgIdCounter {
 public:
  explicit MsgIdCounter(platform::Clock& clock) : clock_(clock) {}
  /// Counts through the state file `state_name`; `log` gets the line for a
  /// damaged one.
  MsgIdCounter(platform::Clock& clock, platform::FileSystem& fs, std::string state_name,
               ActivityLog& log)
      : clock_(clock), state_{{&fs, std::move(state_name), &log}} {}

  /// Advances the counter and returns its new value (0 for a bad clock and
  /// no serial in the state file). A state file that cannot be opened,
  /// created, read, written or synced stops the program with the run-time
  /// error report: no message may go out with a serial that is not kept.
  uint32_t Advance();
  uint32_t value() const { return value_; }

 private:
  struct State {
    platform::FileSystem* fs;
    std::string name;
    ActivityLog* log;
  };
  /// Reads the state file, writes `candidate` or one above the stored
  /// serial into it and returns what was written.
  uint32_t KeepInState(uint32_t candidate);

  platform::Clock& clock_;
  std::optional<State> state_;
  uint32_t value_ = 0;
  bool damage_reported_ = false;
};

}  // namespace tk
