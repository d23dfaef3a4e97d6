// Clock texts, time left, the event limit and the tick handler, on the simulated clock.
#include "door/timekeeping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "console/takeover.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "host/scripted_line.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "session/session.h"
#include "support/scenario.h"

namespace {

// Works out to 1121 ticks, so the tests below expect the second idle minute to end on tick 2242
// and the fifth on tick 5605.
constexpr uint32_t TICKS_PER_IDLE_MINUTE = 59 * 19;

// Members are built top down and destroyed bottom up: the machine is constructed from the clock,
// and the UART from the machine and the line, so this order must stay. The clock starts at
// 12:00:30; the half minute matters to the tests that count minute changes.
struct TimeFixture : ::testing::Test {
  host::SimClock clock{host::WallTime{1991, 1, 5, 12, 0, 30, 0}};
  pc::Machine m{clock};
  host::ScriptedLine line;
  std::unique_ptr<pc::Uart> uart;

  void SetUp() override {
    pc::set_machine(&m);
    test::reset_globals();
  }
  void TearDown() override {
    // The UART goes first, while the machine it was built on is still installed.
    uart.reset();
    test::reset_globals();
    pc::set_machine(nullptr);
  }
  // The UART and door.com_port are both in place before hardware_setup runs. Tests that use *uart
  // must call this first, since the pointer is null until then.
  void start_remote() {
    uart = std::make_unique<pc::Uart>(m, 0x3F8, 4, line, pc::UartModel::Uart16550A);
    door.com_port = 1;
    hardware_setup(1);
  }
  void start_local() {
    door.local_mode = 1;
    hardware_setup(0);
  }
  // Loops on the count of delivered ticks, so it does not matter how many idle() calls a tick
  // takes. With n = 0 it returns without idling, which the carrier drop cases that expect a loss
  // after one tick rely on.
  void run_ticks(uint64_t n) {
    uint64_t target = m.ticks_delivered() + n;
    while (m.ticks_delivered() < target) m.idle();
  }
  // The date stays 5 January, so a test that passes midnight puts the clock back to an earlier
  // hour of the same day; the time left has to come out right from the time of day alone.
  void set_time(int h, int mi, int s = 0) {
    clock.set_wall_time(host::WallTime{1991, 1, 5, h, mi, s, 0});
  }
  // Counts the BEL bytes over the whole test, not since the last call. Bells rung on the local
  // machine are counted apart, by m.video().bells().
  size_t bells_sent() const {
    return size_t(std::count(line.received().begin(), line.received().end(), '\a'));
  }
};

TEST_F(TimeFixture, DateTextTakesTheLastTwoDigitsOfTheYear) {
  struct Case {
    int year;
    const char* text;
  } cases[] = {{1999, "12/31/99"}, {1991, "12/31/91"}, {2000, "12/31/00"}, {2005, "12/31/05"}};
  for (const Case& c : cases) {
    clock.set_wall_time(host::WallTime{c.year, 12, 31, 23, 5, 9, 0});
    // Eight characters and the closing NUL.
    char text[9];
    format_date_text(text);
    EXPECT_STREQ(text, c.text);
  }
  char t[9];
  // The clock still stands at 23:05:09 from the last case of the loop.
  format_time_text(t);
  EXPECT_STREQ(t, "23:05:09");
}

TEST_F(TimeFixture, ReadClockSetsTodayNowAndStart) {
  read_clock(door.now_time, door.today_date);
  EXPECT_STREQ(door.today_date, "01/05/91");
  EXPECT_STREQ(door.now_time, "12:00:30");
  // start_time is not passed in: read_clock sets it in door as a side effect, and the tests of the
  // time left measure from it.
  EXPECT_STREQ(door.start_time, "12:00:30");
  EXPECT_EQ(hhmm_minutes("12:34"), 12 * 60 + 34);
  // Seconds are dropped: 1 * 60 + 2 = 62.
  EXPECT_EQ(hhmm_minutes("01:02:59"), 62);
  EXPECT_EQ(hhmm_minutes(""), 0);
}

TEST_F(TimeFixture, TimeExpiresElevenMinuteChangesAfterTheStart) {
  read_clock(door.now_time, door.today_date);
  door.minutes_left = 10;
  for (int minute = 1; minute <= 11; ++minute) {
    // The first step comes only 30 seconds after the start, yet it costs a whole minute: the count
    // goes by changes of the clock's minute, not by elapsed seconds. At 12:10 the time left is 0
    // and the call goes on; at 12:11 it is -1 and the call ends.
    set_time(12, minute, 0);
    check_time_left();
    EXPECT_EQ(time_left(), 10 - minute);
    EXPECT_EQ(door.time_expired, minute == 11 ? 1 : 0) << minute;
    EXPECT_EQ(door.call_ended, minute == 11 ? 1 : 0) << minute;
  }
}

// From 23:58 to 00:02 is 2 - 1438 = -1436 minutes, or 4 once a day's 1440 are added, which leaves
// 1 of the 5.
TEST_F(TimeFixture, TimeLeftCarriesAcrossMidnight) {
  set_time(23, 58, 10);
  read_clock(door.now_time, door.today_date);
  door.minutes_left = 5;
  struct Case {
    int h, mi;
    int16_t left;
  } cases[] = {{23, 59, 4}, {0, 0, 3}, {0, 2, 1}, {0, 3, 0}};
  for (const Case& c : cases) {
    set_time(c.h, c.mi);
    EXPECT_EQ(time_left(), c.left) << c.h << ":" << c.mi;
    check_time_left();
    EXPECT_EQ(door.time_expired, 0);
  }
  set_time(0, 4);
  check_time_left();
  EXPECT_EQ(door.time_expired, 1);
}

TEST_F(TimeFixture, NewLayoutPcboardImageCarriesTheMinutesRemaining) {
  uint8_t image[144] = {};
  door.dropfile_image = image;
  door.dropfile_readonly = 0;
  read_clock(door.now_time, door.today_date);
  door.minutes_left = 30;
  set_time(12, 7);
  check_time_left();
  // The minutes are stored low byte first: 30 allowed less 7 used gives 23 in byte 109 and 0 in
  // byte 110.
  EXPECT_EQ(image[109] | image[110] << 8, 23);
  door.pcboard_old_layout = 1;
  // Two more minutes have passed, so a write here would have left 21 in the byte.
  set_time(12, 9);
  check_time_left();
  EXPECT_EQ(image[109], 23);  // the old layout has no such field
  // The image lives on this test's stack while door outlasts it, so the pointer is cleared before
  // TearDown runs.
  door.dropfile_image = nullptr;
}

// The event is 20 minutes away in each case. A fixed event cuts 45 minutes to 20 and warns; a
// sliding event, a caller with just 15 minutes, or a read-only drop file leaves the time alone,
// without a warning.
TEST_F(TimeFixture, EventLimitCutsTheTimeOnlyForAFixedEventWithinIt) {
  struct Case {
    int16_t left, slide, readonly;
    int16_t expect;
    bool warned;
  } cases[] = {
      {45, 0, 0, 20, true}, {45, 1, 0, 45, false}, {15, 0, 0, 15, false}, {45, 0, 1, 45, false}};
  for (const Case& c : cases) {
    // Starts each case from a fresh door, as the call under test changes minutes_left and both
    // credit fields. The local settings therefore have to be set again.
    door = DoorState{};
    door.local_mode = 1;
    door.local_display_on = 1;
    set_time(12, 0);
    read_clock(door.now_time, door.today_date);
    std::strcpy(door.event_time, "12:20");
    door.event_active = 1;
    door.event_slide = c.slide;
    door.dropfile_readonly = uint8_t(c.readonly);
    door.minutes_left = c.left;
    door.credit_minutes = 7;
    std::string drawn;
    m.video().text_tap = [&](uint8_t ch) { drawn += char(ch); };
    apply_event_limit();
    // The tap holds a reference to drawn, which ends with this pass of the loop.
    m.video().text_tap = nullptr;
    EXPECT_EQ(door.minutes_left, c.expect);
    // The credit moves to start_credit_minutes in all four cases, whether or not the time was cut.
    EXPECT_EQ(door.start_credit_minutes, 7);
    EXPECT_EQ(door.credit_minutes, 0);
    bool shown = drawn.find("Warning, Time adjusted due to upcoming event!") != std::string::npos;
    EXPECT_EQ(shown, c.warned) << c.left << " " << c.slide;
  }
}

TEST_F(TimeFixture, OldLayoutTimeLeftCountsFromTheLogonTime) {
  set_time(0, 10);
  std::strcpy(door.logon_time, "23:50");
  door.minutes_allowed = 60;
  // Needs no read_clock beforehand, as it fills now_time itself. From 23:50 to 00:10 is 20
  // minutes, so 40 of the 60 remain.
  old_pcboard_time_left();
  EXPECT_EQ(door.minutes_left, 40);
  EXPECT_STREQ(door.now_time, "00:10:00");
}

TEST_F(TimeFixture, CarrierMissesAddUpOverSeparateDrops) {
  start_remote();
  // Checks come at ticks 10, 19, 28, ...: three drops of four checks each, with two good
  // checks between them; the tenth miss (check 14) ends the call.
  const bool dcd_at_check[] = {false, false, false, false, true,  true,  false, false,
                               false, false, true,  true,  false, false, false, false};
  for (int k = 1; k <= 16; ++k) {
    line.set_dcd(dcd_at_check[k - 1]);
    // Check k falls on tick 10 + 9 * (k - 1), so the line state set just before is the one that
    // check sees.
    run_ticks(k == 1 ? 10 : 9);
    EXPECT_EQ(door.carrier_lost, k >= 14 ? 1 : 0) << "check " << k;
  }
  EXPECT_EQ(door.call_ended, 1);
  // Checks 15 and 16 also find no carrier, but the count stays at 10 once the call has ended.
  EXPECT_EQ(timer_state.carrier_misses, 10);
}

// A line the host knows to be hung up (the end of a socket, or a hang-up signal on a modem
// line) is a lost carrier at the next tick; a modem's DCD drop still needs ten misses.
struct DropCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table below cannot capture anything; they get
  // both objects and act on the one they need.
  void (*drop)(host::ScriptedLine&, pc::Uart&);
  // Counted from the drop, which the test makes after tick 3: a loss at tick 91 is written as 88.
  uint64_t ticks_to_loss;
};

