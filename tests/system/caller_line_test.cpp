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

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void put(std::string& b, size_t at, const std::string& s) { b.replace(at, s.size(), s); }
void put16(std::string& b, size_t at, int v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}

// A new-layout PCBOARD.SYS for a caller on COM1 with ANSI, 60 minutes left, no event.
std::string pcboard_sys() {
  std::string b(144, ' ');
  put(b, 0, "-1");
  put(b, 2, " 0");
  put(b, 4, " 0");
  put(b, 6, " 0");
  put(b, 9, "-1");
  b[11] = 'Y';
  put(b, 13, "38400");
  put(b, 18, "38400");
  put16(b, 23, 7);
  put(b, 25, "LINE           ");
  put(b, 40, "SECRET      ");
  put16(b, 52, 600);
  put16(b, 54, 0);
  put(b, 56, "12:00");
  put16(b, 61, 60);
  put16(b, 63, 1024);
  put16(b, 76, 0);
  put16(b, 78, 5);
  put(b, 84, "LINE TESTER              ");
  put16(b, 109, 60);
  b[111] = 3;
  put(b, 112, "00:00");
  put(b, 117, " 0");
  put(b, 119, " 0");
  put(b, 121, std::string(4, '\0'));
  b[125] = '1';
  return b;
}

enum class Wiring { Stdio, Socket };

// One door process and its caller.
class Call {
 public:
  explicit Call(Wiring wiring) {
    fs::copy(fs::path(KORVA_SOURCE_DIR) / "bbs", dir_.path(), fs::copy_options::recursive);
    std::ofstream(dir_.path() / "PCBOARD.SYS", std::ios::binary) << pcboard_sys();
    timeval old_times[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000
    utimes((dir_.path() / "PCBOARD.SYS").c_str(), old_times);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    caller_ = fds[0];
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      int null_fd = open("/dev/null", O_RDWR);
      const char* line = "--line=stdio";
      if (wiring == Wiring::Stdio) {
        dup2(fds[1], 0);
        dup2(fds[1], 1);
      } else {
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(fds[1], 3);
        line = "--line=fd:3";
      }
      dup2(null_fd, 2);
      execl(KORVA_BINARY, "korva", "PCBOARD.SYS", line, "--sysop=none", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
  }
  ~Call() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (caller_ >= 0) close(caller_);
  }

  // Reads what the caller receives until `text` has come, answering "Press (Enter)".
  bool wait_for(const std::string& text, double seconds = 10) {
    double end = now_s() + seconds;
    while (now_s() < end) {
      if (received_.find(text, seen_) != std::string::npos) {
        seen_ = received_.find(text, seen_) + text.size();
        return true;
      }
      size_t before = received_.size();
      if (!read_some(100)) return false;
      size_t enter = received_.find("(Enter)", std::max(before, enter_seen_));
      if (enter != std::string::npos && text.find("(Enter)") == std::string::npos) {
        enter_seen_ = enter + 7;
        type("\r");
      }
    }
    return false;
  }
  void type(const std::string& keys) { (void)!send(caller_, keys.data(), keys.size(), MSG_NOSIGNAL); }
  void hang_up() {
    shutdown(caller_, SHUT_RDWR);
  }
  void stop_reading_only() { shutdown(caller_, SHUT_RD); }
  void signal(int sig) { kill(pid_, sig); }

  // Waits for the door to end; its exit code, or -1 when it was killed or did not end.
  int wait_exit(double seconds = 30) {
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
    return stat((dir_.path() / "PCBOARD.SYS").c_str(), &st) == 0 && st.st_mtime > 946684800 &&
           st.st_size == 144;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{caller_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = recv(caller_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) received_.append(buf, size_t(n));
    return n != 0;
  }

  test::TempDir dir_;
  int caller_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string received_;
  size_t seen_ = 0, enter_seen_ = 0;
};

const char* const MENU_PROMPT = "Your Choice ?? >>";
const char* const NORMAL_EXIT = "Returning to ";
const char* const CARRIER_LOST = "CARRIER LOST!!";

class CallerLine : public ::testing::TestWithParam<Wiring> {};

TEST_P(CallerLine, CallerPlaysToQuitAndGetsTheNormalExit) {
  Call call(GetParam());
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.type("Q");
  EXPECT_EQ(call.wait_exit(), 0);
  EXPECT_NE(call.received().find(NORMAL_EXIT), std::string::npos);
  EXPECT_TRUE(call.pcboard_written_back());
}

TEST_P(CallerLine, CallerWhoHangsUpAtTheMenuIsALostCarrier) {
  Call call(GetParam());
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.hang_up();
  EXPECT_EQ(call.wait_exit(), 1);  // the call ended while the menu prompt waited
  EXPECT_TRUE(call.pcboard_written_back());
}

TEST_P(CallerLine, TerminationSignalEndsTheCallLikeCtrlBreak) {
  Call call(GetParam());
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.signal(SIGTERM);
  EXPECT_EQ(call.wait_exit(), 1);
  // Reason 0: the caller is still there and gets the normal exit message.
  EXPECT_NE(call.received().find(NORMAL_EXIT), std::string::npos);
  EXPECT_EQ(call.received().find(CARRIER_LOST), std::string::npos);
  EXPECT_TRUE(call.pcboard_written_back());
}

TEST_P(CallerLine, HangUpSignalIsALostCarrier) {
  Call call(GetParam());
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.signal(SIGHUP);
  EXPECT_EQ(call.wait_exit(), 1);
  // The carrier-lost message is the local screen's only; the caller gets no exit text.
  EXPECT_EQ(call.received().find(NORMAL_EXIT), std::string::npos);
  EXPECT_TRUE(call.pcboard_written_back());
}

INSTANTIATE_TEST_SUITE_P(Wirings, CallerLine, ::testing::Values(Wiring::Stdio, Wiring::Socket),
                         [](const auto& info) {
                           return info.param == Wiring::Stdio ? "Stdio" : "Socket";
                         });

TEST(CallerLineBrokenPipe, AWriteToACallerWhoStoppedReadingNeverKillsTheDoor) {
  Call call(Wiring::Stdio);
  ASSERT_TRUE(call.wait_for(MENU_PROMPT)) << call.received();
  call.stop_reading_only();  // the door's next write fails with EPIPE
  call.type("H");             // the help screen: output to a caller who is gone
  int code = call.wait_exit();
  EXPECT_GE(code, 0) << "killed by signal " << (-1 - code);
  EXPECT_TRUE(call.pcboard_written_back());
}

}  // namespace
