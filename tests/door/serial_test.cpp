// The serial driver on an emulated UART, a scripted caller and the simulated clock.
#include "door/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/takeover.h"
#include "door/door_state.h"
#include "door/hardware.h"
#include "door/timekeeping.h"
#include "host/scripted_line.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "support/scenario.h"
#include "support/stepped_clock.h"

namespace {

using pc::UartModel;

constexpr uint16_t BASE = 0x3F8;

// The driver on one UART and a scripted caller; the clock is the simulated one, or a clock
// that takes the machine's real-clock path.
template <class Clock>
struct SerialRig : ::testing::Test {
  Clock clock;
  pc::Machine m{clock};
  host::ScriptedLine line;
  std::unique_ptr<pc::Uart> uart;

  void SetUp() override {
    pc::set_machine(&m);
    test::reset_globals();
  }
  void TearDown() override {
    uart.reset();
    test::reset_globals();
    pc::set_machine(nullptr);
  }
  void open(UartModel model = UartModel::Uart16550A, uint32_t bps = 0) {
    line.set_bits_per_second(bps);
    uart = std::make_unique<pc::Uart>(m, BASE, 4, line, model);
    door.com_port = 1;
    door.local_mode = 0;
    hardware_setup(1);
  }
  uint8_t reg(uint16_t r) { return m.inp(uint16_t(BASE + r)); }
  void run_ms(uint32_t ms) { m.wait_ms(ms); }
  // Runs until the queue and the UART are empty (at most `limit_ms`).
  void drain(uint32_t limit_ms = 10000) {
    for (uint32_t t = 0; t < limit_ms; t += 10) {
      if (door.tx_count == 0 && (reg(uart::LSR) & 0x40)) return;
      run_ms(10);
    }
  }
  size_t count_of(char c) const {
    return size_t(std::count(line.received().begin(), line.received().end(), c));
  }
};
using SerialFixture = SerialRig<host::SimClock>;

struct BurstCase {
  UartModel model;
  uint16_t burst;
};
class SerialModels : public SerialFixture, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(SerialModels, SetUpDetectsTheFifoAndOpensThePort) {
  m.pic().write(0x21, 0xB8);
  open(GetParam().model);
  EXPECT_EQ(door.tx_burst, GetParam().burst);
  EXPECT_EQ(door.port_open, 1);
  EXPECT_EQ(door.com_ier, 0x0D);
  EXPECT_EQ(reg(uart::MCR), 0x0B);
  EXPECT_EQ(m.pic().mask(), 0xB8 & ~0x10);  // only the port's bit was cleared
  EXPECT_TRUE(line.dtr());
  com_send_string("Hello");
  EXPECT_EQ(line.received(), "Hello");
  EXPECT_EQ(door.tx_busy, 0);
  EXPECT_EQ(door.com_ier, 0x0D);
}

INSTANTIATE_TEST_SUITE_P(All, SerialModels,
                         ::testing::Values(BurstCase{UartModel::Uart16550A, 15},
                                           BurstCase{UartModel::Uart16450, 1},
                                           BurstCase{UartModel::Uart8250, 1}));

TEST_F(SerialFixture, NoCarrierAtSetUpLeavesThePortClosedAndEndsTheCall) {
  line.set_dcd(false);
  open();
  EXPECT_EQ(door.port_open, 0);
  EXPECT_EQ(door.carrier_lost, 1);
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_FALSE(line.dtr());
  com_send_string("lost");
  com_send_char('x');
  EXPECT_EQ(line.received(), "");
  hardware_restore();
}

TEST_F(SerialFixture, ComPortOutsideTheTableLeavesThePortClosedButInstallsTheHandlers) {
  uart = std::make_unique<pc::Uart>(m, BASE, 4, line, UartModel::Uart16550A);
  door.local_mode = 0;
  hardware_setup(7);
  EXPECT_EQ(door.port_open, 0);
  EXPECT_EQ(door.call_ended, 0);
  pc::Handler handler = m.get_vector(vec::TIMER);
  auto* tick = handler.target<void (*)(pc::Regs&)>();
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(*tick, &timer_isr);
  EXPECT_EQ(com_modem_status(), 0);
  hardware_restore();
}

TEST_F(SerialFixture, EveryReceivedByteResetsTheIdleCountEvenFlowAndAbortKeys) {
  open();
  for (char c : std::string{'\x11', '\x13', '\x0B', 'a'}) {
    timer_state.idle_minutes = 3;
    timer_state.idle_seconds = 40;
    line.push(std::string(1, c));
    m.interrupt_point();
    EXPECT_EQ(timer_state.idle_minutes, 0) << int(c);
    EXPECT_EQ(timer_state.idle_seconds, 0) << int(c);
  }
}

TEST_F(SerialFixture, CallersXoffHoldsOutputAndTheNextByteIsSwallowed) {
  open();
  line.push("\x13");
  m.interrupt_point();
  EXPECT_EQ(door.tx_xoff_held, 1);
  com_send_string("abc");
  EXPECT_EQ(line.received(), "");
  EXPECT_EQ(door.tx_count, 3);
  line.push("\x11");
  m.interrupt_point();
  EXPECT_EQ(door.tx_xoff_held, 0);
  EXPECT_EQ(com_rx_count(), 0);
  com_send_char('d');  // the next queued byte restarts the transmitter
  EXPECT_EQ(line.received(), "abcd");
}

// Whatever byte releases the caller's hold, what was already queued goes out, without the
// door queuing anything new.
class HoldRelease : public SerialFixture, public ::testing::WithParamInterface<char> {};

TEST_P(HoldRelease, RestartsTheTransmitterForWhatIsQueued) {
  open(UartModel::Uart16550A, 38400);
  line.push("\x13");
  run_ms(5);
  ASSERT_EQ(door.tx_xoff_held, 1);
  com_send_string(std::string(300, 'h').c_str());
  run_ms(100);
  ASSERT_EQ(count_of('h'), 0u);
  line.push(std::string(1, GetParam()));
  run_ms(100);  // 300 bytes take 78 ms at 38400 bit/s
  EXPECT_EQ(door.tx_xoff_held, 0);
  EXPECT_EQ(count_of('h'), 300u);
  EXPECT_EQ(com_rx_count(), 0);  // the releasing byte is swallowed
}

INSTANTIATE_TEST_SUITE_P(Bytes, HoldRelease, ::testing::Values('\x11', 'k'));

TEST_F(SerialFixture, ReceiveRingSendsXoffAheadOfQueuedOutputAndXonWhenRead) {
  open(UartModel::Uart16550A, 38400);
  com_send_string(std::string(300, 'x').c_str());
  line.push(std::string(48, 'k'));
  run_ms(48 * 1 + 20);
  ASSERT_EQ(com_rx_count(), 48);
  EXPECT_EQ(door.rx_xoff_sent, 1);
  line.push("more");  // discarded while XOFF is out
  run_ms(5);
  EXPECT_EQ(com_rx_count(), 48);
  size_t xoff_at = line.received().find('\x13');
  ASSERT_NE(xoff_at, std::string::npos);
  EXPECT_LT(xoff_at, 150u);  // long before the 300 queued bytes were through
  for (int i = 0; i < 15; ++i) com_read_char();
  EXPECT_EQ(door.rx_xoff_sent, 1);
  com_read_char();  // 32 left
  EXPECT_EQ(door.rx_xoff_sent, 0);
  drain();
  const std::string& got = line.received();
  size_t xon_at = got.find('\x11');
  ASSERT_NE(xon_at, std::string::npos);
  EXPECT_GT(xon_at, xoff_at);
  EXPECT_EQ(count_of('x'), 300u);
}

TEST_F(SerialFixture, CtrlKDuringADisplayEmptiesTheQueue) {
  open(UartModel::Uart16550A, 38400);
  door.abort_key_enabled = 1;
  com_send_string(std::string(1000, 'y').c_str());
  run_ms(20);
  line.push("\x0B");
  run_ms(5);
  EXPECT_EQ(door.output_aborted, 1);
  EXPECT_EQ(door.tx_count, 0);
  size_t sent = count_of('y');
  run_ms(500);
  EXPECT_LE(count_of('y'), sent + 16);  // only what the UART already held
  EXPECT_LT(count_of('y'), 200u);
  EXPECT_EQ(com_rx_count(), 0);  // Ctrl-K is not stored
  com_send_string("more");       // aborted output stays aborted while the display runs
  EXPECT_EQ(door.tx_count, 0);
}

TEST_F(SerialFixture, ALongStringIntoANearlyFullQueueGoesOutWholeAndInOrder) {
  open(UartModel::Uart16550A, 38400);
  line.set_cts(false);  // hold the queue while it is filled
  m.interrupt_point();
  for (int i = 0; i < 4090; ++i) com_send_char(uint8_t('a' + i % 26));
  EXPECT_EQ(door.tx_count, 4090);
  line.set_cts(true);
  std::string tail;
  for (int i = 0; i < 300; ++i) tail += char('0' + i % 10);
  com_send_string(tail.c_str());
  drain();
  std::string expect;
  for (int i = 0; i < 4090; ++i) expect += char('a' + i % 26);
  expect += tail;
  EXPECT_EQ(line.received(), expect);
  EXPECT_EQ(door.tx_overflows, 0);
  EXPECT_EQ(door.call_ended, 0);
}

TEST_F(SerialFixture, CtsDropStopsTransmissionAndItsRiseRestartsIt) {
  open(UartModel::Uart16550A, 38400);
  com_send_string(std::string(400, 'z').c_str());
  run_ms(10);
  line.set_cts(false);
  run_ms(20);
  EXPECT_EQ(door.com_ier, 0x0D);
  size_t held = count_of('z');
  run_ms(200);
  EXPECT_LE(count_of('z'), held + 16);
  EXPECT_LT(count_of('z'), 400u);
  line.set_cts(true);
  drain();
  EXPECT_EQ(count_of('z'), 400u);
}

TEST_F(SerialFixture, AFullQueueRefusesBytesAndCountsThem) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  for (int i = 0; i < 4100; ++i) com_send_char('q');
  EXPECT_EQ(door.tx_count, 4095);
  EXPECT_EQ(door.tx_overflows, 5);
  EXPECT_EQ(com_tx_free(), 0);
  EXPECT_EQ(com_modem_status(), 1);
  EXPECT_EQ(door.tx_held, 1);
}

