#include "platform/host_clock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/signals.h"
#include "support/fake_time_library.h"

namespace tk::platform {
namespace {

TEST(BiosTicksTest, TicksCountFromLocalMidnightAtTheTimersRate) {
  struct Case {
    uint16_t hour, minute, second, hundredths;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0, 0, 1, 0, 18},                // 18.2 ticks a second, rounded down
      {1, 0, 0, 0, 65543},             // 3600 * 1193180 / 65536
      {4, 5, 6, 25, 267749},
      {23, 59, 59, 99, 1573039},  // one below the BIOS's day of 0x1800B0 ticks
  };
  for (const Case& c : cases) {
    LocalDateTime time;
    time.hour = c.hour;
    time.minute = c.minute;
    time.second = c.second;
    time.hundredths = c.hundredths;
    EXPECT_EQ(BiosTicksAt(time), c.ticks) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

// Runs the clock probe with libfaketime preloaded at the frozen time `time`
// and the time zone `tz`, and returns its numbers.
std::vector<unsigned> ProbeAt(const std::string& time, const std::string& tz) {
  // The probe is built beside this test.
  char self[PATH_MAX] = {};
  ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string probe(self, size > 0 ? static_cast<size_t>(size) : 0);
  probe = probe.substr(0, probe.rfind('/') + 1) + "clock_probe";
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::setenv("TZ", tz.c_str(), 1);
    ::setenv("LD_PRELOAD", tk::testing::FakeTimeLibrary().c_str(), 1);
    ::setenv("FAKETIME", time.c_str(), 1);
    ::setenv("FAKETIME_NO_CACHE", "1", 1);
    ::execl(probe.c_str(), "clock_probe", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << probe << " under faketime";
  std::vector<unsigned> numbers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) numbers.push_back(static_cast<unsigned>(std::stoul(text.substr(start, end - start))));
    start = end + 1;
  }
  return numbers;
}

// The zone's offset must not show: dates and times are the host's local
// time, which is what faketime's time stands for.
TEST(HostClockTest, ReadsTheLocalTimeThatFaketimeSets) {
  if (tk::testing::FakeTimeLibrary().empty()) GTEST_SKIP() << "faketime is not installed";
  for (const char* tz : {"UTC0", "XST-9", "YST+5"}) {
    EXPECT_EQ(ProbeAt("2026-02-03 04:05:06.25", tz),
              (std::vector<unsigned>{2026, 2, 3, 2, 4, 5, 6, 25, 267749}))
        << tz;
  }
  EXPECT_EQ(ProbeAt("2024-02-29 23:59:59.99", "UTC0"),
            (std::vector<unsigned>{2024, 2, 29, 4, 23, 59, 59, 99, 1573039}));
}

TEST(HostClockTest, DelayWaitsTheWholeTime) {
  HostClock clock;
  const auto start = std::chrono::steady_clock::now();
  clock.Delay(60);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(HostClockTest, SleepOneTickSleepsAboutOneTimerTick) {
  HostClock clock;
  const auto start = std::chrono::steady_clock::now();
  clock.SleepOneTick();
  const auto slept = std::chrono::steady_clock::now() - start;
  EXPECT_GE(slept, std::chrono::microseconds(54'900));
  EXPECT_LT(slept, std::chrono::seconds(1));
}

// A stop request ends a long delay early, so Ctrl-C during a tone or a
// pause is acted on at once.
[[noreturn]] void DelayUntilStopped() {
  InstallSignalHandlers();
  if (::fork() == 0) {
    ::usleep(100'000);
    ::kill(::getppid(), SIGTERM);
    ::_exit(0);
  }
  HostClock clock;
  const auto start = std::chrono::steady_clock::now();
  clock.Delay(20'000);
  const bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
  std::_Exit(early ? 0 : 1);
}

TEST(HostClockTest, AStopRequestEndsADelay) {
  EXPECT_EXIT(DelayUntilStopped(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tk::platform
