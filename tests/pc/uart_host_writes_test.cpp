// On the real-clock path the UART hands what the wire carried to the host in one write: at
// the next wait or idle on a line without a pace of its own, and once a FIFO burst on a
// paced line, whose machine then wakes when the FIFO has run dry rather than per character.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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
  size_t write(const uint8_t* buf, size_t len) override {
    if (len > 0) ++writes;
    return ScriptedLine::write(buf, len);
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