// On the way out every string to a stalled line would otherwise cost a 200 ms wait.
TEST_F(SerialFixture, AFullQueueWaitsForNothingOnceTheCallHasEnded) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  for (int i = 0; i < 4095; ++i) com_send_char('q');
  door.call_ended = 1;
  uint64_t from = clock.now_ns();
  for (int i = 0; i < 28; ++i) com_send_string("\x1b[2D");
  EXPECT_EQ(clock.now_ns(), from);
  EXPECT_EQ(door.tx_count, 4095);
}

TEST_F(SerialFixture, FlowByteIntoAFullRingReplacesTheOneStillWaiting) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  for (int i = 0; i < 4095; ++i) com_send_char('q');
  line.push(std::string(48, 'k'));
  m.interrupt_point();
  ASSERT_EQ(door.rx_xoff_sent, 1);
  EXPECT_EQ(door.tx_count, 4096);
  while (com_rx_count() > 32) com_read_char();
  EXPECT_EQ(door.tx_count, 4096);  // the XON took the XOFF's place
  line.set_cts(true);
  drain();
  ASSERT_EQ(line.received().size(), 4096u);
  EXPECT_EQ(line.received()[0], '\x11');
  EXPECT_EQ(count_of('q'), 4095u);
}

TEST_F(SerialFixture, CarrierLostWhileASendWaitsEndsTheSend) {
  open(UartModel::Uart16550A, 38400);
  line.set_cts(false);
  line.when_do(
      "", [this] { line.set_dcd(false); }, 3000);
  com_send_string(std::string(5000, 'w').c_str());
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(door.carrier_lost, 1);
  EXPECT_LT(clock.now_ns(), 20'000'000'000ull);
}

TEST_F(SerialFixture, AfterTheCallHasEndedAFullQueueDropsTheStringsAtOnce) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  for (int i = 0; i < 4095; ++i) com_send_char('q');
  door.call_ended = 1;
  const uint64_t start = clock.now_ns();
  for (int i = 0; i < 50; ++i) com_send_string("Quit back to the BBS");
  EXPECT_EQ(clock.now_ns(), start);
  EXPECT_EQ(door.tx_count, 4095);
}

