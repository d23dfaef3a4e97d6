// The UART model against the register behaviour the door's driver relies on.
#include "pc/uart.h"

#include <gtest/gtest.h>

#include "host/clock.h"
#include "host/scripted_line.h"
#include "pc/machine.h"

namespace {

using pc::Uart;
using pc::UartModel;

constexpr uint16_t BASE = 0x3F8;
// The IRQ number doubles as a bit position in the PIC's request mask: 1 << 4 is 0x10.
constexpr int IRQ = 4;

// Each test starts with a fresh 16550A on an unpaced line. Members are destroyed in reverse order,
// so the UART goes before the line, machine and clock it was built on; keep it declared last.
struct UartFixture : ::testing::Test {
  host::SimClock clock;
  pc::Machine m{clock};
  host::ScriptedLine line;
  std::unique_ptr<Uart> uart;

  void make(UartModel model = UartModel::Uart16550A) {
    uart = std::make_unique<Uart>(m, BASE, IRQ, line, model);
  }
  void SetUp() override {
    m.cli();  // the tests read the registers themselves; nothing is delivered
    make();
  }
  uint8_t in(uint16_t reg) { return m.inp(uint16_t(BASE + reg)); }
  void out(uint16_t reg, uint8_t v) { m.outp(uint16_t(BASE + reg), v); }
  // The mask drops the FIFO bits at the top of the IIR. The read has a side effect: when it
  // reports THR empty it also clears that cause, so an extra call changes what the next one sees.
  uint8_t cause() { return in(Uart::IIR)&0x0F; }
  // Moving the clock is not enough by itself; the interrupt point then lets the machine's devices
  // catch up with the new time.
  void advance_ns(uint64_t ns) {
    clock.advance_to(clock.now_ns() + ns);
    m.interrupt_point();
  }
};

TEST_F(UartFixture, InterruptCausesComeHighestFirstAndClearAsTheDriverExpects) {
  line.set_bits_per_second(38400);  // paced, so a second byte into a full RBR overruns
  // All four causes are enabled together, so each check below sees the highest one still pending,
  // and the access after it must clear that one for the next to show.
  out(Uart::IER, 0x0F);
  out(Uart::MCR, Uart::MCR_OUT2 | Uart::MCR_DTR | Uart::MCR_RTS);
  line.push("AB");
  line.set_dcd(false);
  m.interrupt_point();                  // the UART sees the line now
  advance_ns(3 * line.char_time_ns());  // both bytes arrive; RBR holds one, one overruns
  EXPECT_EQ(cause(), Uart::IIR_LINE_STATUS);
  // Reading the LSR is what clears the line status cause, so received data can show next.
  EXPECT_TRUE(in(Uart::LSR)&Uart::LSR_OVERRUN);
  EXPECT_EQ(cause(), Uart::IIR_RX_DATA);
  // The byte already waiting survives the overrun; 'B' is the one lost.
  EXPECT_EQ(in(Uart::RBR), 'A');
  EXPECT_EQ(cause(), Uart::IIR_THR_EMPTY);
  // Reading the IIR while it reports THR empty clears that cause.
  EXPECT_EQ(cause(), Uart::IIR_MODEM_STATUS);
  EXPECT_EQ(in(Uart::MSR)&0x0F, Uart::MSR_DELTA_DCD);
  EXPECT_EQ(in(Uart::IIR), Uart::IIR_NO_INTERRUPT);
}

TEST_F(UartFixture, WritingTheIerAgainRearmsTheTransmitInterrupt) {
  // The transmitter is idle, so enabling its interrupt raises the cause at once, without a byte
  // having been sent.
  out(Uart::IER, Uart::IER_THR_EMPTY);
  EXPECT_EQ(cause(), Uart::IIR_THR_EMPTY);
  EXPECT_EQ(in(Uart::IIR), Uart::IIR_NO_INTERRUPT);
  out(Uart::IER, 0);
  out(Uart::IER, Uart::IER_THR_EMPTY);
  EXPECT_EQ(cause(), Uart::IIR_THR_EMPTY);
  out(Uart::THR, 'x');  // writing the THR clears the cause; the byte goes out at once
  EXPECT_EQ(line.received(), "x");
  // The unpaced line took the byte during the write, so the THR is empty again and the cause is
  // back.
  EXPECT_EQ(cause(), Uart::IIR_THR_EMPTY);
}

// What a driver can use to tell the chips apart: whether IIR bit 7 shows an enabled FIFO, and
// whether the scratch register keeps its value.
struct ModelCase {
  UartModel model;
  bool fifo;
  bool scratch;
};

class UartModels : public UartFixture, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(UartModels, FifoShowsInIirBit7OnlyOnThe16550A) {
  make(GetParam().model);
  // Bit 0 enables the FIFOs and the top two bits set the receive trigger to 14 bytes.
  out(Uart::FCR, 0xC1);
  EXPECT_EQ((in(Uart::IIR)&0x80) != 0, GetParam().fifo);
  out(Uart::SCR, 0x5A);
  EXPECT_EQ(in(Uart::SCR) == 0x5A, GetParam().scratch);
  out(Uart::FCR, 1);
  out(Uart::FCR, 0);
  EXPECT_EQ(in(Uart::IIR)&0xC0, 0);
}

INSTANTIATE_TEST_SUITE_P(All, UartModels,
                         ::testing::Values(ModelCase{UartModel::Uart16550A, true, true},
                                           ModelCase{UartModel::Uart16450, false, true},
                                           ModelCase{UartModel::Uart8250, false, false}));

TEST_F(UartFixture, ModemLineChangesSetDeltasAndTheModemInterrupt) {
  out(Uart::IER, Uart::IER_MODEM_STATUS);
  // Comparing the whole byte also proves that no delta bit is set at the start.
  EXPECT_EQ(in(Uart::MSR), Uart::MSR_CTS | Uart::MSR_DSR | Uart::MSR_DCD);
  EXPECT_EQ(in(Uart::IIR), Uart::IIR_NO_INTERRUPT);
  line.set_cts(false);
  m.interrupt_point();
  EXPECT_EQ(cause(), Uart::IIR_MODEM_STATUS);
  EXPECT_EQ(in(Uart::MSR), Uart::MSR_DELTA_CTS | Uart::MSR_DSR | Uart::MSR_DCD);
  EXPECT_EQ(in(Uart::MSR), Uart::MSR_DSR | Uart::MSR_DCD);  // the read cleared the delta
  EXPECT_EQ(in(Uart::IIR), Uart::IIR_NO_INTERRUPT);
  uart->hang_up_carrier();
  m.interrupt_point();
  // CTS is still down from the earlier change, so DSR is the one level left beside the new delta.
  EXPECT_EQ(in(Uart::MSR), Uart::MSR_DELTA_DCD | Uart::MSR_DSR);
}

TEST_F(UartFixture, Out2GatesTheLineToThePic) {
  out(Uart::IER, Uart::IER_THR_EMPTY);
  // The THR-empty cause is already pending here; OUT2 alone keeps it from the PIC.
  EXPECT_FALSE(uart->irq_line());
  EXPECT_EQ(m.pic().requests() & (1 << IRQ), 0);
  out(Uart::MCR, Uart::MCR_OUT2);
  EXPECT_TRUE(uart->irq_line());
  EXPECT_NE(m.pic().requests() & (1 << IRQ), 0);
  out(Uart::MCR, 0);
  EXPECT_FALSE(uart->irq_line());
}

TEST_F(UartFixture, DtrAndRtsReachTheLineOnlyWhenTheyChange) {
  out(Uart::MCR, Uart::MCR_DTR | Uart::MCR_RTS | Uart::MCR_OUT2);
  EXPECT_TRUE(line.dtr());
  EXPECT_TRUE(line.rts());
  // Repeating the same value must not count as a change; the next write, which clears DTR, is the
  // single drop counted below.
  out(Uart::MCR, Uart::MCR_DTR | Uart::MCR_RTS | Uart::MCR_OUT2);
  out(Uart::MCR, Uart::MCR_OUT2);
  EXPECT_FALSE(line.dtr());
  EXPECT_EQ(line.dtr_drops(), 1);
}

TEST_F(UartFixture, PacedTransmitterEmptiesOneCharacterTimeAfterAnother) {
  line.set_bits_per_second(38400);
  const uint64_t ct = line.char_time_ns();
  out(Uart::FCR, 0xC1);
  for (char c : std::string("abc")) out(Uart::THR, uint8_t(c));
  // The first byte went to the shift register at once; two wait in the FIFO.
  EXPECT_FALSE(in(Uart::LSR)&Uart::LSR_THR_EMPTY);
  advance_ns(ct);
  EXPECT_EQ(line.received(), "a");
  advance_ns(ct);
  EXPECT_EQ(line.received(), "ab");
  // 'c' is now in the shift register: the THR is empty (0x20) but the transmitter as a whole is
  // not (0x40). One character time later both bits are set, 0x60.
  EXPECT_EQ(in(Uart::LSR) & (Uart::LSR_THR_EMPTY | Uart::LSR_TX_EMPTY), Uart::LSR_THR_EMPTY);
  advance_ns(ct);
  EXPECT_EQ(line.received(), "abc");
  EXPECT_EQ(in(Uart::LSR)&0x60, 0x60);
  EXPECT_EQ(uart->next_event_ns(clock.now_ns()), pc::TimedDevice::NEVER);
}

TEST_F(UartFixture, PollingTheLsrLetsSimulatedTimePassUntilTheThrEmpties) {
  line.set_bits_per_second(2400);
  out(Uart::THR, 'a');
  out(Uart::THR, 'b');
  int reads = 0;
  while (!(in(Uart::LSR)&Uart::LSR_THR_EMPTY)) ++reads;
  EXPECT_LE(reads, 3);
  EXPECT_GE(clock.now_ns(), line.char_time_ns());
  EXPECT_EQ(line.received(), "a");
}

TEST_F(UartFixture, ReceiveFifoInterruptsAtItsTriggerOrAfterTheTimeOut) {
  line.set_bits_per_second(38400);
  const uint64_t ct = line.char_time_ns();
  out(Uart::FCR, 0xC1);
  out(Uart::IER, Uart::IER_RX_DATA);
  line.push("0123456789ABCDEF");
  m.interrupt_point();
  // The extra half character keeps each check away from the instant a byte arrives: 13 bytes are
  // in at 13.5 character times, 14 at 14.5.
  advance_ns(13 * ct + ct / 2);
  EXPECT_EQ(in(Uart::IIR)&0x0F, Uart::IIR_NO_INTERRUPT);  // 13 bytes: below the trigger
  advance_ns(ct);
  EXPECT_EQ(cause(), Uart::IIR_RX_DATA);
  // Twelve reads take '0' to 'B' and leave 'C' and 'D'; 'E' and 'F' then join them by 16.5
  // character times.
  for (int i = 0; i < 12; ++i) in(Uart::RBR);
  advance_ns(2 * ct);  // the last bytes arrive; 4 wait, no trigger
  EXPECT_EQ(in(Uart::IIR)&0x0F, Uart::IIR_NO_INTERRUPT);
  // The time is now 20.5 character times, 4.5 after the last byte arrived, which is past the
  // four-character time-out.
  advance_ns(4 * ct);
  EXPECT_EQ(cause(), Uart::IIR_RX_TIMEOUT);
  std::string rest;
  while (in(Uart::LSR)&Uart::LSR_DATA_READY) rest += char(in(Uart::RBR));
  EXPECT_EQ(rest, "CDEF");
  EXPECT_EQ(in(Uart::IIR)&0x0F, Uart::IIR_NO_INTERRUPT);
}

TEST_F(UartFixture, UnpacedInputWaitsForRoomAndNeverOverruns) {
  make(UartModel::Uart16450);
  line.push("xyz");
  m.interrupt_point();
  std::string got;
  // No interrupt point comes between reads: taking one byte from the RBR must itself let the next
  // one in.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(in(Uart::LSR)&Uart::LSR_DATA_READY);
    got += char(in(Uart::RBR));
  }
  EXPECT_EQ(got, "xyz");
  EXPECT_EQ(in(Uart::LSR) & (Uart::LSR_DATA_READY | Uart::LSR_OVERRUN), 0);
}

