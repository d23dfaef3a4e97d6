// The emulated PC's interrupt machinery: the 8259, the tick, the vector table.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct MachineTest : ::testing::Test {
  MachineTest() { pc::set_machine(&m); }
  ~MachineTest() override { pc::set_machine(nullptr); }
  host::SimClock clock;
  pc::Machine m{clock};
};

TEST(Pic, EdgeTriggeredPriorityAndEndOfInterrupt) {
  pc::Pic pic;
  pic.write(pc::Pic::MASK_PORT, 0x00);
  pic.set_line(4, true);
  pic.set_line(3, true);
  EXPECT_EQ(pic.pending(), 3);  // lower number, higher priority
  pic.acknowledge(3);
  EXPECT_EQ(pic.pending(), -1);  // IRQ 4 waits while 3 is in service
  pic.set_line(0, true);
  EXPECT_EQ(pic.pending(), 0);  // a higher one may nest
  pic.acknowledge(0);
  pic.write(pc::Pic::COMMAND_PORT, pc::Pic::NONSPECIFIC_EOI);  // ends IRQ 0
  EXPECT_EQ(pic.in_service(), 0x08);
  pic.write(pc::Pic::COMMAND_PORT, pc::Pic::NONSPECIFIC_EOI);  // ends IRQ 3
  EXPECT_EQ(pic.pending(), 4);
  pic.acknowledge(4);
  pic.write(pc::Pic::COMMAND_PORT, pc::Pic::NONSPECIFIC_EOI);
  // The line is still high: no new edge, no new request.
  pic.set_line(4, true);
  EXPECT_EQ(pic.pending(), -1);
  pic.set_line(4, false);
  pic.set_line(4, true);
  EXPECT_EQ(pic.pending(), 4);
  // A line that falls before the request is taken withdraws it.
  pic.set_line(4, false);
  EXPECT_EQ(pic.pending(), -1);
  pic.set_line(4, true);
  pic.write(pc::Pic::MASK_PORT, 0x10);
  EXPECT_EQ(pic.pending(), -1);  // masked
}

// A specific end of interrupt ends the IRQ it names, whatever else is in service; port 0x20
// reads the register the last read command chose.
TEST(Pic, SpecificEndOfInterruptAndTheRegisterPort20Reads) {
  pc::Pic pic;
  pic.write(pc::Pic::MASK_PORT, 0x00);
  pic.set_line(4, true);
  pic.acknowledge(4);
  pic.set_line(0, true);
  pic.acknowledge(0);
  pic.set_line(3, true);
  EXPECT_EQ(pic.in_service(), 0x11);
  EXPECT_EQ(pic.read(pc::Pic::COMMAND_PORT), 0x08);  // the requests, as after reset
  pic.write(pc::Pic::COMMAND_PORT, pc::Pic::READ_IN_SERVICE);
  EXPECT_EQ(pic.read(pc::Pic::COMMAND_PORT), 0x11);
  pic.write(pc::Pic::COMMAND_PORT, uint8_t(pc::Pic::SPECIFIC_EOI + 4));  // not the highest
  EXPECT_EQ(pic.in_service(), 0x01);
  pic.write(pc::Pic::COMMAND_PORT, uint8_t(pc::Pic::SPECIFIC_EOI + 0));
  EXPECT_EQ(pic.in_service(), 0x00);
  EXPECT_EQ(pic.pending(), 3);
  pic.write(pc::Pic::COMMAND_PORT, pc::Pic::READ_REQUESTS);
  EXPECT_EQ(pic.read(pc::Pic::COMMAND_PORT), 0x08);
}

// Commands the model does not carry out are refused, not taken as something else.
TEST(Pic, RefusesTheCommandsItDoesNotModel) {
  struct Case {
    uint8_t command;
    const char* what;
  };
  const Case cases[] = {{0x11, "initialisation word 1"},
                        {0xA0, "rotate on end of interrupt"},
                        {0xE3, "rotate on a specific end of interrupt"},
                        {0xC7, "set priority"},
                        {0x68, "special mask mode"},
                        {0x0C, "poll"},
                        {0x00, "rotate in automatic mode off"}};
  for (const Case& c : cases) {
    pc::Pic pic;
    pic.set_line(4, true);
    pic.acknowledge(4);
    EXPECT_THROW(pic.write(pc::Pic::COMMAND_PORT, c.command), pc::Pic::PicCommandRefused) << c.what;
    EXPECT_EQ(pic.in_service(), 0x10) << c.what;  // nothing was done instead
  }
}

