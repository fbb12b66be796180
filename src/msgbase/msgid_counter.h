#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace tk {

/// Seconds from 1970-01-01 00:00:00 to `moment` on the local calendar, in
/// 32-bit arithmetic; nullopt when the moment is not a valid date and time of
/// the years 1970 to 2038.
std::optional<uint32_t> SecondsSince1970(const platform::LocalDateTime& moment);

/// The run's MSGID counter: the first MSGID is the local time in seconds
/// since 1970, each further one the previous value + 1. While the clock
/// gives no valid moment the counter stays 0 and the next use reads the
/// clock again.
class MsgIdCounter {
 public:
  explicit MsgIdCounter(platform::Clock& clock) : clock_(clock) {}

  /// Advances the counter and returns its new value (0 for a bad clock).
  uint32_t Advance();
  uint32_t value() const { return value_; }

 private:
  platform::Clock& clock_;
  uint32_t value_ = 0;
};

}  // namespace tk
