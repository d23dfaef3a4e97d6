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

TEST(RealClock, TheTimerRaisesEveryFlagGivenToItUntilItIsTakenBack) {
  host::RealClock clock;
  volatile std::sig_atomic_t first = 0, second = 0;
  ASSERT_TRUE(clock.attach_flag(&first));
  ASSERT_TRUE(clock.attach_flag(&second));
  EXPECT_EQ(&clock.flag(), &second);
  auto spin_until = [&](volatile std::sig_atomic_t& f) {
    uint64_t start = clock.now_ns();
    while (!f && clock.now_ns() - start < 5'000'000'000ull) {
    }
  };
  first = 0;
  second = 0;
  spin_until(second);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  first = 0;
  second = 0;
  uint64_t now = clock.now_ns();
  clock.raise_flag_at(now, now);  // a moment that has come raises them at once
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);

  clock.detach_flag(&second);
  first = 0;
  second = 0;
  spin_until(first);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);  // no longer raised once taken back
  clock.detach_flag(&first);
}

TEST(RealClock, AFlagItHasNoRoomForIsRefused) {
  host::RealClock clock;
  volatile std::sig_atomic_t flags[64] = {};
  int taken = 0;
  while (taken < 64 && clock.attach_flag(&flags[taken])) ++taken;
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 64);  // refused, so a machine knows to serve at every interrupt point
  for (int i = 0; i < taken; ++i) clock.detach_flag(&flags[i]);
  EXPECT_TRUE(clock.attach_flag(&flags[0]));  // the room is there again
  clock.detach_flag(&flags[0]);
}

}  // namespace
