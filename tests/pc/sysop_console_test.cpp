// The sysop's terminal attached to a machine: its keys reach the BIOS keyboard buffer,
// Ctrl-C is a Ctrl-Break, screen changes are drawn at the frame rate, and a child program
// gets the terminal for as long as it runs.
#include "pc/sysop_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/clock.h"
#include "host/sysop_terminal.h"
#include "host/watch_dir.h"
#include "host/watch_server.h"
#include "pc/machine.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t MS = 1'000'000;

class SysopConsoleTest : public ::testing::Test {
 protected:
  SysopConsoleTest() {
    EXPECT_EQ(pipe(keys_), 0);
    EXPECT_EQ(pipe(screen_), 0);
    fcntl(screen_[0], F_SETFL, O_NONBLOCK);
    terminal = std::make_unique<host::SysopTerminal>(keys_[0], screen_[1], false);
    device = std::make_unique<pc::SysopConsole>(machine, *terminal);
  }
  ~SysopConsoleTest() override {
    device.reset();
    terminal.reset();
    for (int fd : {keys_[0], keys_[1], screen_[0], screen_[1]}) close(fd);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  std::string drawn() {
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = read(screen_[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  void teletype(char ch) {
    pc::Regs r;
    r.set_ah(0x0E);
    r.set_al(uint8_t(ch));
    machine.int86(0x10, r);
  }
  uint16_t read_key() {
    pc::Regs r;
    r.set_ah(0x00);
    machine.int86(0x16, r);
    return r.ax;
  }

  host::SimClock clock;
  pc::Machine machine{clock};
  int keys_[2] = {-1, -1}, screen_[2] = {-1, -1};
  std::unique_ptr<host::SysopTerminal> terminal;
  std::unique_ptr<pc::SysopConsole> device;
};

TEST_F(SysopConsoleTest, KeysBeyondTheBiosBufferWaitInTheDevice) {
  type(std::string(20, 'a') + "\x1b[19~");  // twenty a's and F8
  machine.interrupt_point();
  EXPECT_EQ(machine.keyboard().size(), pc::Keyboard::CAPACITY);
  EXPECT_EQ(device->keys_waiting(), 6u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_key(), 0x1E61) << i;
  EXPECT_EQ(read_key(), 0x4200);
  EXPECT_EQ(device->keys_waiting(), 0u);
}

// A BEL through the BIOS sounds the terminal's bell, one at a time: the bells that come while
// one sounds are heard as one after it.
TEST_F(SysopConsoleTest, ABiosBellSoundsTheTerminalsBell) {
  auto bells = [this] {
    const std::string out = drawn();
    return std::count(out.begin(), out.end(), '\a');
  };
  machine.interrupt_point();
  drawn();
  for (int i = 0; i < 3; ++i) teletype('\a');
  machine.interrupt_point();
  EXPECT_EQ(bells(), 1);
  machine.wait_ms(150);
  EXPECT_EQ(bells(), 1);  // the other two, together
  machine.wait_ms(150);
  EXPECT_EQ(bells(), 0);
  teletype('\a');
  machine.interrupt_point();
  EXPECT_EQ(bells(), 1);
}

TEST_F(SysopConsoleTest, CtrlCIsDeliveredAsCtrlBreak) {
  int breaks = 0;
  machine.set_vector(0x23, [&](pc::Regs&) { ++breaks; });
  type("\x03");
  machine.interrupt_point();
  EXPECT_EQ(breaks, 1);
  EXPECT_TRUE(machine.keyboard().empty());
}

TEST_F(SysopConsoleTest, ALoneEscArrivesAfterTheQuietTimeWhileTheMachineIdles) {
  type("\x1b");
  machine.interrupt_point();
  EXPECT_TRUE(machine.keyboard().empty());
  uint64_t start = clock.now_ns();
  EXPECT_EQ(read_key(), 0x011B);  // int 16h 00h idles until it comes
  EXPECT_GE(clock.now_ns() - start, host::KeyDecoder::ESC_QUIET_NS);
}

TEST_F(SysopConsoleTest, ScreenChangesAreDrawnAtTheFrameRate) {
  machine.interrupt_point();
  EXPECT_NE(drawn().find("\x1b[2J"), std::string::npos);  // the first frame, in full
  clock.advance_ms(30);
  teletype('Q');
  machine.interrupt_point();  // the next interrupt point sees the change
  EXPECT_EQ(drawn(), "\x1b[1;1HQ\x1b[1;2H");
  teletype('R');  // within the same 20 ms: waits
  machine.interrupt_point();
  EXPECT_EQ(drawn(), "");
  machine.idle();  // wakes when the frame is due
  EXPECT_EQ(drawn(), "\x1b[1;2HR\x1b[1;3H");
  EXPECT_LE(clock.now_ns(), 30 * MS + host::SysopTerminal::FRAME_NS);
}

TEST_F(SysopConsoleTest, AChildProgramGetsTheTerminalAndTheScreenComesBackInFull) {
  machine.interrupt_point();
  drawn();
  teletype('Y');  // within the frame time: not drawn yet
  pc::Regs r;
  r.set_ah(0x02);
  r.set_dh(22);  // row 23, column 1, where the child is to start
  r.set_dl(0);
  machine.int86(0x10, r);
  machine.dos().before_exec();
  // Drawn up to date, the cursor where the PC's is, and the screen left as it is.
  EXPECT_EQ(drawn(), "\x1b[1;1HY\x1b[23;1H\x1b[0m\x1b[?7h\x1b[?25h");
  EXPECT_EQ(device->wait_fd(), -1);
  type("x");  // typed into the child
  clock.advance_ms(100);
  teletype('Z');
  machine.interrupt_point();
  EXPECT_EQ(drawn(), "");
  machine.dos().after_exec();
  machine.interrupt_point();
  std::string out = drawn();
  EXPECT_EQ(out.substr(0, 21), "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J");
  EXPECT_NE(out.find('Z'), std::string::npos);
}

TEST(SysopConsoleHeadless, DoesNothing) {
  host::SimClock clock;
  pc::Machine machine{clock};
  host::SysopTerminal none;
  pc::SysopConsole device(machine, none);
  machine.interrupt_point();
  EXPECT_EQ(device.wait_fd(), -1);
  EXPECT_EQ(device.next_event_ns(0), pc::TimedDevice::NEVER);
  EXPECT_TRUE(machine.keyboard().empty());
}

TEST_F(SysopConsoleTest, WatchersBesideTheTerminalSeeTheScreenAndTypeIntoTheSameBuffer) {
  test::TempDir dir;
  setenv("KORVA_ATTACH_DIR", dir.path().c_str(), 1);
  std::string error;
  auto server = host::open_watch_server(
      "1", [] { return host::watch::DoorInfo{}; }, error);
  unsetenv("KORVA_ATTACH_DIR");
  ASSERT_TRUE(server) << error;
  pc::SysopConsole watchers(machine, *server);
  auto attach = [&](const std::string& keys_after) {
    int fd = host::watch::connect_door(server->path(), geteuid(), error);
    EXPECT_GE(fd, 0) << error;
    std::string hello;
    host::watch::append_message(hello, host::watch::ATTACH);
    hello += keys_after;
    EXPECT_EQ(send(fd, hello.data(), hello.size(), 0), ssize_t(hello.size()));
    return fd;
  };
  auto screen_of = [](int fd) {
    host::watch::MessageReader reader;
    uint8_t buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) reader.feed(buf, size_t(n));
    host::watch::Message m;
    host::ScreenFrame frame;
    frame.cursor_col = -1;  // nothing came
    if (reader.next(m)) {
      EXPECT_TRUE(host::watch::parse_frame(m.payload, frame));
    }
    return frame;
  };

  teletype('X');
  machine.idle();
  EXPECT_NE(drawn().find('X'), std::string::npos);
  int first = attach("");
  machine.idle();
  host::ScreenFrame frame = screen_of(first);
  EXPECT_EQ(frame.cells[0][0].ch, 'X');
  EXPECT_EQ(frame.cursor_col, 1);

  // A second watcher, the screen unchanged since: it gets the screen all the same, and its
  // keys and the terminal's reach the one BIOS buffer.
  std::string key;
  host::watch::append_key(key, host::TermKey{host::TermKey::KEY, 0x3062});  // b
  int second = attach(key);
  type("a");
  clock.advance_ms(30);
  machine.idle();
  frame = screen_of(second);
  EXPECT_EQ(frame.cells[0][0].ch, 'X');
  EXPECT_EQ(screen_of(first).cursor_col, -1);  // nothing new for the first
  EXPECT_EQ(read_key(), 0x1E61);               // the terminal's a, then the watcher's b
  EXPECT_EQ(read_key(), 0x3062);
  close(first);
  close(second);
}

}  // namespace