TEST(RealClockMachine, ServesAtEveryInterruptPointWhenItsClockHasNoRoomForItsFlag) {
  host::RealClock clock;
  volatile std::sig_atomic_t others[64] = {};
  int taken = 0;
  while (taken < 64 && clock.attach_flag(&others[taken])) ++taken;
  {
    pc::Machine m{clock};
    // The timer never raises this machine's flag, so only serving at every interrupt point
    // brings the tick (two of them in a little over 110 ms of spinning).
    uint64_t start = clock.now_ns();
    while (m.ticks_delivered() < 2 && clock.now_ns() - start < 5'000'000'000ull)
      m.interrupt_point();
    EXPECT_GE(m.ticks_delivered(), 2u);
  }
  for (int i = 0; i < taken; ++i) clock.detach_flag(&others[i]);
}

TEST_F(MachineTest, APeekReadsWhatAReadWouldWithoutTakingAnything) {
  m.outp(pc::Pic::MASK_PORT, 0xEF);
  EXPECT_EQ(m.peek(pc::Pic::MASK_PORT), 0xEF);
  m.cli();
  m.pic().set_line(4, true);
  EXPECT_EQ(m.peek(pc::Pic::COMMAND_PORT), 0x10);  // the request register
  EXPECT_EQ(m.pic().requests(), 0x10);
  EXPECT_EQ(m.peek(0x2F8), 0xFF);  // nothing there
  m.pic().set_line(4, false);
  m.sti();
}

TEST_F(MachineTest, TheTickComesEighteenPointTwoTimesASecondAndTheBiosCountsIt) {
  m.wait_ms(10000);
  EXPECT_EQ(m.ticks_delivered(), 182u);  // 10 s / 54.925 ms
  EXPECT_EQ(m.bios_ticks(), 182u);
  EXPECT_EQ(m.pic().in_service(), 0);  // the BIOS handler ended each interrupt
}

TEST_F(MachineTest, InterruptsWaitWhileTheFlagIsClear) {
  int ticks = 0;
  pc::Handler bios = m.get_vector(0x08);
  m.set_vector(0x08, [&](pc::Regs& r) {
    ++ticks;
    bios(r);  // chain to the previous handler
  });
  m.cli();
  m.wait_ms(1000);
  EXPECT_EQ(ticks, 0);
  m.sti();
  m.interrupt_point();
  EXPECT_EQ(ticks, 1);  // the ticks that fell meanwhile merged into one request
  m.wait_ms(1000);
  EXPECT_GE(ticks, 18);
}

TEST_F(MachineTest, HandlersRunWithTheFlagClearAndMayNest) {
  std::vector<int> order;
  m.pic().write(pc::Pic::MASK_PORT, 0x00);
  m.set_vector(0x0C, [&](pc::Regs&) {
    order.push_back(4);
    EXPECT_FALSE(m.interrupt_flag());
    m.sti();
    m.pic().pulse(0);  // a tick arrives while IRQ 4 is served
    m.interrupt_point();
    order.push_back(-4);
    m.outp(0x20, 0x20);
  });
  m.set_vector(0x08, [&](pc::Regs&) {
    order.push_back(0);
    m.outp(0x20, 0x20);
  });
  m.pic().set_line(4, true);
  m.interrupt_point();
  EXPECT_EQ(order, (std::vector<int>{4, 0, -4}));
  EXPECT_TRUE(m.interrupt_flag());
}

TEST_F(MachineTest, SoftwareInterruptsReachTheInstalledVectorAndCtrlBreakCallsVector23) {
  int calls = 0;
  m.set_vector(0x60, [&](pc::Regs& r) {
    ++calls;
    r.ax = 0x1234;
    EXPECT_FALSE(m.interrupt_flag());
  });
  pc::Regs r;
  m.int86(0x60, r);
  EXPECT_EQ(r.ax, 0x1234);
  EXPECT_TRUE(m.interrupt_flag());

  int breaks = 0;
  m.set_vector(0x23, [&](pc::Regs&) { ++breaks; });
  m.request_break();
  m.interrupt_point();
  m.interrupt_point();
  EXPECT_EQ(breaks, 1);
  EXPECT_EQ(calls, 1);
}

TEST_F(MachineTest, AHandlerMayReplaceItsOwnVectorWhileItRuns) {
  std::string seen;
  std::string tag = "first;";  // kept in the running handler: it must outlive the change
  m.set_vector(0x60, [this, &seen, tag](pc::Regs&) {
    m.set_vector(0x60, [&seen](pc::Regs&) { seen += "second;"; });
    seen += tag;
  });
  pc::Regs r;
  m.int86(0x60, r);
  m.int86(0x60, r);
  EXPECT_EQ(seen, "first;second;");
}

TEST(Handler, CopiesShareWhatTheyCallAndOneMovedFromIsEmpty) {
  std::string seen;
  std::string tag = "held;";  // lives in the callable, not on this stack
  pc::Handler first = [&seen, tag](pc::Regs&) { seen += tag; };
  pc::Handler copy = first;
  EXPECT_TRUE(copy == first);
  pc::Handler moved = std::move(first);
  EXPECT_FALSE(static_cast<bool>(first));
  pc::Regs r;
  first(r);               // an empty handler does nothing
  moved = pc::Handler();  // the copy alone keeps the callable now
  copy(r);
  EXPECT_EQ(seen, "held;");
}

TEST_F(MachineTest, DosDefaultCtrlBreakEndsTheProgramAndFunction4CThrowsTheCode) {
  m.request_break();
  EXPECT_THROW(m.interrupt_point(), pc::ProcessExit);
  pc::Regs r;
  r.ax = 0x4C07;
  try {
    m.int86(0x21, r);
    FAIL();
  } catch (const pc::ProcessExit& e) {
    EXPECT_EQ(e.code, 7);
  }
}

TEST_F(MachineTest, DosDateAndTimeComeFromTheClock) {
  clock.set_wall_time(host::WallTime{1999, 12, 31, 23, 59, 30, 0});
  m.wait_ms(45000);
  pc::Regs d;
  d.ax = 0x2A00;
  m.int86(0x21, d);
  pc::Regs t;
  t.ax = 0x2C00;
  m.int86(0x21, t);
  EXPECT_EQ(d.cx, 2000);
  EXPECT_EQ(d.dh(), 1);
  EXPECT_EQ(d.dl(), 1);
  EXPECT_EQ(t.ch(), 0);
  EXPECT_EQ(t.cl(), 0);
  EXPECT_EQ(t.dh(), 15);
}

}  // namespace