TEST_F(UartFixture, AHostThatTakesNothingKeepsTheThrFull) {
  make(UartModel::Uart16450);
  line.set_accepting(false);
  out(Uart::THR, 'q');
  EXPECT_FALSE(in(Uart::LSR)&Uart::LSR_THR_EMPTY);
  line.set_accepting(true);
  // The refused byte stays in the THR, and this is where the UART offers it to the line again.
  m.interrupt_point();
  EXPECT_TRUE(in(Uart::LSR)&Uart::LSR_THR_EMPTY);
  EXPECT_EQ(line.received(), "q");
}

TEST_F(UartFixture, LoopbackTurnsOutputsIntoInputs) {
  out(Uart::MCR, Uart::MCR_LOOPBACK | Uart::MCR_RTS | Uart::MCR_OUT2);
  // Loopback feeds RTS back as CTS and OUT2 as DCD. DTR and OUT1 are off, so DSR and RI read as
  // zero; the mask leaves out the deltas.
  EXPECT_EQ(in(Uart::MSR)&0xF0, Uart::MSR_CTS | Uart::MSR_DCD);
  EXPECT_FALSE(line.rts());  // held off the line
  out(Uart::THR, 'L');
  EXPECT_EQ(in(Uart::RBR), 'L');
  EXPECT_EQ(line.received(), "");
}

TEST_F(UartFixture, DivisorLatchHidesDataAndIer) {
  out(Uart::IER, 0x05);
  // Bit 7 turns offsets 0 and 1 into the divisor latch. Were it ignored, 0x03 would be sent as
  // data and 0x00 would overwrite the IER, which the last two checks would catch. Divisor 3 gives
  // 115200 / 3 = 38400 bits per second.
  out(Uart::LCR, 0x83);
  out(Uart::DLL, 0x03);
  out(Uart::DLM, 0x00);
  EXPECT_EQ(in(Uart::DLL), 0x03);
  out(Uart::LCR, 0x03);
  EXPECT_EQ(in(Uart::IER), 0x05);
  EXPECT_EQ(line.received(), "");
}

TEST_F(UartFixture, DestroyedUartLeavesThePortsFloating) {
  uart.reset();
  // A port that no device answers reads as all ones.
  EXPECT_EQ(in(Uart::LSR), 0xFF);
}

}  // namespace