class CarrierDrop : public TimeFixture, public ::testing::WithParamInterface<DropCase> {};

TEST_P(CarrierDrop, IsNoticedAsSoonAsItIsKnownToBeFinal) {
  start_remote();
  run_ticks(3);
  GetParam().drop(line, *uart);
  m.interrupt_point();
  // An idle machine does not sleep past the tick that is to notice a final loss.
  EXPECT_EQ(timer_quiet_ticks() == 0, GetParam().ticks_to_loss == 1);
  // Stops one tick short, so the checks before and after the next tick pin the loss to that exact
  // tick.
  run_ticks(GetParam().ticks_to_loss - 1);
  EXPECT_EQ(door.carrier_lost, 0);
  run_ticks(1);
  EXPECT_EQ(door.carrier_lost, 1);
  EXPECT_EQ(door.call_ended, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CarrierDrop,
    ::testing::Values(
        DropCase{"EndOfTheConnection", [](host::ScriptedLine& l, pc::Uart&) { l.close(); }, 1},
        DropCase{"HangUpSignal", [](host::ScriptedLine&, pc::Uart& u) { u.hang_up_carrier(); }, 1},
        // Checks at ticks 10, 19, ... from the start: the tenth miss is at tick 91.
        DropCase{"ModemDcdDrop", [](host::ScriptedLine& l, pc::Uart&) { l.set_dcd(false); }, 88}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeFixture, LocalModeNeverChecksTheCarrier) {
  start_local();
  // Far beyond tick 91, by which a remote call without carrier would have been ended.
  run_ticks(500);
  EXPECT_EQ(door.carrier_lost, 0);
  EXPECT_EQ(timer_state.carrier_misses, 0);
}

TEST_F(TimeFixture, IdleBellsAtMinutesTwoThreeFourAndTheTimeOutAtFive) {
  start_remote();
  struct Step {
    uint64_t tick;
    size_t bells;
    int16_t timed_out;
  } steps[] = {{2 * TICKS_PER_IDLE_MINUTE - 1, 0, 0}, {2 * TICKS_PER_IDLE_MINUTE, 1, 0},
               {3 * TICKS_PER_IDLE_MINUTE, 2, 0},     {4 * TICKS_PER_IDLE_MINUTE, 3, 0},
               {5 * TICKS_PER_IDLE_MINUTE - 1, 3, 0}, {5 * TICKS_PER_IDLE_MINUTE, 3, 1}};
  uint64_t at = 0;
  for (const Step& s : steps) {
    // The table holds ticks from the start of the call, while run_ticks takes a distance. The
    // steps one tick before a limit show that the bell or time-out comes neither early nor late.
    run_ticks(s.tick - at);
    at = s.tick;
    EXPECT_EQ(bells_sent(), s.bells) << "tick " << s.tick;
    EXPECT_EQ(door.idle_timed_out, s.timed_out) << "tick " << s.tick;
  }
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(m.video().bells(), 4);  // the time-out bell rings only locally
  EXPECT_EQ(door.minute_tick, 1);
}

TEST_F(TimeFixture, AKeyAtMinuteFourStartsTheCountAgain) {
  start_local();
  run_ticks(4 * TICKS_PER_IDLE_MINUTE + 5);
  EXPECT_EQ(m.video().bells(), 3);
  // Stands in for the key. The three bells so far came at minutes two to four; 2232 ticks later
  // the new count is still short of its second minute, at 5595 ticks it is short of the fifth, and
  // the last run passes 5605.
  reset_idle_counters();
  run_ticks(2 * TICKS_PER_IDLE_MINUTE - 10);
  EXPECT_EQ(m.video().bells(), 3);
  run_ticks(3 * TICKS_PER_IDLE_MINUTE);
  EXPECT_EQ(door.idle_timed_out, 0);
  run_ticks(TICKS_PER_IDLE_MINUTE);
  EXPECT_EQ(door.idle_timed_out, 1);
}

TEST_F(TimeFixture, ABellWithoutCarrierEndsTheCallBeforeTheMissesDo) {
  start_remote();
  // Leaves 30 ticks before the first bell is due. At one check every 9 ticks that allows at most
  // four misses, so it is the bell that ends the call, and carrier_lost stays 0.
  run_ticks(2 * TICKS_PER_IDLE_MINUTE - 30);
  line.set_dcd(false);
  run_ticks(30);
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(door.carrier_lost, 0);
  EXPECT_EQ(bells_sent(), 0u);
}

TEST_F(TimeFixture, BusyGuardKeepsANestedTickFromDoingTheWork) {
  start_local();
  timer_state.timer_busy = 1;  // as while the DOS shell runs
  uint32_t before = m.bios_ticks();
  run_ticks(100);
  EXPECT_EQ(timer_state.tick_count, 0);
  EXPECT_EQ(m.bios_ticks(), before + 100);  // the BIOS handler still counts the time
}

}  // namespace
