// The built door under a BBS that writes DOOR32.SYS: the comm type and handle choose the
// caller's line (an inherited telnet socket, standard I/O, a local game), the command line
// overrides them, and a telnet caller plays a whole game through the socket. The BBS that
// hands over a socket has negotiated the session: the door opens no negotiation of its own
// there (unless --telnet), yet still takes the commands out of what arrives. A handle that
// can carry no call is a start-up failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/bbs_door.h"
#include "support/temp_dir.h"

namespace {

const std::string IAC_WILL_ECHO = "\xFF\xFB\x01";

std::string door32_sys(const std::string& type, const std::string& handle,
                       const std::string& handle_name = "ANNIE") {
  return type + "\r\n" + handle + "\r\n38400\r\nSomeBBS 1.0\r\n7\r\nAnn Lee\r\n" + handle_name +
         "\r\n100\r\n60\r\n1\r\n3\r\n";
}

// Question n's answer is ANSWERS[n - 1].
const char* const ANSWERS[] = {"ALPHA", "BRAVO", "CHARLIE"};

std::string question_file() {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    std::string q = "QUESTION " + std::to_string(i + 1), a = ANSWERS[i];
    q.resize(50, ' ');
    a.resize(28, ' ');
    out += q + a + "\r\n";
  }
  return out;
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() { close(fd[1]); }
  int fd[2] = {-1, -1};  // fd[0] the caller's (handed to a CallerEnd), fd[1] the door's
};

class Door32Call : public ::testing::Test {
 protected:
  Door32Call() {
    dir.copy_sample_bbs();
    dir.write("KORVA.DAT", question_file());
  }
  test::TempDir dir;
};

