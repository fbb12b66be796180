#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/clock.h"

namespace tk::preview {

/// A clock for a run that must not wait: the date and time are the clock
/// below's, and a delay or a tick's sleep returns at once and moves the tick
/// count on by its length. A wait for something that nothing here can bring
/// about (a lock another node holds) therefore ends at once, the way a real
/// wait that nothing ended would have ended.
class NoWaitClock : public platform::Clock {
 public:
  explicit NoWaitClock(platform::Clock& below) : below_(below) {}

  platform::LocalDateTime Now() override { return below_.Now(); }
  uint32_t BiosTicks() override;
  void Delay(uint32_t milliseconds) override;
  void SleepOneTick() override { skipped_ticks_ += 1; }

  /// Milliseconds of waiting skipped.
  uint64_t skipped_milliseconds() const;

 private:
  platform::Clock& below_;
  double skipped_ticks_ = 0;
};

/// A child launcher that starts nothing: each request is kept and answered
/// as a child that ran and exited with 0. Programs are still looked up on
/// the host, so a run that would not find its program does not find it here
/// either.
class RecordingChildLauncher : public platform::ChildLauncher {
 public:
  explicit RecordingChildLauncher(platform::ChildLauncher& below) : below_(below) {}

  platform::ChildOutcome Run(const platform::ChildRequest& request) override;
  std::optional<std::string> FindExecutable(std::string_view host_directory,
                                            std::string_view name) override {
    return below_.FindExecutable(host_directory, name);
  }
  std::optional<std::string> FindInstalledHelper(std::string_view name) override {
    return below_.FindInstalledHelper(name);
  }

  const std::vector<platform::ChildRequest>& requests() const { return requests_; }

 protected:
  /// Called for each request before it is answered, for decorators that
  /// look at the files it names while they exist.
  virtual void Noted(const platform::ChildRequest&) {}

 private:
  platform::ChildLauncher& below_;
  std::vector<platform::ChildRequest> requests_;
};

}  // namespace tk::preview
