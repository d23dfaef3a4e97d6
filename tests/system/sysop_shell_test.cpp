// The sysop's shell in the built door, as a sysop meets it: the door runs on a terminal of
// its own (a pseudo-terminal, read back through libvterm) with the caller on standard I/O.
// F5 at the menu prompt: the caller has both line ends before the shell ends, the shell
// starts on row 23 under the standby line, and what the caller typed meanwhile is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/own_watch_dir.h"
#include "support/scenario.h"
#include "support/temp_dir.h"
#include "support/vterm_screen.h"

namespace {

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

class ShellCall {
 public:
  ShellCall() {
    dir_.copy_sample_bbs();
    dir_.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
    // The shell shows where it starts, then waits until the test lets it go (30 s at most).
    go_ = dir_.path() + "/go";
    dir_.write("shell.sh", "#!/bin/sh\nprintf SHELL-PROMPT\ni=0\nwhile [ ! -e '" + go_ +
                               "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n");
    chmod((dir_.path() + "/shell.sh").c_str(), 0755);

    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    std::string slave = ptsname(master_);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &ws);
    int to_door[2], to_caller[2];
    EXPECT_EQ(pipe(to_door), 0);
    EXPECT_EQ(pipe(to_caller), 0);
    test::use_own_watch_dir();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int tty = open(slave.c_str(), O_RDWR);  // the door's controlling terminal
      if (tty < 0 || chdir(dir_.path().c_str()) != 0) _exit(127);
      dup2(to_door[0], 0);
      dup2(to_caller[1], 1);
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      for (int fd = 3; fd < 64; ++fd)
        if (fd != tty) close(fd);
      setenv("COMSPEC", (dir_.path() + "/shell.sh").c_str(), 1);
      execl(KORVA_BINARY, "korva", "DOOR.SYS", "--line=stdio", (char*)nullptr);
      _exit(127);
    }
    close(to_door[0]);
    close(to_caller[1]);
    caller_out_ = to_door[1];
    caller_in_ = to_caller[0];
    fcntl(caller_in_, F_SETFL, O_NONBLOCK);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~ShellCall() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, caller_in_, caller_out_})
      if (fd >= 0) close(fd);
  }

  // Reads both sides until `done` holds or `seconds` pass.
  template <typename Done>
  bool pump_until(Done done, double seconds = 60) {
    double end = now_s() + seconds;
    while (!done()) {
      if (now_s() > end) return false;
      pollfd p[2] = {{master_, POLLIN, 0}, {caller_in_, POLLIN, 0}};
      poll(p, caller_in_ >= 0 ? 2 : 1, 50);
      char buf[4096];
      if (caller_in_ >= 0)
        for (ssize_t n; (n = read(caller_in_, buf, sizeof buf)) > 0;)
          caller_.append(buf, size_t(n));
      for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) sysop_.append(buf, size_t(n));
    }
    return true;
  }
  bool caller_got(const std::string& text, size_t from = 0) {
    return pump_until([&] { return caller_.find(text, from) != std::string::npos; });
  }
  bool sysop_got(const std::string& text) {
    return pump_until([&] { return sysop_.find(text) != std::string::npos; });
  }
  // Through the two opening screens to the menu, where the sysop presses F5 and the shell
  // starts.
  void shell_from_the_menu() {
    for (int screen = 0; screen < 2; ++screen) {
      ASSERT_TRUE(caller_got("Press (Enter) to continue: ", caller_.size()));
      caller_types("\r");
    }
    ASSERT_TRUE(caller_got("Your Choice ?? >>  "));
    ASSERT_TRUE(sysop_got("Your Choice"));
    sysop_types("\x1b[15~");  // F5
    ASSERT_TRUE(sysop_got("SHELL-PROMPT"));
  }
  void caller_types(const std::string& bytes) {
    (void)!write(caller_out_, bytes.data(), bytes.size());
  }
  void sysop_types(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }
  void end_shell() { dir_.write("go", ""); }
  void caller_hangs_up() {
    close(caller_out_);
    close(caller_in_);
    caller_out_ = caller_in_ = -1;
  }
  int wait_exit() {
    int status = 0;
    pump_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 90);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string caller_, sysop_;

 private:
  test::TempDir dir_;
  std::string go_;
  int master_ = -1, caller_in_ = -1, caller_out_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

TEST(SysopShell, F5AtTheMenuServesTheCallerAndStartsTheShellOnRow23) {
  const std::string standby = "\r\nSysop has exited to DOS, please standby ...\r\n";
  const char XOFF = 0x13, XON = 0x11;
  ShellCall call;
  ASSERT_NO_FATAL_FAILURE(call.shell_from_the_menu());
  ASSERT_TRUE(call.caller_got(standby)) << "both line ends while the shell runs";

  // The sysop's screen as the shell found it.
  test::VtermScreen sysop;
  sysop.feed_utf8(call.sysop_.substr(0, call.sysop_.find("SHELL-PROMPT") + 12));
  EXPECT_EQ(sysop.row(22).substr(0, 43), "Sysop has exited to DOS, please standby ...");
  EXPECT_EQ(sysop.row(23).substr(0, 13), "SHELL-PROMPT ");
  EXPECT_EQ(sysop.row(21).substr(13, 17), "Your Choice ?? >>");

  // The caller types on; the door throttles at the ring's high-water mark.
  std::string typed;
  for (int i = 0; i < 200; ++i) typed.push_back(char('0' + i % 10));  // no command
  size_t before = call.caller_.size();
  call.caller_types(typed);
  ASSERT_TRUE(call.caller_got(std::string(1, XOFF), before));
  call.end_shell();
  ASSERT_TRUE(call.caller_got("Sysop has returned. Thanks for waiting, ALICE.\r\n"));
  ASSERT_TRUE(call.caller_got(std::string(1, XON), before));
  size_t back = call.caller_.find("Thanks for waiting, ALICE.\r\n") + 28;
  ASSERT_TRUE(call.pump_until([&] { return call.caller_.size() >= back + 49; }));
  std::string echoed = call.caller_.substr(back, 49);
  std::erase(echoed, XON);
  EXPECT_EQ(echoed, typed.substr(0, 48)) << "the bytes the ring kept, in order";
  call.caller_types("\r");
  ASSERT_TRUE(call.caller_got("Your Choice ?? >>  ", back));
  call.caller_types("Q\r");
  EXPECT_EQ(call.wait_exit(), 0);
  EXPECT_NE(call.caller_.find("Returning to ", back), std::string::npos);
}

TEST(SysopShell, ACallerWhoHangsUpDuringTheShellEndsTheCallWhenItEnds) {
  ShellCall call;
  ASSERT_NO_FATAL_FAILURE(call.shell_from_the_menu());
  call.caller_hangs_up();
  call.end_shell();
  EXPECT_EQ(call.wait_exit(), 1);  // the carrier-lost exit from the menu
  EXPECT_NE(call.sysop_.find("CARRIER LOST!!"), std::string::npos);
}

}  // namespace
