#pragma once

#include <cstdint>

namespace tk {

/// The counters of one run, zero at start; the pass and the rules add to
/// them, the summary reads them. They are never stored, so they are wide
/// enough for any user base rather than 16 bits that would wrap past 32,767.
struct RunTally {
  int32_t checkedCount = 0;
  int32_t uploadRaisedCount = 0;
  int32_t messageRaisedCount = 0;
  int32_t callRaisedCount = 0;
  int32_t greetedCount = 0;
  int32_t downgradedCount = 0;
  int32_t birthdayCount = 0;
  int32_t deletedCount = 0;
  /// Notices and netmails that a rule asked for but that could not be
  /// posted (no template, a template or directory that cannot be read, a
  /// message the base cannot store); each has its own "! " log line.
  int32_t notPostedCount = 0;
};

/// Adds one to a counter.
inline void Count(int32_t& counter) { ++counter; }

}  // namespace tk
