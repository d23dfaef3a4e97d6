// Descriptor lines on socket pairs and pipes: the connection is the carrier, CTS follows
// the room to write, DTR down closes the connection.
#include "host/fd_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/line_factory.h"
#include "host/signals.h"

namespace {

// A descriptor of -1 means there is nothing left to close. A test that closes an end itself must
// set it to -1, or TearDown would close that number a second time.
struct SocketPair : ::testing::Test {
  int door_end = -1, caller_end = -1;
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_end = fds[0];
    caller_end = fds[1];
  }
  void TearDown() override {
    if (door_end >= 0) close(door_end);
    if (caller_end >= 0) close(caller_end);
  }
  // One call returns at most 4096 bytes and does not wait. An empty string can mean no data, an
  // error or end of file, so tests that need to tell these apart call recv themselves.
  std::string caller_reads() {
    char buf[4096];
    ssize_t n = recv(caller_end, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
};

TEST_F(SocketPair, BytesBothWaysWithoutBlocking) {
  host::FdLine line(door_end, door_end);
  uint8_t buf[16];
  EXPECT_EQ(line.read(buf, sizeof buf), 0u);  // nothing yet, and no wait
  ASSERT_EQ(send(caller_end, "hi", 2, 0), 2);
  ASSERT_EQ(line.read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "hi");
  EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>("ok"), 2), 2u);
  EXPECT_EQ(caller_reads(), "");  // buffered until flushed
  line.flush();
  EXPECT_EQ(caller_reads(), "ok");
  EXPECT_TRUE(line.dcd());
  EXPECT_EQ(line.wait_fd(), door_end);
}

TEST_F(SocketPair, TheCallerHangingUpDropsTheCarrier) {
  host::FdLine line(door_end, door_end);
  close(caller_end);
  caller_end = -1;
  uint8_t buf[4];
  // The read meets the end of file, and the checks after it look at the state this leaves behind.
  EXPECT_EQ(line.read(buf, sizeof buf), 0u);
  EXPECT_FALSE(line.dcd());
  EXPECT_TRUE(line.cts());  // a lost line holds nothing back
  // A socket at end of file always polls as readable, so waiting on it would return at once each
  // time.
  EXPECT_EQ(line.wait_fd(), -1);
  EXPECT_EQ(line.write(buf, 4), 4u);  // output for nobody is dropped
}

