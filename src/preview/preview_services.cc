#include "preview/preview_services.h"

#include <cmath>

namespace tk::preview {

using namespace platform;

uint32_t NoWaitClock::BiosTicks() {
  // The count restarts at midnight; running ahead past it looks the same.
  constexpr uint64_t kTicksPerDay = 0x1800B0;
  return static_cast<uint32_t>((below_.BiosTicks() + static_cast<uint64_t>(skipped_ticks_)) %
                               kTicksPerDay);
}

void NoWaitClock::Delay(uint32_t milliseconds) {
  skipped_ticks_ += milliseconds * kTicksPerSecond / 1000.0;
}

uint64_t NoWaitClock::skipped_milliseconds() const {
  return static_cast<uint64_t>(std::llround(skipped_ticks_ * 1000.0 / kTicksPerSecond));
}

ChildOutcome RecordingChildLauncher::Run(const ChildRequest& request) {
  requests_.push_back(request);
  Noted(request);
  return ChildOutcome{ChildOutcome::Kind::kExited, 0, DosError::kNone};
}

}  // namespace tk::preview
