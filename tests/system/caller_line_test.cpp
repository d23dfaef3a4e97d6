// The built program as a BBS runs it, with a real caller process on --line=stdio or on an
// inherited socket: the caller plays, hangs up, or the BBS signals the door; every time
// the door ends through door_exit, with the exit code and message for how the call ended,
// and writes PCBOARD.SYS back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

// Stdio: a socket on standard input and output; Socket: an inherited socket (fd 3);
// Pipes: standard input and output are two pipes.
enum class Wiring { Stdio, Socket, Pipes };

// One door process and its caller.
class Call {
 public:
  explicit Call(Wiring wiring) {
    dir_.copy_sample_bbs();
    dir_.write("PCBOARD.SYS", test::pcboard_sys());
    timeval old_times[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000
    utimes(pcboard_path().c_str(), old_times);
    const test::LineEnds ends = wiring == Wiring::Pipes ? test::pipe_line() : test::socket_line();
    EXPECT_GE(ends.door_in, 0);
    caller_in_ = ends.caller_in;
    caller_out_ = ends.caller_out;
    const int door_in = ends.door_in, door_out = ends.door_out;
    test::use_own_watch_dir();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      int null_fd = open("/dev/null", O_RDWR);
      const char* line = "--line=stdio";
      if (wiring == Wiring::Socket) {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(door_in, 3);
        line = "--line=fd:3";
      } else {
        dup2(door_in, 0);
        dup2(door_out, 1);
      }
      dup2(null_fd, 2);
      for (int fd = 4; fd < 64; ++fd) close(fd);
      execl(KORVA_BINARY, "korva", "PCBOARD.SYS", line, "--sysop=none", (char*)nullptr);
      _exit(127);
    }
    close(door_in);
    if (door_out != door_in) close(door_out);
  }
  ~Call() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (caller_in_ >= 0) close(caller_in_);
    if (caller_out_ >= 0 && caller_out_ != caller_in_) close(caller_out_);
  }

  // Reads what the caller receives until `text` has come, answering "Press (Enter)".
  bool wait_for(const std::string& text, double seconds = 60) {
    double end = now_s() + seconds;
    while (now_s() < end) {
      if (received_.find(text, seen_) != std::string::npos) {
        seen_ = received_.find(text, seen_) + text.size();
        return true;
      }
      if (!read_some(100)) return false;
      size_t enter = received_.find("(Enter)", enter_seen_);
      if (enter != std::string::npos && text.find("(Enter)") == std::string::npos) {
        enter_seen_ = enter + 7;
        type("\r");
      }
    }
    return false;
  }
  void type(const std::string& keys) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!write(caller_out_, keys.data(), keys.size());
  }
  void hang_up() { shutdown(caller_in_, SHUT_RDWR); }
  // The caller's side of a pipe stops reading: the door's next write fails with EPIPE.
  void stop_reading_only() {
    close(caller_in_);
    caller_in_ = -1;
  }
  void signal(int sig) { kill(pid_, sig); }

  // Waits for the door to end; its exit code, or -1 when it was killed or did not end.
  int wait_exit(double seconds = 90) {
    double end = now_s() + seconds;
    int status = 0;
    while (now_s() < end) {
      read_some(50);
      pid_t w = waitpid(pid_, &status, WNOHANG);
      if (w == pid_) {
        ended_ = true;
        read_some(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
      }
    }
    return -1000;
  }
  const std::string& received() const { return received_; }
  bool pcboard_written_back() const {
    struct stat st;
    return stat(pcboard_path().c_str(), &st) == 0 && st.st_mtime > 946684800 && st.st_size == 144;
  }
  std::string pcboard_path() const { return dir_.path() + "/PCBOARD.SYS"; }

 private:
  bool read_some(int timeout_ms) {
    if (caller_in_ < 0) {
      if (timeout_ms > 0) usleep(useconds_t(timeout_ms) * 1000);
      return true;
    }
    pollfd p{caller_in_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(caller_in_, buf, sizeof buf);
    if (n > 0) received_.append(buf, size_t(n));
    return n != 0;
  }

  test::TempDir dir_;
  int caller_in_ = -1, caller_out_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string received_;
  size_t seen_ = 0, enter_seen_ = 0;
};

const char* const MENU_PROMPT = "Your Choice ?? >>";
const char* const NORMAL_EXIT = "Returning to ";
const char* const CARRIER_LOST = "CARRIER LOST!!";

// The inherited socket (fd:N): a call from start to each way out.
TEST(SocketCall, CallerPlaysToQuitAndGetsTheNormalExit) {
  Call call(Wiring::Socket);
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.type("Q\r");
  EXPECT_EQ(call.wait_exit(), 0);
  EXPECT_NE(call.received().find(NORMAL_EXIT), std::string::npos);
  EXPECT_TRUE(call.pcboard_written_back());
}

TEST(SocketCall, CallerWhoHangsUpAtTheMenuIsALostCarrier) {
  Call call(Wiring::Socket);
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.hang_up();
  EXPECT_EQ(call.wait_exit(), 1);  // the call ended while the menu prompt waited
  EXPECT_TRUE(call.pcboard_written_back());
}

TEST(SocketCall, TerminationSignalEndsTheCallLikeCtrlBreak) {
  Call call(Wiring::Socket);
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.signal(SIGTERM);
  EXPECT_EQ(call.wait_exit(), 1);
  // Reason 0: the caller is still there and gets the normal exit message.
  EXPECT_NE(call.received().find(NORMAL_EXIT), std::string::npos);
  EXPECT_EQ(call.received().find(CARRIER_LOST), std::string::npos);
  EXPECT_TRUE(call.pcboard_written_back());
}

class HangUpSignal : public ::testing::TestWithParam<Wiring> {};

TEST_P(HangUpSignal, IsALostCarrier) {
  Call call(GetParam());
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.signal(SIGHUP);
  EXPECT_EQ(call.wait_exit(), 1);
  // The carrier-lost message is the local screen's only; the caller gets no exit text.
  EXPECT_EQ(call.received().find(NORMAL_EXIT), std::string::npos);
  EXPECT_TRUE(call.pcboard_written_back());
}

INSTANTIATE_TEST_SUITE_P(Wirings, HangUpSignal, ::testing::Values(Wiring::Stdio, Wiring::Socket),
                         [](const auto& info) {
                           return std::string(info.param == Wiring::Stdio ? "Stdio" : "Socket");
                         });

TEST(CallerLineBrokenPipe, AWriteToACallerWhoStoppedReadingNeverKillsTheDoor) {
  Call call(Wiring::Pipes);
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.stop_reading_only();
  call.type("H\r");  // the help screen: output to a caller who is gone
  int code = call.wait_exit();
  EXPECT_GE(code, 0) << "killed by signal " << (-1 - code);
  EXPECT_TRUE(call.pcboard_written_back());
}

}  // namespace
