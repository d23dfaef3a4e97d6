// Standard I/O on a terminal: raw for the call, put back afterwards.
#include "host/stdio_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "host/tty_line.h"

namespace {

void wait_readable(const host::Line& line) {
  // The wait is capped at 100 ms and its result is not needed, as the callers read again either
  // way. Their loops of 200 tries therefore give up after about 20 seconds instead of hanging.
  pollfd p{line.wait_fd(), POLLIN, 0};
  poll(&p, 1, 100);
}

TEST(StdioLine, ATerminalIsRawForTheCallAndPutBackAfter) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal has to start in line mode, or the checks after the block would pass without
  // anything having been put back.
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    // The line lives only in this block: its destructor restores the settings, and the slave stays
    // open so that they can be read afterwards.
    host::StdioLine line(slave, slave);
    termios during;
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & ICRNL);  // Enter arrives as CR
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before));

    // Nothing typed yet is no hang-up.
    uint8_t none;
    EXPECT_EQ(line.read(&none, 1), 0u);
    EXPECT_TRUE(line.dcd());

    // A key reaches the door at once, without Enter, and CR stays CR.
    ASSERT_EQ(write(master, "k\r", 2), 2);
    uint8_t buf[8] = {};
    size_t got = 0;
    // The two bytes may come in separate reads, so each read appends after what is already there.
    for (int i = 0; i < 200 && got < 2; ++i) {
      got += line.read(buf + got, sizeof buf - got);
      if (got < 2) wait_readable(line);
    }
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(buf[0], 'k');
    EXPECT_EQ(buf[1], '\r');
  }
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  close(slave);
  close(master);
}

TEST(StdioLine, PipesAreLeftAsTheyAre) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  {
    host::StdioLine line(in[0], out[1]);
    ASSERT_EQ(write(in[1], "x", 1), 1);
    uint8_t b = 0;
    size_t got = 0;
    for (int i = 0; i < 200 && !got; ++i) {
      got = line.read(&b, 1);
      if (!got) wait_readable(line);
    }
    EXPECT_EQ(b, 'x');
  }
  // The line leaves the descriptors it was given open, so closing all four is the test's job, and
  // only once the line is gone.
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

}  // namespace

namespace {

TEST(TtyLine, AnEmptyReadIsNoHangUpAndKeysComeThrough) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string error;
  // The line opens the terminal by its name and so has a descriptor of its own beside the test's
  // slave.
  auto line = host::TtyLine::open(ttyname(slave), error);
  ASSERT_TRUE(line) << error;
  uint8_t b = 0;
  EXPECT_EQ(line->read(&b, 1), 0u);
  EXPECT_GE(line->wait_fd(), 0);  // still connected
  ASSERT_EQ(write(master, "\r", 1), 1);
  size_t got = 0;
  for (int i = 0; i < 200 && !got; ++i) {
    got = line->read(&b, 1);
    if (!got) wait_readable(*line);
  }
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(b, '\r');
  // The line goes first, while the master is still open, so that it lets go of a terminal that is
  // still connected.
  line.reset();
  close(slave);
  close(master);
}

}  // namespace
