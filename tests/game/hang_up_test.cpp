// A caller who hangs up, on the simulated clock: the host's hang-up (a signal, or the end of
// a socket or pipe) ends the call on the next tick, nothing the caller still types counts,
// the waits for a modem are skipped where there is none, and the points so far are saved
// as after any lost carrier.
#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "game_call.h"
#include "host/signals.h"
#include "pc/signal_watch.h"
#include "support/scenario.h"

namespace {

using game_test::ANSWERS;

constexpr uint64_t MS = 1'000'000;
const char* const MENU = "Your Choice ?? >>  ";
const char* const ENTER = "Press (Enter) to continue: ";
const char* const GUESS = "Enter your guess";

enum class How { Signal, EndOfFile };
enum class Where { Menu, Test };

struct HangUpCase {
  const char* name;
  How how;
  Where where;
  bool modem;  // a serial port with a modem behind it, not a socket or a pipe
};

class HangUp : public ::testing::TestWithParam<HangUpCase> {
 protected:
  HangUp() {
    s.attach_caller();
    signals.set_uart(s.uart.get());
    s.dir.copy_sample_bbs();
    s.dir.write("KORVA.DAT", game_test::dat_file(ANSWERS));
    s.dir.write("KRVAUSER.FIL", "");
    s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH"));
  }
  // The caller hangs up while the door waits at `prompt`; `sent_before` is what had reached
  // them then.
  void hang_up_at(const std::string& prompt) {
    s.caller.when_do(
        prompt,
        [this] {
          hung_up = true;
          hung_up_ns = s.clock.now_ns();
          sent_before = s.caller.received().size();
          if (GetParam().how == How::Signal)
            host::raise_hangup_flag();
          else
            s.caller.close();
        },
        100);
    // A caller who keeps typing: the rest of the test's right answers.
    s.caller.after_ms(20, ANSWERS[1] + "\r" + ANSWERS[2] + "\r");
  }
  std::string record() const { return s.dir.read("KRVAUSER.FIL").substr(0, 81); }

  test::Scenario s;
  pc::SignalWatch signals{s.machine, nullptr};
  bool hung_up = false;
  uint64_t hung_up_ns = 0;
  size_t sent_before = 0;
};

TEST_P(HangUp, TheCallEndsAsACarrierLossAndTheNodeIsFreed) {
  const HangUpCase& c = GetParam();
  s.caller.set_modem(c.modem);
  s.caller.when(ENTER, "\r").when(ENTER, "\r");
  if (c.where == Where::Menu) {
    hang_up_at(MENU);
  } else {
    s.caller.when(MENU, "K\r").when(ENTER, "\r").when(GUESS, ANSWERS[0] + "\r");
    hang_up_at(GUESS);
  }
  int code = s.run({"DOOR.SYS"});
  uint64_t gone_after = s.clock.now_ns() - hung_up_ns;

  ASSERT_TRUE(hung_up);
  EXPECT_EQ(code, c.where == Where::Menu ? 1 : 0);
  EXPECT_EQ(door.exit_reason, EXIT_CARRIER_LOST);
  EXPECT_NE(s.keyboard.transcript().find("CARRIER LOST!!"), std::string::npos);
  // Only a modem is hung up (DTR down 2 s, up, 1 s, ATH1); a socket or pipe is left at once.
  std::string after = s.caller.received().substr(sent_before);
  if (c.modem) {
    EXPECT_EQ(after, "ATH1\r");
    EXPECT_EQ(s.caller.dtr_drops(), 1);
    EXPECT_GE(gone_after, 3000 * MS);
    EXPECT_LT(gone_after, 3500 * MS);
  } else {
    EXPECT_EQ(after, "");
    EXPECT_LT(gone_after, 500 * MS);
  }
  // The record as a lost carrier leaves it: the first answer's 3000 points, nothing typed
  // after the hang-up.
  std::string r = record();
  ASSERT_EQ(r.size(), 81u);
  EXPECT_EQ(r.substr(0, 10), "JOHN SMITH");
  EXPECT_EQ(std::string(r.c_str() + 40), c.where == Where::Menu ? "0000" : "3000");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HangUp,
    ::testing::Values(HangUpCase{"SignalAtTheMenu", How::Signal, Where::Menu, false},
                      HangUpCase{"EndOfFileAtTheMenu", How::EndOfFile, Where::Menu, false},
                      HangUpCase{"SignalInATest", How::Signal, Where::Test, false},
                      HangUpCase{"EndOfFileInATest", How::EndOfFile, Where::Test, false},
                      HangUpCase{"SignalOnAModemLineInATest", How::Signal, Where::Test, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A hang-up signal that comes before the door has set up its port is kept for it: the port
// has no carrier when the door opens it (or, on a local call, the call ends through the
// door's own exit), instead of DOS's Ctrl-Break ending the program unseen.
struct EarlyCase {
  const char* name;
  bool remote;
  ExitReason reason;
};

class EarlyHangUp : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyHangUp, IsKeptUntilTheDoorHasItsPort) {
  const EarlyCase& c = GetParam();
  test::Scenario s;
  pc::SignalWatch signals(s.machine, nullptr);
  s.dir.copy_sample_bbs();
  s.dir.write("KRVAUSER.FIL", "");
  s.dir.write("DOOR.SYS", c.remote ? test::remote_door_sys() : test::local_door_sys());
  host::raise_hangup_flag();
  s.machine.interrupt_point();  // the signal is seen before the door runs
  if (c.remote) {
    s.attach_caller();
    signals.set_uart(s.uart.get());  // as the port opens at the door's first access
  }
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);  // the call ended before the menu
  EXPECT_EQ(door.exit_reason, c.reason);
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL").size(), 81u);
  if (c.remote) {
    EXPECT_EQ(s.caller.received(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, EarlyHangUp,
                         ::testing::Values(EarlyCase{"Remote", true, EXIT_CARRIER_LOST},
                                           EarlyCase{"Local", false, EXIT_NORMAL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
