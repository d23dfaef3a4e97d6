// A serial line that is a pseudo-terminal has no modem-control lines to read: it has
// carrier and CTS while it is open, and loses the carrier when the other side closes.
#include "host/tty_line.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

TEST(TtyLineWithoutModemLines, HasCarrierWhileOpenAndLosesItWhenTheOtherSideCloses) {
  for (bool ignore_dcd : {false, true}) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string error;
    auto line = host::TtyLine::open(name, error, ignore_dcd);
    ASSERT_TRUE(line) << error;
    close(slave);
    EXPECT_FALSE(line->has_modem_lines());
    EXPECT_TRUE(line->dcd());
    EXPECT_TRUE(line->cts());
    EXPECT_TRUE(line->dsr());
    line->set_dtr(false);  // nothing to drop: the line stays
    line->set_dtr(true);
    line->service(UINT64_MAX / 2);
    EXPECT_TRUE(line->dcd());

    ASSERT_EQ(write(master, "hi", 2), 2);
    uint8_t buf[8];
    size_t got = 0;
    for (int tries = 0; tries < 200 && got < 2; ++tries) {
      got += line->read(buf + got, sizeof buf - got);
      if (got < 2) usleep(1000);
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "hi");

    close(master);
    line->read(buf, sizeof buf);  // EIO: the other side is gone
    EXPECT_FALSE(line->dcd()) << ignore_dcd;
  }
}

// A hang-up signal or the other side's end leaves no modem behind such a line to hang up.
TEST(TtyLineWithoutModemLines, IsGoneAfterAHangUpOrTheOtherSidesEnd) {
  for (bool by_signal : {true, false}) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string error;
    auto line = host::TtyLine::open(name, error);
    ASSERT_TRUE(line) << error;
    close(slave);
    EXPECT_FALSE(line->gone());
    if (by_signal) {
      line->hang_up();
    } else {
      close(master);
      master = -1;
      uint8_t buf[8];
      line->read(buf, sizeof buf);
    }
    EXPECT_TRUE(line->gone()) << by_signal;
    EXPECT_FALSE(line->dcd()) << by_signal;
    if (master >= 0) close(master);
  }
}

TEST(TtyLine, APathThatIsNoTerminalIsRefused) {
  std::string error;
  EXPECT_FALSE(host::TtyLine::open("/dev/null", error));
  EXPECT_NE(error.find("not a serial port"), std::string::npos);
}

}  // namespace
