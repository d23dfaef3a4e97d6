// The way out is bounded, on the simulated clock: whatever the line's state (the caller's
// XOFF holding output, CTS down, a host that takes nothing, a port that is not there), the
// door is gone within 5 s of a Ctrl-Break (a termination request) or a hang-up, with the
// player's record written as before.
#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "host/signals.h"
#include "pc/signal_watch.h"
#include "support/scenario.h"

namespace {

constexpr uint64_t MS = 1'000'000;
const char* const MENU = "Your Choice ?? >>  ";
const char* const ENTER = "Press (Enter) to continue: ";

enum class LineState { XoffHeld, CtsLow, HostTakesNothing, PortNotThere };
enum class End { CtrlBreak, HangUpSignal };

struct WayOutCase {
  const char* name;
  LineState state;
  End end;
};

class WayOut : public ::testing::TestWithParam<WayOutCase> {
 protected:
  WayOut() {
    s.dir.copy_sample_bbs();
    s.dir.write("KRVAUSER.FIL", "");
    s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH"));
    // A help text that fills the transmit queue.
    std::string help;
    for (int i = 0; i < 120; ++i) help += std::string(70, char('a' + i % 26)) + "\r\n";
    s.dir.write("KORVA.HLP", help);
  }
  void end_call() {
    ended_ns = s.clock.now_ns();
    ended = true;
    queued_at_end = door.tx_count;
    if (GetParam().end == End::CtrlBreak)
      s.machine.request_break();
    else
      host::raise_hangup_flag();
  }

  test::Scenario s;
  pc::SignalWatch signals{s.machine, nullptr};
  bool ended = false;
  uint64_t ended_ns = 0;
  uint16_t queued_at_end = 0;
};

TEST_P(WayOut, TheDoorIsGoneWithinFiveSeconds) {
  const WayOutCase& c = GetParam();
  std::vector<std::string> words = {"DOOR.SYS"};
  if (c.state == LineState::PortNotThere) {
    // Nothing answers at 0200h: the registers read as a floating bus.
    words.push_back("PORT:0200:3");
    s.keyboard.when_do(ENTER, [this] { end_call(); });
  } else {
    s.attach_caller();
    signals.set_uart(s.uart.get());
    s.caller.when(ENTER, "\r").when(ENTER, "\r").when_do(MENU, [this, &c] {
      if (c.state == LineState::CtsLow) s.caller.set_cts(false);
      if (c.state == LineState::HostTakesNothing) s.caller.set_accepting(false);
      s.caller.push(c.state == LineState::XoffHeld ? "H\r\x13" : "H\r");
    });
    s.caller.when_do(
        "", [this] { end_call(); }, 1000);
  }
  int code = s.run(words);
  ASSERT_TRUE(ended);
  EXPECT_GT(queued_at_end, 0);  // output was waiting when the call ended
  EXPECT_LT(s.clock.now_ns() - ended_ns, 5000 * MS);
  EXPECT_EQ(code, 0);  // the call ended during a command (or before the menu)
  EXPECT_EQ(door.exit_reason, c.end == End::CtrlBreak ? EXIT_NORMAL : EXIT_CARRIER_LOST);
  std::string records = s.dir.read("KRVAUSER.FIL");
  ASSERT_EQ(records.size(), 81u);
  EXPECT_EQ(records.substr(0, 10), "JOHN SMITH");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WayOut,
    ::testing::Values(
        WayOutCase{"XoffHeldThenCtrlBreak", LineState::XoffHeld, End::CtrlBreak},
        WayOutCase{"XoffHeldThenHangUpSignal", LineState::XoffHeld, End::HangUpSignal},
        WayOutCase{"CtsLowThenCtrlBreak", LineState::CtsLow, End::CtrlBreak},
        WayOutCase{"HostTakesNothingThenCtrlBreak", LineState::HostTakesNothing, End::CtrlBreak},
        WayOutCase{"PortNotThereThenCtrlBreak", LineState::PortNotThere, End::CtrlBreak}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