TEST_F(Door32Call, ATelnetCallerPlaysAGameThroughTheInheritedSocket) {
  dir.write("DOOR32.SYS", door32_sys("2", "5"));
  SocketPair line;
  test::Wiring w;
  w.inherit_fd = line.fd[1];
  w.inherit_as = 5;
  test::BbsDoor door(dir.path(), {"DOOR32.SYS", "--sysop=none"}, w);
  test::CallerEnd caller(line.fd[0], line.fd[0], /*telnet=*/true);

  ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << caller.received();
  EXPECT_EQ(caller.commands(), "");  // the BBS negotiated the session: the door asks nothing
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  EXPECT_NE(caller.received().find("ANNIE"), std::string::npos);  // the handle is the name
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.send("K\r");
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  caller.send("\r");
  // A negotiation and a window-size report in the middle of the first answer.
  const std::string naws("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 12);
  const std::string guesses[] = {"AL" + naws + "PHA\r", "BRAVO\r", "CHA\xFF\xFD\x18RLIE\r"};
  for (const std::string& guess : guesses) {
    ASSERT_TRUE(caller.expect("Enter your guess")) << caller.received().substr(
        caller.received().size() > 400 ? caller.received().size() - 400 : 0);
    caller.send(guess);
  }
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.send("Q\r");
  EXPECT_EQ(door.wait(), 0) << door.errors();
  const std::string records = dir.read("KRVAUSER.FIL");
  ASSERT_EQ(records.size(), 81u);
  EXPECT_EQ(records.substr(0, 6), std::string("ANNIE\0", 6));
  EXPECT_EQ(records.substr(40, 5), std::string("9000\0", 5));
  EXPECT_NE(dir.read("index.hs").find("009000"), std::string::npos);
  // The commands in the guesses were taken out and answered (the codec is on).
  EXPECT_NE(caller.commands().find("\xFF\xFE\x1F"), std::string::npos);  // DONT NAWS
  EXPECT_NE(caller.commands().find("\xFF\xFC\x18"), std::string::npos);  // WONT TTYPE
}

TEST_F(Door32Call, AHangUpEndsTheDoorWithTheCarrierLostMessageAndCodeOne) {
  dir.write("DOOR32.SYS", door32_sys("2", "7"));
  SocketPair line;
  test::Wiring w;
  w.inherit_fd = line.fd[1];
  w.inherit_as = 7;
  w.sysop_screen = true;
  test::BbsDoor door(dir.path(), {"DOOR32.SYS", "--sysop=tty"}, w);
  test::CallerEnd caller(line.fd[0], line.fd[0], true);
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.hang_up();
  EXPECT_TRUE(door.sysop_saw("CARRIER LOST!!"));
  EXPECT_EQ(door.wait(), 1);  // the call ended at the menu prompt
}

// Which line the caller ends up on, and whether the telnet codec sits on it.
struct LineCase {
  const char* name;
  std::string type, handle;
  std::vector<std::string> options;
  bool on_socket;   // else on standard I/O
  bool negotiates;  // the door opens telnet negotiation itself
};

class Door32Line : public Door32Call, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Door32Line, ComesFromTheFileUnlessTheCommandLineSaysOtherwise) {
  const LineCase& c = GetParam();
  dir.write("DOOR32.SYS", door32_sys(c.type, c.handle));
  SocketPair socket_line;
  int pipe_in[2], pipe_out[2];
  ASSERT_EQ(pipe(pipe_in), 0);
  ASSERT_EQ(pipe(pipe_out), 0);
  test::Wiring w;
  w.inherit_fd = socket_line.fd[1];
  w.inherit_as = 5;
  w.stdin_fd = pipe_in[0];
  w.stdout_fd = pipe_out[1];
  std::vector<std::string> args = {"DOOR32.SYS", "--sysop=none"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  test::BbsDoor door(dir.path(), args, w);
  close(pipe_in[0]);
  close(pipe_out[1]);
  test::CallerEnd on_socket(socket_line.fd[0], socket_line.fd[0]);
  test::CallerEnd on_stdio(pipe_out[0], pipe_in[1]);
  test::CallerEnd& caller = c.on_socket ? on_socket : on_stdio;
  test::CallerEnd& other = c.on_socket ? on_stdio : on_socket;

  ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << door.errors();
  EXPECT_EQ(caller.received().find(IAC_WILL_ECHO) != std::string::npos, c.negotiates);
  // A peer that speaks no telnet, as a BBS's relay: nothing but the door's screens.
  if (!c.negotiates) {
    EXPECT_EQ(caller.received().find('\xFF'), std::string::npos);
  }
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_FALSE(other.expect("\r", 0));
  EXPECT_EQ(other.received(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Door32Line,
    ::testing::Values(
        LineCase{"TelnetSocket", "2", "5", {}, true, false},
        LineCase{"TelnetSocketTheDoorServes", "2", "5", {"--telnet"}, true, true},
        LineCase{"TelnetSocketWithoutTheCodec", "2", "5", {"--no-telnet"}, true, false},
        // No socket: the BBS runs the door on standard I/O and speaks telnet.
        LineCase{"NoHandle", "2", "-1", {}, false, false},
        LineCase{"HandleThatIsNoSocket", "2", "0", {}, false, false},
        LineCase{"NoHandleWithTheCodec", "2", "-1", {"--telnet"}, false, true},
        // Comm type 0 written for a telnet call: --line makes it one.
        LineCase{"LocalTypeOnAGivenLine", "0", "5", {"--line=fd:5"}, true, false},
        LineCase{"LocalTypeOnAGivenTelnetLine", "0", "5", {"--line=fd:5", "--telnet"}, true, true},
        LineCase{"GivenLineOverTheHandle", "2", "5", {"--line=stdio"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Door32Call, OnTheCallersTerminalNoSysopScreenIsDrawnOnIt) {
  // A BBS that runs the door on a pseudo-terminal and writes no socket handle.
  dir.write("DOOR32.SYS", door32_sys("2", "-1"));
  test::PtyPair pty;
  test::Wiring w;
  w.stdin_fd = w.stdout_fd = pty.slave;
  w.stdin_is_terminal = true;
  test::BbsDoor door(dir.path(), {"DOOR32.SYS"}, w);
  close(pty.slave);
  pty.slave = -1;
  test::CallerEnd caller(dup(pty.master), dup(pty.master));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << door.errors();
    caller.send("\r");
  }
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_EQ(caller.received().find("ALT-H=Help"), std::string::npos);  // the status rows
  EXPECT_EQ(caller.received().find(IAC_WILL_ECHO), std::string::npos);
}

TEST_F(Door32Call, CommTypeZeroIsALocalGame) {
  dir.write("DOOR32.SYS", door32_sys("0", "-1"));
  int pipe_in[2], pipe_out[2];
  ASSERT_EQ(pipe(pipe_in), 0);
  ASSERT_EQ(pipe(pipe_out), 0);
  test::Wiring w;
  w.stdin_fd = pipe_in[0];
  w.stdout_fd = pipe_out[1];
  w.sysop_screen = true;
  test::BbsDoor door(dir.path(), {"DOOR32.SYS", "--sysop=tty"}, w);
  close(pipe_in[0]);
  close(pipe_out[1]);
  test::CallerEnd stdio(pipe_out[0], pipe_in[1]);
  EXPECT_TRUE(door.sysop_saw("Press (Enter) to continue"));
  EXPECT_TRUE(door.sysop_saw("(Local) ANNIE"));  // the status row, as for a 52-line file
  kill(door.pid(), SIGTERM);
  EXPECT_EQ(door.wait(), 0);  // ended before the menu
  EXPECT_FALSE(stdio.expect("\r", 0));
  EXPECT_EQ(stdio.received(), "");
}

TEST_F(Door32Call, AnUnreadableFileEndsTheStartWithTheReadMessage) {
  std::string huge = door32_sys("2", "5") + std::string(10 * 1024 * 1024, 'x');
  for (const std::string& bytes :
       {std::string("2\r\n5\r\n38400\r\n"), huge, door32_sys("2", "five"), door32_sys("3", "5")}) {
    dir.write("door32.sys", bytes);
    test::BbsDoor door(dir.path(), {"door32.sys", "--sysop=none"}, test::Wiring{});
    EXPECT_EQ(door.wait(), 1);
    EXPECT_NE(door.errors().find("Error reading: door32.sys"), std::string::npos) << door.errors();
  }
}

// ENiGMA½'s socket doors: the BBS listens on a port and the door connects to it
// (--line=tcp:HOST:PORT); the connection is the caller's line, without telnet unless asked.
class SocketDoor : public Door32Call {
 protected:
  SocketDoor() {
    EXPECT_NE(bbs.port, 0);
    dir.write("DOOR32.SYS", door32_sys("2", "-1"));
  }
  std::string line_option(const char* host = "127.0.0.1") const {
    return std::string("--line=tcp:") + host + ":" + std::to_string(bbs.port);
  }
  test::LoopbackListener bbs;
};

TEST_F(SocketDoor, TheDoorConnectsToTheBbsAndTheCallerPlaysThroughIt) {
  for (bool telnet : {false, true}) {
    std::vector<std::string> args = {"DOOR32.SYS", "--sysop=none", line_option()};
    if (telnet) args.push_back("--telnet");
    test::BbsDoor door(dir.path(), args, test::Wiring{});
    const int line = bbs.accept_one();
    ASSERT_GE(line, 0) << door.errors();
    test::CallerEnd caller(line, dup(line), telnet);
    ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << door.errors();
    if (telnet)
      EXPECT_NE(caller.commands().find(IAC_WILL_ECHO), std::string::npos);
    else
      EXPECT_EQ(caller.received().find('\xFF'), std::string::npos);  // no telnet on it
    caller.send("\r");
    ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
    EXPECT_NE(caller.received().find("ANNIE"), std::string::npos);
    caller.send("\r");
    ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
    caller.send("Q\r");
    EXPECT_EQ(door.wait(), 0) << door.errors();
    EXPECT_TRUE(caller.expect("Returning to "));
    EXPECT_FALSE(caller.read_some(2000));  // the door closed its end
    EXPECT_EQ(door.errors(), "");
  }
  EXPECT_EQ(dir.read("KRVAUSER.FIL").substr(0, 6), std::string("ANNIE\0", 6));
}

TEST_F(SocketDoor, TheCallerHangingUpEndsTheDoor) {
  test::BbsDoor door(dir.path(), {"DOOR32.SYS", "--sysop=none", line_option("localhost")},
                     test::Wiring{});
  const int line = bbs.accept_one();
  ASSERT_GE(line, 0) << door.errors();
  test::CallerEnd caller(line, dup(line));
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << door.errors();
  caller.hang_up();
  EXPECT_EQ(door.wait(5000), 0);  // ended before the menu
}

TEST_F(SocketDoor, NoBbsListeningIsAStartUpFailure) {
  close(bbs.fd);
  bbs.fd = -1;
  test::BbsDoor door(dir.path(), {"DOOR32.SYS", "--sysop=none", line_option()}, test::Wiring{});
  EXPECT_EQ(door.wait(15000), 1);
  EXPECT_NE(door.errors().find("korva: cannot connect to 127.0.0.1 port " +
                               std::to_string(bbs.port) + ": Connection refused\n"),
            std::string::npos)
      << door.errors();
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), "");
}

// A handle that is a socket but no caller's connection: the door says so and ends as when
// a line cannot be opened, before anyone signs in.
TEST_F(Door32Call, AHandleThatCanCarryNoCallIsAStartUpFailure) {
  struct Case {
    const char* name;
    int fd;
    const char* why;
  };
  test::LoopbackListener listener;
  const int listening = listener.fd;
  ASSERT_NE(listener.port, 0);
  const int datagrams = socket(AF_INET, SOCK_DGRAM, 0);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[0]);  // the caller hung up before the door started
  // A TCP caller who connected and hung up.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(uint16_t(listener.port));
  const int gone_caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(gone_caller, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const int tcp_gone = listener.accept_one();
  close(gone_caller);
  for (const Case& c : {Case{"listening", listening, "a listening socket, not a connection"},
                        Case{"udp", datagrams, "a datagram socket, not a connection"},
                        Case{"unconnected", unconnected, "a socket connected to nobody"},
                        Case{"peer closed", pair[1], "the other end has hung up already"},
                        Case{"tcp peer closed", tcp_gone, "the other end has hung up already"}}) {
    dir.write("DOOR32.SYS", door32_sys("2", "5"));
    test::Wiring w;
    w.inherit_fd = c.fd;
    w.inherit_as = 5;
    test::BbsDoor door(dir.path(), {"DOOR32.SYS", "--sysop=none"}, w);
    EXPECT_EQ(door.wait(10000), 1) << c.name;
    EXPECT_NE(door.errors().find(std::string("korva: the DOOR32.SYS comm handle: descriptor 5 "
                                             "can carry no call: ") +
                                 c.why + "\n"),
              std::string::npos)
        << c.name << ": " << door.errors();
    EXPECT_EQ(dir.read("KRVAUSER.FIL"), "") << c.name;  // nobody signed in
  }
  for (int fd : {datagrams, unconnected, pair[1], tcp_gone}) close(fd);
}

}  // namespace
