// On the real-clock path the UART hands what the wire carried to the host in one write: at
// the next wait or idle on a line without a pace of its own, and once a FIFO burst on a
// paced line, whose machine then wakes when the FIFO has run dry rather than per character.
// A line without a pace takes the FIFO's bytes when the machine's time moves on: at a BIOS
// or DOS call, a wait, or once the program has spent a moment of bus time at the ports.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/fd_line.h"
#include "host/scripted_line.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "support/stepped_clock.h"

namespace {

using pc::Uart;

constexpr uint16_t BASE = 0x3F8;

class CountingLine final : public host::ScriptedLine {
 public:
  using ScriptedLine::write;
  size_t write(std::span<const uint8_t> bytes) override {
    if (!bytes.empty()) ++writes;
    return ScriptedLine::write(bytes);
  }
  int writes = 0;
};

TEST(UartHostWrites, OneWriteForWhatWasSentBetweenTwoWaits) {
  struct Case {
    const char* name;
    uint32_t bits_per_second;  // 0: no pace of its own
    size_t bytes;
    int most_writes, most_sleeps;
  } cases[] = {
      {"a line without a pace", 0, 200, 1, 1},
      // Fifteen bytes into the 16550A's FIFO: a wake-up when it has run dry (fourteen bytes
      // have crossed) and one when the last has; never one a character.
      {"a paced 38400 bit/s line", 38400, 15, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SteppedClock clock;
    pc::Machine m{clock};
    CountingLine line;
    line.set_bits_per_second(c.bits_per_second);
    Uart uart(m, BASE, 4, line, pc::UartModel::Uart16550A);
    m.cli();
    m.outp(BASE + Uart::FCR, Uart::FCR_ENABLE);
    std::string sent;
    for (size_t i = 0; i < c.bytes; ++i) {
      sent += char('a' + i % 26);
      m.outp(BASE + Uart::THR, uint8_t(sent.back()));
    }
    EXPECT_EQ(line.writes, 0);  // gathered until the machine waits
    uint64_t start = clock.now_ns(), sleeps_before = clock.sleeps();
    while (!(m.inp(BASE + Uart::LSR) & Uart::LSR_TX_EMPTY) && clock.sleeps() < 100) m.idle();
    m.idle();
    EXPECT_EQ(line.received(), sent);
    EXPECT_LE(line.writes, c.most_writes);
    EXPECT_LE(clock.sleeps() - sleeps_before, uint64_t(c.most_sleeps) + 1)
        << clock.sleeps() - sleeps_before;
    if (c.bits_per_second) {
      // The last byte left no sooner than the line's pace allows.
      EXPECT_GE(clock.now_ns() - start, c.bytes * line.char_time_ns());
    }
  }
}

TEST(UartHostWrites, AFastLinesFifoEmptiesWhenTheMachineMovesOnAndNotBefore) {
  struct Case {
    const char* name;
    std::function<void(pc::Machine&)> moment;
  } cases[] = {
      {"a software interrupt",
       [](pc::Machine& m) {
         pc::Regs r;
         m.int86(0x2F, r);
       }},
      {"an idle", [](pc::Machine& m) { m.idle(); }},
      {"a program that stays at the ports",
       [](pc::Machine& m) {
         for (uint32_t i = 0; i < pc::Machine::BUS_MOMENT; ++i) m.inp(BASE + Uart::SCR);
       }},
      {"the LSR polled twice in a row",
       [](pc::Machine& m) {
         m.inp(BASE + Uart::LSR);
         m.inp(BASE + Uart::LSR);
       }},
      {"a FIFO control write", [](pc::Machine& m) { m.outp(BASE + Uart::FCR, Uart::FCR_ENABLE); }},
      {"a line control write", [](pc::Machine& m) { m.outp(BASE + Uart::LCR, 0x03); }},
      {"a modem control change",
       [](pc::Machine& m) { m.outp(BASE + Uart::MCR, Uart::MCR_OUT2 | Uart::MCR_DTR); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SteppedClock clock;
    pc::Machine m{clock};
    CountingLine line;
    Uart uart(m, BASE, 4, line, pc::UartModel::Uart16550A);
    m.cli();
    m.outp(BASE + Uart::FCR, Uart::FCR_ENABLE);
    m.outp(BASE + Uart::MCR, Uart::MCR_OUT2 | Uart::MCR_DTR | Uart::MCR_RTS);
    m.outp(BASE + Uart::IER, Uart::IER_THR_EMPTY);
    ASSERT_TRUE(uart.irq_line());
    ASSERT_EQ(m.inp(BASE + Uart::IIR) & 0x0F, Uart::IIR_THR_EMPTY);  // reading it clears it
    std::string sent = "fifteen bytes!!";
    for (char ch : sent) m.outp(BASE + Uart::THR, uint8_t(ch));
    // What a driver does at the ports meanwhile moves nothing: rearming the transmit
    // interrupt, reading the IIR and the MSR.
    m.outp(BASE + Uart::IER, 0);
    m.outp(BASE + Uart::IER, Uart::IER_THR_EMPTY);
    EXPECT_EQ(m.inp(BASE + Uart::IIR) & 0x0F, Uart::IIR_NO_INTERRUPT);
    m.inp(BASE + Uart::MSR);
    EXPECT_EQ(m.inp(BASE + Uart::LSR) & Uart::LSR_THR_EMPTY, 0);
    m.inp(BASE + Uart::MSR);
    EXPECT_FALSE(uart.irq_line());
    EXPECT_EQ(line.writes, 0);

    c.moment(m);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(m.inp(BASE + Uart::IIR) & 0x0F, Uart::IIR_THR_EMPTY);
    EXPECT_NE(m.inp(BASE + Uart::LSR) & Uart::LSR_TX_EMPTY, 0);
    m.idle();
    EXPECT_EQ(line.received(), sent);
    EXPECT_EQ(line.writes, 1);
  }
}

TEST(UartHostWrites, AFastSenderBetweenTwoPollsNeverHoldsItselfOff) {
  // More than the line's high-water mark of bytes between two polls of the host (the
  // machine does not wait or serve meanwhile): what the UART gathers is pushed on to the
  // caller as it goes, so the line never drops CTS for want of a flush.
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int big = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  {
    test::SteppedClock clock;
    pc::Machine m{clock};
    host::FdLine line(fds[0], fds[0]);
    Uart uart(m, BASE, 4, line, pc::UartModel::Uart16550A);
    m.cli();
    const size_t bytes = host::FdLine::HIGH_WATER + 16 * 1024;
    for (size_t i = 0; i < bytes; ++i) {
      m.outp(BASE + Uart::THR, uint8_t('a' + i % 26));
      ASSERT_TRUE(line.cts()) << "held off after " << i << " bytes";
    }
    m.idle();
    EXPECT_EQ(line.buffered(), 0u);
  }
  std::string got(1 << 17, '\0');
  size_t total = 0;
  ssize_t n;
  while (total < got.size() &&
         (n = recv(fds[1], got.data() + total, got.size() - total, MSG_DONTWAIT)) > 0)
    total += size_t(n);
  EXPECT_EQ(total, host::FdLine::HIGH_WATER + 16 * 1024);
  EXPECT_EQ(got.substr(0, 3), "abc");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
