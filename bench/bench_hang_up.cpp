// How soon the node is free: the whole program at the menu on --line=stdio, hung up on as a
// BBS hangs up (its pseudo-terminal closes, its socket or pipes close, SIGHUP), and asked to
// end (SIGTERM) while the caller holds the output with XOFF. Each way is timed over several
// calls, from the hang-up to the moment the door's process has ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figure.h"
#include "stdio_door.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

using bench::now_s;

constexpr int CALLS = 5;

enum class Wiring { Pty, Socket, Pipes };
enum class End { CloseLine, HangUpSignal, TerminateWithXoff };

// One call: the door started in a fresh copy of the sample door directory, played to the
// menu, then ended; the seconds from the end to the door's exit (-1 if it did not end).
double one_call(Wiring wiring, End end) {
  fs::path dir = fs::temp_directory_path() / ("korva_hangup_" + std::to_string(getpid()));
  fs::remove_all(dir);
  bench::make_door_dir(dir);
  std::ofstream(dir / "KRVAUSER.FIL", std::ios::binary);
  int caller_in = -1, caller_out = -1, door_in = -1, door_out = -1;
  std::string slave;
  if (wiring == Wiring::Pty) {
    caller_in = caller_out = posix_openpt(O_RDWR | O_NOCTTY);
    if (caller_in < 0 || grantpt(caller_in) != 0 || unlockpt(caller_in) != 0) return -1;
    slave = ptsname(caller_in);
  } else if (wiring == Wiring::Pipes) {
    int to_door[2], to_caller[2];
    if (pipe(to_door) != 0 || pipe(to_caller) != 0) return -1;
    caller_in = to_caller[0];
    caller_out = to_door[1];
    door_in = to_door[0];
    door_out = to_caller[1];
  } else {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    caller_in = caller_out = fds[0];
    door_in = door_out = fds[1];
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (wiring == Wiring::Pty) door_in = door_out = open(slave.c_str(), O_RDWR);
    dup2(door_in, 0);
    dup2(door_out, 1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    execl(KORVA_BINARY, "korva", "DOOR.SYS", "--line=stdio", "--sysop=none", (char*)nullptr);
    _exit(127);
  }
  if (door_in >= 0) close(door_in);
  if (door_out >= 0 && door_out != door_in) close(door_out);

  // To the menu: the opening screen and the new player's welcome each wait for Enter.
  std::string got;
  size_t seen = 0;
  auto wait_for = [&](const char* text) {
    double limit = now_s() + 30;
    while (now_s() < limit) {
      size_t at = got.find(text, seen);
      if (at != std::string::npos) {
        seen = at + std::string(text).size();
        return true;
      }
      pollfd p{caller_in, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(caller_in, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
    }
    return false;
  };
  bool ready = wait_for("(Enter)") && write(caller_out, "\r", 1) == 1 && wait_for("(Enter)") &&
               write(caller_out, "\r", 1) == 1 && wait_for("Your Choice ?? >>  ");
  if (ready && end == End::TerminateWithXoff) {
    ready = write(caller_out, "H\r\x13", 3) == 3;  // the help screen, held at once
    usleep(300000);
  } else {
    usleep(100000);
  }
  double from = now_s();
  if (end == End::CloseLine || !ready) {
    close(caller_in);
    if (caller_out != caller_in) close(caller_out);
    caller_in = caller_out = -1;
  } else {
    kill(pid, end == End::HangUpSignal ? SIGHUP : SIGTERM);
  }
  double took = -1;
  while (now_s() < from + 30) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      took = now_s() - from;
      break;
    }
    usleep(1000);
  }
  if (took < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (caller_in >= 0) close(caller_in);
  if (caller_out >= 0 && caller_out != caller_in) close(caller_out);
  fs::remove_all(dir);
  return ready ? took : -1;
}

void measure(const char* what, Wiring wiring, End end, double goal_s) {
  std::vector<double> times;
  for (int i = 0; i < CALLS; ++i) times.push_back(one_call(wiring, end));
  std::sort(times.begin(), times.end());
  bool all_ended = times.front() >= 0;
  double worst = all_ended ? times.back() : 1e9;
  std::printf("%s: median %.3f s, worst %.3f s over %d calls%s\n", what, times[CALLS / 2],
              times.back(), CALLS, all_ended ? "" : " (a door did not end)");
  bench::figure(std::string(what) + ": door gone after (worst of 5)", worst, "s",
                bench::Goal::AtMost, goal_s);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  measure("pseudo-terminal closed at the menu", Wiring::Pty, End::CloseLine, 0.5);
  measure("socket closed at the menu", Wiring::Socket, End::CloseLine, 0.5);
  measure("pipes closed at the menu", Wiring::Pipes, End::CloseLine, 0.5);
  measure("SIGHUP at the menu, the caller's socket left open", Wiring::Socket, End::HangUpSignal,
          0.5);
  measure("SIGTERM with the caller's XOFF holding the help screen", Wiring::Pipes,
          End::TerminateWithXoff, 5);
  return 0;
}
