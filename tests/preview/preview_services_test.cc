#include "preview/preview_services.h"

#include <gtest/gtest.h>

#include "support/fake_child_launcher.h"
#include "support/fake_clock.h"

namespace tk::preview {
namespace {

using namespace platform;

// A wait loop like the message base's: it sleeps a tick after each try
// and ends after the ticks of 15 seconds, however slowly the clock below
// moves.
TEST(NoWaitClockTest, AWaitEndsAtOnceAndTheDateStaysTheClocksBelow) {
  testing::FakeClock below;
  below.ticks_per_call = 0;  // the host clock stands still for this loop
  NoWaitClock clock(below);
  const uint32_t start = clock.BiosTicks();
  int tries = 0;
  while (clock.BiosTicks() < start + 273) {
    ASSERT_LT(++tries, 1000);
    clock.SleepOneTick();
  }
  EXPECT_EQ(tries, 273);
  EXPECT_EQ(below.tick_sleeps, 0);
  EXPECT_NEAR(static_cast<double>(clock.skipped_milliseconds()), 273 * 1000 / kTicksPerSecond, 1);

  const uint32_t before = clock.BiosTicks();
  clock.Delay(15000);
  EXPECT_NEAR(clock.BiosTicks() - before, 15 * kTicksPerSecond, 1);
  EXPECT_TRUE(below.delays.empty());
  below.Set(2024, 3, 15, 23, 59, 58);
  EXPECT_EQ(clock.Now().day, 15);
  EXPECT_EQ(clock.Now().second, 58);
}

TEST(RecordingChildLauncherTest, KeepsTheRequestsAndStartsNothing) {
  testing::FakeChildLauncher below;
  below.AddExecutable("/usr/bin/zip");
  RecordingChildLauncher launcher(below);
  EXPECT_EQ(launcher.FindExecutable("/usr/bin", "zip"), "/usr/bin/zip");
  EXPECT_EQ(launcher.FindExecutable("/usr/bin", "pkzip"), std::nullopt);
  ChildRequest request;
  request.program = "/usr/bin/zip";
  request.arguments = {"zip", "C:/BACKUP/u_backup.zip", "/bbs/USERS.sat"};
  request.output.dos_name = "NUL";
  const ChildOutcome outcome = launcher.Run(request);
  EXPECT_EQ(outcome.kind, ChildOutcome::Kind::kExited);
  EXPECT_EQ(outcome.code, 0);
  ASSERT_EQ(launcher.requests().size(), 1u);
  EXPECT_EQ(launcher.requests()[0].arguments, request.arguments);
  EXPECT_TRUE(below.requests.empty());
}

}  // namespace
}  // namespace tk::preview