TEST_F(SerialFixture, RestoreAfterALostCarrierKeepsRtsDownAndPutsEverythingBack) {
  m.pic().write(0x21, 0xB8 | 0x10);
  bool old_port_handler = false;
  m.set_vector(0x0C, [&](pc::Regs&) { old_port_handler = true; });
  std::vector<pc::Handler> before;
  for (uint8_t v : {vec::TIMER, vec::VIDEO, vec::DOS, vec::CTRL_BREAK})
    before.push_back(m.get_vector(v));
  open();
  m.pic().write(0x21, uint8_t(m.pic().mask() | 0x02));  // someone else's bit changes meanwhile
  door.carrier_lost = 1;
  hardware_restore();
  EXPECT_EQ(reg(uart::MCR), 0x09);
  EXPECT_FALSE(line.rts());
  EXPECT_EQ(reg(uart::IIR) & 0xC0, 0);  // FIFO off again
  EXPECT_EQ(m.pic().mask(), 0xB8 | 0x10 | 0x02);
  size_t i = 0;
  for (uint8_t v : {vec::TIMER, vec::VIDEO, vec::DOS, vec::CTRL_BREAK})
    EXPECT_TRUE(m.get_vector(v) == before[i++]) << int(v);
  pc::Regs r;
  m.get_vector(0x0C)(r);
  EXPECT_TRUE(old_port_handler);
}

TEST_F(SerialFixture, RestoreDrainsWhatIsStillQueued) {
  open(UartModel::Uart16450, 9600);
  com_send_string(std::string(500, 'd').c_str());
  EXPECT_GT(door.tx_count, 400);
  hardware_restore();
  EXPECT_EQ(door.tx_count, 0);
  run_ms(2);  // the last byte leaves the shift register
  EXPECT_EQ(count_of('d'), 500u);
  EXPECT_EQ(reg(uart::MCR), 0x0B);
}

