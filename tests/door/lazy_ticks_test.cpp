// The host sleeps while the door waits for a key and delivers the ticks that passed when it
// wakes. An idle call on the real-clock path (with a clock the test steps) must see its
// bells, its time-out, its carrier loss and its time limit at the same moments as on the
// simulated clock, which serves every tick on time, and with every count the same.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/input.h"
#include "console/takeover.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/timekeeping.h"
#include "host/scripted_line.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "support/scenario.h"
#include "support/stepped_clock.h"

namespace {

// The caller's line, noting when each bell reaches the caller.
class BellLine final : public host::ScriptedLine {
 public:
  explicit BellLine(const host::Clock& clock) : clock_(clock) {}
  using ScriptedLine::write;
  size_t write(std::span<const uint8_t> bytes) override {
    for (uint8_t b : bytes)
      if (b == '\a') bells.push_back(clock_.now_ns());
    return ScriptedLine::write(bytes);
  }
  std::vector<uint64_t> bells;

 private:
  const host::Clock& clock_;
};

struct Outcome {
  std::vector<uint64_t> bells;
  uint64_t ended_ns = 0;
  int16_t idle_timed_out = 0, carrier_lost = 0, time_expired = 0;
  TimerState timer;
  uint64_t ticks = 0;
  uint32_t bios_ticks = 0;
  int local_bells = 0;
};

struct Case {
  const char* name;
  int16_t minutes_left;
  std::function<void(host::ScriptedLine&)> script;
  uint64_t end_tolerance_ns;  // the time limit is seen by the loop, not by a tick
  // How the call ends: bells the caller hears and the reason flags.
  size_t bells;
  int16_t idle_timed_out, carrier_lost, time_expired;
};

// A remote caller who types nothing at a prompt, until the call ends.
Outcome idle_call(host::Clock& clock, const Case& c) {
  pc::Machine m{clock};
  pc::set_machine(&m);
  test::reset_globals();
  BellLine line(clock);
  if (c.script) c.script(line);
  Outcome out;
  {
    pc::Uart uart(m, 0x3F8, 4, line, pc::UartModel::Uart16550A);
    door.com_port = 1;
    door.ansi_mode = 1;
    door.minutes_left = c.minutes_left;
    read_clock(door.now_time, door.today_date);
    hardware_setup(1);
    char answer[32];
    door_input_line(answer, 20);
    out.ended_ns = clock.now_ns();
    out.idle_timed_out = door.idle_timed_out;
    out.carrier_lost = door.carrier_lost;
    out.time_expired = door.time_expired;
    out.timer = timer_state;
    out.ticks = m.ticks_delivered();
    out.bios_ticks = m.bios_ticks();
    out.local_bells = m.video().bells();
    hardware_restore();
  }
  out.bells = line.bells;
  test::reset_globals();
  pc::set_machine(nullptr);
  return out;
}

const host::WallTime START{1991, 1, 5, 12, 0, 30, 0};

TEST(LazyTicks, AnIdleCallEndsAtTheSameMomentsAsWithEveryTickOnTime) {
  const Case cases[] = {
      {"six idle minutes", 60, nullptr, 0, 3, 1, 0, 0},
      {"carrier gone after 70 s", 60,
       [](host::ScriptedLine& l) {
         l.when_do(
             "", [&l] { l.set_dcd(false); }, 70'000);
       },
       0, 0, 0, 1, 0},
      {"carrier back before the tenth miss", 60,
       [](host::ScriptedLine& l) {
         l.when_do(
             "", [&l] { l.set_dcd(false); }, 70'000);
         l.when_do(
             "", [&l] { l.set_dcd(true); }, 3'000);
       },
       0, 3, 1, 0, 0},
      {"two minutes left", 2, nullptr, pc::Machine::TICK_NS, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    host::SimClock sim(START);
    test::SteppedClock stepped(START);
    Outcome on_time = idle_call(sim, c);
    Outcome lazy = idle_call(stepped, c);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(on_time.bells.size(), c.bells);
    EXPECT_EQ(on_time.idle_timed_out, c.idle_timed_out);
    EXPECT_EQ(on_time.carrier_lost, c.carrier_lost);
    EXPECT_EQ(on_time.time_expired, c.time_expired);
    EXPECT_EQ(lazy.bells, on_time.bells);
    EXPECT_LE(lazy.ended_ns, on_time.ended_ns + c.end_tolerance_ns);
    EXPECT_GE(lazy.ended_ns + c.end_tolerance_ns, on_time.ended_ns);
    EXPECT_EQ(lazy.idle_timed_out, on_time.idle_timed_out);
    EXPECT_EQ(lazy.carrier_lost, on_time.carrier_lost);
    EXPECT_EQ(lazy.time_expired, on_time.time_expired);
    EXPECT_EQ(lazy.local_bells, on_time.local_bells);
    if (c.end_tolerance_ns == 0) {
      EXPECT_EQ(lazy.ticks, on_time.ticks);
      EXPECT_EQ(lazy.bios_ticks, on_time.bios_ticks);
      EXPECT_EQ(lazy.timer.tick_count, on_time.timer.tick_count);
      EXPECT_EQ(lazy.timer.idle_seconds, on_time.timer.idle_seconds);
      EXPECT_EQ(lazy.timer.idle_minutes, on_time.timer.idle_minutes);
      EXPECT_EQ(lazy.timer.carrier_countdown, on_time.timer.carrier_countdown);
    }
    EXPECT_EQ(lazy.timer.carrier_misses, on_time.timer.carrier_misses);
    // Every tick was counted although the host slept through nearly all of them.
    EXPECT_GT(lazy.ticks, 1000u);
    EXPECT_LT(stepped.sleeps() * 100, lazy.ticks);
  }
}

}  // namespace
