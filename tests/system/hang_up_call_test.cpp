// The built door hung up on as BBS software hangs up on it: the pseudo-terminal it runs on
// closes (which sends it SIGHUP), the socket closes, the pipes close, or the BBS sends
// SIGHUP while the caller's side stays open. Each time the door is gone soon after (long
// before any wait of its own would end it: how soon is make bench's figure) and leaves the
// files as a lost carrier does. A termination request while the caller holds output with
// XOFF, or while the door sits on a port that is not there, ends it within five seconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bbs_door.h"
#include "support/own_watch_dir.h"
#include "support/pcboard_sys.h"
#include "support/temp_dir.h"

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr time_t OLD_TIME = 946684800;  // 1 January 2000

// One KORVA.DAT record: 50 characters of question, 28 of answer, CR LF.
std::string question(const std::string& answer) {
  std::string q = "WHAT IS THE WORD?", a = answer;
  q.resize(50, ' ');
  a.resize(28, ' ');
  return q + a + "\r\n";
}

// Pty: a pseudo-terminal that is the door's controlling terminal and its standard input
// and output. Socket: an inherited socket (fd 3). Pipes: standard input and output are two
// pipes.
enum class Wiring { Pty, Socket, Pipes };

class Door {
 public:
  Door(Wiring wiring, std::vector<std::string> words) {
    dir_.copy_sample_bbs();
    dir_.write("PCBOARD.SYS", test::pcboard_sys());
    dir_.write("KRVAUSER.FIL", "");
    dir_.write("KORVA.DAT", question("ALPHA") + question("BRAVO") + question("CHARLIE"));
    timeval old_times[2] = {{OLD_TIME, 0}, {OLD_TIME, 0}};
    utimes((dir_.path() + "/PCBOARD.SYS").c_str(), old_times);
    int door_in = -1, door_out = -1;
    std::string slave;
    if (wiring == Wiring::Pty) {
      caller_in_ = posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(caller_in_, 0);
      EXPECT_EQ(grantpt(caller_in_), 0);
      EXPECT_EQ(unlockpt(caller_in_), 0);
      slave = ptsname(caller_in_);
      caller_out_ = caller_in_;
    } else {
      const test::LineEnds ends = wiring == Wiring::Pipes ? test::pipe_line() : test::socket_line();
      EXPECT_GE(ends.door_in, 0);
      caller_in_ = ends.caller_in;
      caller_out_ = ends.caller_out;
      door_in = ends.door_in;
      door_out = ends.door_out;
    }
    std::vector<std::string> args = {"korva", "PCBOARD.SYS"};
    args.insert(args.end(), words.begin(), words.end());
    if (wiring == Wiring::Socket) args.push_back("--line=fd:3");
    args.push_back("--sysop=none");
    test::use_own_watch_dir();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      int null_fd = open("/dev/null", O_RDWR);
      if (wiring == Wiring::Pty) {
        // Opened without O_NOCTTY by a session leader: the door's controlling terminal.
        door_in = door_out = open(slave.c_str(), O_RDWR);
      }
      if (wiring == Wiring::Socket) {
        dup2(door_in, 3);
        door_in = door_out = null_fd;
      }
      dup2(door_in, 0);
      dup2(door_out, 1);
      dup2(null_fd, 2);
      // Nothing of the caller's side stays open in the door (fd 3 is the socket's).
      for (int fd = wiring == Wiring::Socket ? 4 : 3; fd < 64; ++fd) close(fd);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(KORVA_BINARY, argv.data());
      _exit(127);
    }
    if (door_in >= 0) close(door_in);
    if (door_out >= 0 && door_out != door_in) close(door_out);
  }
  ~Door() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close_caller();
  }

  // Reads what the caller receives until `text` has come after what was seen before.
  bool expect(const std::string& text, double seconds = 60) {
    double end = now_s() + seconds;
    for (;;) {
      size_t at = received_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (now_s() > end || !read_some(100)) return false;
    }
  }
  void type(const std::string& keys) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!write(caller_out_, keys.data(), keys.size());
  }
  // The caller's side closes; the time it did.
  double close_caller() {
    if (caller_in_ >= 0) close(caller_in_);
    if (caller_out_ >= 0 && caller_out_ != caller_in_) close(caller_out_);
    caller_in_ = caller_out_ = -1;
    return now_s();
  }
  double signal(int sig) {
    kill(pid_, sig);
    return now_s();
  }
  // The door's exit code once it has ended (-1 if it did not, 128 + N for signal N), and
  // when it was seen to end.
  int wait_exit(double& ended_at, double seconds = 60) {
    double end = now_s() + seconds;
    int status = 0;
    while (now_s() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_at = now_s();
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (caller_in_ >= 0)
        read_some(2);
      else
        usleep(2000);
    }
    return -1;
  }
  // The caller's side stays open but reads nothing more.
  void stop_reading() { reading_ = false; }
  void write_file(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
  bool pcboard_written_back() const {
    struct stat st;
    return stat((dir_.path() + "/PCBOARD.SYS").c_str(), &st) == 0 && st.st_mtime > OLD_TIME &&
           st.st_size == 144;
  }
  // The player's points as KRVAUSER.FIL holds them.
  std::string points() const {
    std::string r = dir_.read("KRVAUSER.FIL");
    return r.size() == 81 ? std::string(r.c_str() + 40) : "no record: " + std::to_string(r.size());
  }

 private:
  bool read_some(int timeout_ms) {
    if (!reading_) {
      usleep(useconds_t(timeout_ms) * 1000);
      return true;
    }
    pollfd p{caller_in_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(caller_in_, buf, sizeof buf);
    if (n > 0) received_.append(buf, size_t(n));
    return n > 0;
  }

  test::TempDir dir_;
  int caller_in_ = -1, caller_out_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool reading_ = true;
  std::string received_;
  size_t seen_ = 0;
};

const char* const ENTER = "Press (Enter) to continue: ";
const char* const MENU = "Your Choice ?? >>  ";
const char* const GUESS = "Enter your guess";

// To the menu (opening screen, new player's welcome), or on to the second question of a
// test with the first one answered right.
void play_to(Door& door, bool in_a_test) {
  ASSERT_TRUE(door.expect(ENTER));
  door.type("\r");
  ASSERT_TRUE(door.expect(ENTER));
  door.type("\r");
  ASSERT_TRUE(door.expect(MENU));
  if (!in_a_test) return;
  door.type("K\r");
  ASSERT_TRUE(door.expect(ENTER));
  door.type("\r");
  ASSERT_TRUE(door.expect(GUESS));
  door.type("ALPHA\r");
  ASSERT_TRUE(door.expect(GUESS));
}

enum class How { Close, SignalWhileTheCallerTypesOn };

struct HangUpCase {
  const char* name;
  Wiring wiring;
  How how;
  bool in_a_test;
};

class HangUpCall : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(HangUpCall, TheDoorIsGoneSoonWithTheFilesOfALostCarrier) {
  const HangUpCase& c = GetParam();
  Door door(c.wiring, {"--line=stdio"});
  play_to(door, c.in_a_test);
  if (HasFatalFailure()) return;
  usleep(100000);  // the door waits at the prompt
  double hung_up = 0;
  if (c.how == How::Close) {
    hung_up = door.close_caller();
  } else {
    hung_up = door.signal(SIGHUP);
    door.type("BRAVO\rCHARLIE\r");  // a caller who keeps typing: answers that must not count
  }
  double ended = 0;
  int code = door.wait_exit(ended);
  EXPECT_EQ(code, c.in_a_test ? 0 : 1);  // as after a lost carrier at the menu, or in a test
  // Well inside the five seconds a hang-up may take, and far from the minute-long waits a
  // missed hang-up falls into; a loaded test machine must not make this a race.
  EXPECT_LT(ended - hung_up, 3.0);
  EXPECT_TRUE(door.pcboard_written_back());
  EXPECT_EQ(door.points(), c.in_a_test ? "3000" : "0000");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HangUpCall,
    ::testing::Values(
        HangUpCase{"PtyClosesAtTheMenu", Wiring::Pty, How::Close, false},
        HangUpCase{"PtyClosesInATest", Wiring::Pty, How::Close, true},
        HangUpCase{"SocketClosesAtTheMenu", Wiring::Socket, How::Close, false},
        HangUpCase{"SocketClosesInATest", Wiring::Socket, How::Close, true},
        HangUpCase{"PipesCloseAtTheMenu", Wiring::Pipes, How::Close, false},
        HangUpCase{"PipesCloseInATest", Wiring::Pipes, How::Close, true},
        HangUpCase{"SignalOnAPtyInATest", Wiring::Pty, How::SignalWhileTheCallerTypesOn, true},
        HangUpCase{"SignalOnPipesInATest", Wiring::Pipes, How::SignalWhileTheCallerTypesOn, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The caller holds the output with XOFF, or stops reading while a long help text is sent.
class TerminationCall : public ::testing::TestWithParam<bool> {};

TEST_P(TerminationCall, WhileOutputIsStuckEndsWithinFiveSeconds) {
  bool xoff = GetParam();
  Door door(Wiring::Pipes, {"--line=stdio"});
  std::string help;
  for (int i = 0; i < 3000; ++i) help += std::string(70, char('a' + i % 26)) + "\r\n";
  door.write_file("KORVA.HLP", help);
  play_to(door, false);
  if (HasFatalFailure()) return;
  if (xoff) {
    door.type("H\r\x13");  // the help screen, held at once
  } else {
    door.type("H\r");
    ASSERT_TRUE(door.expect("More: "));
    door.stop_reading();
    door.type("NS\r");  // the rest without stopping, to a caller who reads no more
  }
  usleep(500000);
  double asked = door.signal(SIGTERM);
  double ended = 0;
  EXPECT_EQ(door.wait_exit(ended), 0);  // ended during a command
  EXPECT_LT(ended - asked, 5.0);

  EXPECT_TRUE(door.pcboard_written_back());
  EXPECT_EQ(door.points(), "0000");
}

INSTANTIATE_TEST_SUITE_P(Output, TerminationCall, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "HeldWithXoff" : "NotRead");
                         });

TEST(TerminationOnAPortThatIsNotThere, EndsWithinFiveSeconds) {
  // No line answers at 0200h: the door sees a port whose output never drains.
  Door door(Wiring::Pipes, {"PORT:0200:3"});
  usleep(1500000);  // well into the opening screen
  double asked = door.signal(SIGTERM);
  double ended = 0;
  EXPECT_EQ(door.wait_exit(ended), 0);  // ended before the menu
  EXPECT_LT(ended - asked, 5.0);
  EXPECT_TRUE(door.pcboard_written_back());
}

// The door reads a PORT option only in the word after the drop file: one further on is no
// option, and the port stays where the drop file puts it, for the door and its line alike.
TEST(PortOptionWord, OnlyTheWordAfterTheDropFileMovesThePort) {
  // The IRQ is read from two characters, as the door reads it: "053" is IRQ 5.
  {
    Door door(Wiring::Pipes, {"PORT:03F8:053", "--line=stdio"});
    EXPECT_TRUE(door.expect("Press (Enter) to continue", 20)) << "PORT:03F8:053";
  }
  for (const char* second : {"X", "PORT:03F8:5"}) {
    Door door(Wiring::Pipes, {second, "PORT:03F8:3", "--line=stdio"});
    EXPECT_TRUE(door.expect("Press (Enter) to continue", 20)) << second;
  }
}

}  // namespace