TEST_F(SocketPair, CtsFallsWhileTheHostCannotTakeMore) {
  // A small send buffer lets the socket fill after a few chunks, well inside the loop's limit of
  // 1000.
  int small = 4096;
  setsockopt(door_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  host::FdLine line(door_end, door_end);
  std::vector<uint8_t> chunk(1024, 'x');
  size_t taken = 0;
  for (int i = 0; i < 1000 && line.cts(); ++i) {
    // Only the bytes the line accepted are added up, since this total is what the caller must
    // receive later.
    taken += line.write(chunk.data(), chunk.size());
    line.flush();
  }
  EXPECT_FALSE(line.cts());
  EXPECT_GE(line.buffered(), host::FdLine::HIGH_WATER);
  EXPECT_NE(line.next_event_ns(0), UINT64_MAX);  // it wants another try soon
  // The caller reads everything: the buffer drains and CTS comes back.
  size_t got = 0;
  while (got < taken) {
    line.flush();
    std::string s = caller_reads();
    got += s.size();
  }
  EXPECT_TRUE(line.cts());
  // The loop stops once enough has arrived, so equality here also rules out duplicated bytes.
  EXPECT_EQ(got, taken);
}

TEST_F(SocketPair, DroppingDtrClosesTheConnectionAfterTheLastBytes) {
  host::FdLine line(door_end, door_end);
  line.write(reinterpret_cast<const uint8_t*>("bye"), 3);
  // Nothing was flushed before this, so lowering DTR itself has to send the three buffered bytes
  // before it ends the connection.
  line.set_dtr(false);
  EXPECT_FALSE(line.dcd());
  char buf[8];
  EXPECT_EQ(recv(caller_end, buf, sizeof buf, 0), 3);
  EXPECT_EQ(recv(caller_end, buf, sizeof buf, 0), 0);  // end of file
}

TEST(FdLinePipe, ABrokenPipeIsALostCarrierNotADeadDoor) {
  // By default SIGPIPE ends the process, so the handlers must be in place before the write to the
  // broken pipe.
  host::install_signal_handlers();
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  {
    // The writing end of the input pipe stays open, so the input has not ended and the carrier can
    // be lost only through the failed write.
    host::FdLine line(in[0], out[1]);
    close(out[0]);  // the caller's side stops reading
    line.write(reinterpret_cast<const uint8_t*>("x"), 1);
    line.flush();
    EXPECT_FALSE(line.dcd());
  }
  // The inner block has destroyed the line by now. This also shows that it left the descriptor
  // open: on a closed one fcntl returns -1, which has the tested bit set.
  EXPECT_FALSE(fcntl(in[0], F_GETFL) & O_NONBLOCK);  // flags handed back as found
  close(in[0]);
  close(in[1]);
  close(out[1]);
}

// Each refusal must give both a null line and an error text. For a device that cannot be opened,
// the text has to name its path.
TEST(LineFactory, RefusesFormsItDoesNotKnow) {
  for (const char* form : {"", "fd:", "fd:x", "fd:-1", "fd:999", "serial", "tty:"}) {
    std::string error;
    EXPECT_EQ(host::open_line(form, false, error), nullptr) << form;
    EXPECT_FALSE(error.empty()) << form;
  }
  std::string error;
  EXPECT_EQ(host::open_line("tty:/nonexistent/ttyS9", false, error), nullptr);
  EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos);
}

TEST_F(SocketPair, FactoryOpensADescriptorWithTheTelnetCodec) {
  std::string error;
  auto line = host::open_line("fd:" + std::to_string(door_end), true, error);
  ASSERT_NE(line, nullptr) << error;
  // The codec's opening negotiation is buffered like other output and reaches the caller only
  // after a flush.
  line->flush();
  EXPECT_EQ(caller_reads().substr(0, 3), std::string("\xFF\xFB\x01"));  // IAC WILL ECHO
}

// Behind a BBS that negotiated the session: nothing is offered, but what the other end asks
// is answered and the commands are taken out of the data.
TEST_F(SocketPair, AQuietCodecOpensNoNegotiationYetAnswersAndStrips) {
  std::string error;
  auto line = host::open_line("fd:" + std::to_string(door_end), host::TelnetMode::Quiet, error);
  ASSERT_NE(line, nullptr) << error;
  line->flush();
  EXPECT_EQ(caller_reads(), "");
  const std::string typed =
      "A\xFF\xFD\x01"
      "B";  // IAC DO ECHO in the middle of the keys
  ASSERT_EQ(write(caller_end, typed.data(), typed.size()), ssize_t(typed.size()));
  usleep(20000);
  uint8_t buf[16];
  size_t n = line->read(buf, sizeof buf);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "AB");
  line->flush();
  EXPECT_EQ(caller_reads(), std::string("\xFF\xFB\x01"));  // WILL ECHO, asked for
}

// A descriptor that is a socket but no call: refused, with the reason.
TEST(LineFactory, RefusesASocketThatCanCarryNoCall) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  const int datagrams = socket(AF_UNIX, SOCK_DGRAM, 0);
  for (int fd : {pair[0], datagrams}) {
    std::string error;
    EXPECT_EQ(host::open_line("fd:" + std::to_string(fd), false, error), nullptr) << fd;
    EXPECT_NE(error.find("can carry no call"), std::string::npos) << error;
    close(fd);
  }
}