TEST_F(SerialFixture, HangUpDropsDtrForTwoSecondsThenSendsAth1) {
  open();
  com_hang_up();
  EXPECT_EQ(line.dtr_drops(), 1);
  EXPECT_TRUE(line.dtr());
  EXPECT_EQ(line.received(), "ATH1\r");
  EXPECT_GE(clock.now_ns(), 3'000'000'000ull);
  EXPECT_EQ(door.carrier_watch, 0);
}

TEST_F(SerialFixture, OnALineThatIsGoneTheDrainAndTheHangUpEndAtOnce) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  com_send_string("stuck");
  line.close();
  uint64_t from = clock.now_ns();
  door.drain_pass_ticks = 100;
  EXPECT_EQ(com_drain(), 0);
  com_hang_up();
  EXPECT_LT(clock.now_ns() - from, 60'000'000ull);  // within a tick, not 3 s of DTR timings
  EXPECT_EQ(line.dtr_drops(), 1);
  EXPECT_EQ(line.received(), "");  // no ATH1 for a modem that is not there
}

// On the way out every wait shares one budget of about 2.5 s, however long the queue.
TEST_F(SerialFixture, ALimitedDrainGivesUpWhenTheBudgetIsSpent) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  com_send_string(std::string(3000, 's').c_str());
  door.drain_pass_ticks = door.tx_count;
  uint64_t from = clock.now_ns();
  com_limit_waits(46);
  EXPECT_EQ(com_drain(), 1);
  EXPECT_GE(clock.now_ns() - from, 46 * pc::Machine::TICK_NS - 55'000'000ull);
  EXPECT_LE(clock.now_ns() - from, 47 * pc::Machine::TICK_NS + 55'000'000ull);
}

TEST_F(SerialFixture, DrainGivesUpAfterFiveRoundsWhenTheLineStaysHeld) {
  open();
  line.set_cts(false);
  m.interrupt_point();
  com_send_string("stuck");
  door.drain_pass_ticks = 4;
  EXPECT_EQ(com_drain(), 1);
  EXPECT_EQ(door.tx_held, 1);
  EXPECT_EQ(door.drain_rounds, 5);
  EXPECT_GE(clock.now_ns(), 5ull * 4 * 55'000'000);
}

TEST_F(SerialFixture, CtrlBreakOnlyEndsTheCall) {
  open();
  m.request_break();
  m.interrupt_point();
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(door.carrier_lost, 0);
  EXPECT_EQ(door.exit_reason, 0);
}

// On the real clock a line without a pace takes the FIFO's bytes when the door next moves
// on (a BIOS call, a wait, a moment of bus time at the ports): what it sends
// leaves a FIFO burst an interrupt, whole and in order, not an interrupt a byte, and a long
// string sent with nothing else between never fills the queue.
struct FastLineFixture : SerialRig<test::SteppedClock> {
  int interrupts = 0;
  pc::Handler driver;

  void SetUp() override {
    SerialRig::SetUp();
    open();
    ASSERT_EQ(door.port_open, 1);
    driver = m.get_vector(door.com_vector);
    m.set_vector(door.com_vector, [this](pc::Regs& r) {
      ++interrupts;
      driver(r);
    });
  }
  void TearDown() override {
    hardware_restore();
    SerialRig::TearDown();
  }
  static std::string text_of(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += char('a' + i % 26);
    return text;
  }
};

TEST_F(FastLineFixture, AStringLeavesABurstAnInterruptAtTheNextKeyChecks) {
  std::string text = text_of(250);
  com_send_string(text.c_str());
  // Key checks, as a display makes between its chunks.
  for (int i = 0; i < 100 && door.tx_count != 0; ++i) {
    pc::Regs r;
    r.set_ah(0x01);
    m.int86(0x16, r);
  }
  EXPECT_EQ(door.tx_count, 0);
  m.idle();
  EXPECT_EQ(line.received(), text);
  EXPECT_GE(interrupts, 250 / 15);
  EXPECT_LE(interrupts, 250 / 15 + 3);
}

TEST_F(FastLineFixture, AStringLongerThanTheQueueGoesOutWithoutWaitingForRoom) {
  std::string text = text_of(20000);
  uint64_t start = clock.now_ns();
  com_send_string(text.c_str());
  EXPECT_EQ(door.tx_overflows, 0);
  EXPECT_LT(clock.now_ns() - start, 200'000'000u);  // never a 200 ms wait for room
  EXPECT_LT(door.tx_count, 32);
  m.idle();
  m.idle();
  EXPECT_EQ(line.received(), text);
  EXPECT_LE(interrupts, 20000 / 14 + 3);
}

}  // namespace
