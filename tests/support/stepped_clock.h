// A clock that takes the machine's real-clock path (it is not "simulated": the machine reads
// it only when its flag is up, and sleeps through sleep_until) but whose time is the test's:
// a sleep moves it straight to the sleep's end, so six idle minutes take no real time.
#pragma once
#include <cstdint>

#include "host/clock.h"

namespace test {

class SteppedClock final : public host::SimClock {
 public:
  using host::SimClock::SimClock;
  bool simulated() const override { return false; }
  void raise_flag_at(uint64_t at_ns, uint64_t now_ns) override {
    flag_at_ = at_ns;
    if (at_ns <= now_ns) own_flag_ = 1;
  }
  int sleep_until(pollfd*, size_t, uint64_t deadline_ns) override {
    ++sleeps_;
    advance_to(deadline_ns);
    if (now_ns() >= flag_at_) own_flag_ = 1;
    return 0;
  }
  // Times the machine went to sleep: its host wake-ups.
  uint64_t sleeps() const { return sleeps_; }

 private:
  uint64_t flag_at_ = 0;
  uint64_t sleeps_ = 0;
};

}  // namespace test