// A signal that comes just before the machine sleeps leaves the wake-up descriptor readable.
TEST(Signals, ASignalLeavesTheWakeUpDescriptorReadableUntilTaken) {
  host::install_signal_handlers();
  const int fd = host::signal_wait_fd();
  ASSERT_GE(fd, 0);
  raise(SIGHUP);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1);
  EXPECT_TRUE(host::take_hangup_signal());
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

// raise returns only after the handler has run, so the flags can be read at once. Taking a flag
// clears it, and the hang-up and stop flags do not affect each other.
TEST(Signals, FlagsAreTakenOnce) {
  host::install_signal_handlers();
  raise(SIGHUP);
  raise(SIGTERM);
  raise(SIGPIPE);  // ignored: the test process lives on
  EXPECT_TRUE(host::take_hangup_signal());
  EXPECT_FALSE(host::take_hangup_signal());
  EXPECT_TRUE(host::take_stop_signal());
  EXPECT_FALSE(host::take_stop_signal());
}

}  // namespace

// A line handed over already hung up is no call; one that may still bring a caller's bytes
// is, and the look takes none of the keys typed ahead.
TEST(CarriesACall, OnlyALineWithNothingMoreToComeIsNoCall) {
  struct Ends {
    int door = -1, caller = -1;  // caller -1: nothing to close, type into or hang up
  };
  struct Case {
    const char* name;
    Ends (*make)();
    const char* typed;  // sent before the look, "" for nothing
    bool hang_up;       // the caller's end closed before the look
    bool carries;
  };
  const auto socket_ends = [] {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    return Ends{fds[0], fds[1]};
  };
  const auto pipe_ends = [] {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    return Ends{fds[0], fds[1]};
  };
  const auto pty_ends = [] {
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return Ends{slave, master};
  };
  const auto empty_file = [] {
    FILE* f = std::tmpfile();  // gone with its last descriptor
    const int fd = f ? dup(fileno(f)) : -1;
    if (f) std::fclose(f);
    return Ends{fd, -1};
  };
  const auto file_of_keys = [] {
    FILE* f = std::tmpfile();
    const int fd = f ? dup(fileno(f)) : -1;
    if (f) std::fclose(f);
    EXPECT_EQ(write(fd, "Q\r", 2), 2);
    lseek(fd, 0, SEEK_SET);
    return Ends{fd, -1};
  };
  const auto dev_null = [] { return Ends{open("/dev/null", O_RDONLY), -1}; };
  const Case cases[] = {
      {"live socket, nothing typed", socket_ends, "", false, true},
      {"socket hung up", socket_ends, "", true, false},
      {"socket hung up after typing", socket_ends, "Q\r", true, true},
      {"live pipe, nothing typed", pipe_ends, "", false, true},
      {"pipe closed empty", pipe_ends, "", true, false},
      {"pipe closed after typing", pipe_ends, "Q\r", true, true},
      {"live terminal, nothing typed", pty_ends, "", false, true},
      {"terminal hung up", pty_ends, "", true, false},
      {"empty file", empty_file, "", false, false},
      {"file of keys", file_of_keys, "", false, true},
      {"/dev/null", dev_null, "", false, false},
  };
  for (const Case& c : cases) {
    Ends e = c.make();
    ASSERT_GE(e.door, 0) << c.name;
    const size_t typed = std::strlen(c.typed);
    if (typed) {
      ASSERT_EQ(write(e.caller, c.typed, typed), ssize_t(typed)) << c.name;
    }
    if (c.hang_up) close(e.caller);
    usleep(20000);  // what was typed has reached the door's end
    std::string why;
    EXPECT_EQ(host::carries_a_call(e.door, why), c.carries) << c.name << ": " << why;
    EXPECT_EQ(why.empty(), c.carries) << c.name;
    if (typed) {  // the keys are still there for the door
      char buf[8] = {};
      EXPECT_EQ(read(e.door, buf, sizeof buf), ssize_t(typed)) << c.name;
      EXPECT_EQ(std::string(buf), c.typed) << c.name;
    }
    close(e.door);
    if (!c.hang_up && e.caller >= 0) close(e.caller);
  }
}
