// The real clock's flag: raised while the process runs, and never fatal once the clock is
// gone (a signal of its timer still on its way must not end the door with SIGPROF).
#include "host/clock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>

namespace {

TEST(RealClock, ItsFlagRisesWhileTheProcessRunsAndALateTimerSignalIsHarmless) {
  {
    host::RealClock clock;
    clock.flag() = 0;
    // Spin on the CPU until the timer of the process's CPU time raises the flag.
    uint64_t start = clock.now_ns();
    while (!clock.flag() && clock.now_ns() - start < 5'000'000'000ull) {
    }
    EXPECT_TRUE(clock.flag());
    clock.flag() = 0;
    uint64_t now = clock.now_ns();
    clock.raise_flag_at(now, now);
    EXPECT_TRUE(clock.flag());  // a moment that has come raises it at once
  }
  raise(SIGPROF);  // as a signal of the stopped timer delivered late
  SUCCEED();       // reached only if the process is still alive
}

TEST(RealClock, TheTimerRaisesTheFlagAMachineGaveItUntilItIsTakenBack) {
  host::RealClock clock;
  volatile std::sig_atomic_t given = 0;
  clock.use_flag(&given);
  EXPECT_EQ(&clock.flag(), &given);
  given = 0;
  uint64_t start = clock.now_ns();
  while (!given && clock.now_ns() - start < 5'000'000'000ull) {
  }
  EXPECT_TRUE(given);
  given = 0;
  uint64_t now = clock.now_ns();
  clock.raise_flag_at(now, now);
  EXPECT_TRUE(given);
  clock.use_flag(nullptr);
  given = 0;
  clock.flag() = 0;
  start = clock.now_ns();
  while (!clock.flag() && clock.now_ns() - start < 5'000'000'000ull) {
  }
  EXPECT_TRUE(clock.flag());
  EXPECT_FALSE(given);  // no longer raised once taken back
}

}  // namespace
