#pragma once

#include <cstdint>

namespace tk {

/// The counters of one run, zero at start; the pass and the rules add to
/// them, the summary reads them.
struct RunTally {
  int16_t checkedCount = 0;
  int16_t uploadRaisedCount = 0;
  int16_t messageRaisedCount = 0;
  int16_t callRaisedCount = 0;
  int16_t greetedCount = 0;
  int16_t downgradedCount = 0;
  int16_t birthdayCount = 0;
  int16_t deletedCount = 0;
};

/// Adds one to a counter with the 16-bit wrap of the stored counters.
inline void Count(int16_t& counter) { counter = static_cast<int16_t>(counter + 1); }

}  // namespace tk
