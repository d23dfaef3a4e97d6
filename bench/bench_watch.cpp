// What a watcher (korva --attach) costs the call: the whole program on --line=stdio with a
// socket for the caller, the caller going through help screens and back to the menu, with
// nobody watching, with a watcher that reads everything, and with one stopped (SIGSTOP)
// that reads nothing; then the door's CPU at the menu while watched.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "figure.h"
#include "host/watch_dir.h"
#include "host/watch_protocol.h"
#include "stdio_door.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

using bench::now_s;
using bench::process_cpu_s;

constexpr int ROUNDS = 300;

// Reads until `text` has come; false after 10 s.
bool read_until(int fd, const std::string& text) {
  std::string got;
  double end = now_s() + 10;
  char buf[65536];
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (now_s() > end || poll(&p, 1, 100) < 0) return false;
    if (!(p.revents & POLLIN)) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, size_t(n));
    if (got.size() > 4096) got.erase(0, got.size() - 4096);
  }
  return true;
}

// Milliseconds per round: a help screen, Enter, the menu again.
double help_rounds(int caller) {
  double t0 = now_s();
  for (int i = 0; i < ROUNDS; ++i) {
    (void)!write(caller, "H\r", 2);
    if (!read_until(caller, "Press (Enter)")) return -1;
    (void)!write(caller, "\r", 1);
    if (!read_until(caller, "Your Choice ?? >>  ")) return -1;
  }
  return (now_s() - t0) * 1000 / ROUNDS;
}

// A watcher process that reads and drops every frame; with `flood`, it also sends the key
// 'x' as fast as the door's socket takes it.
pid_t start_watcher(const std::string& socket, bool flood = false) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    int fd = host::watch::connect_door(socket, geteuid(), error);
    if (fd < 0) _exit(1);
    std::string hello, keys;
    host::watch::append_message(hello, host::watch::ATTACH);
    (void)!send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    for (int i = 0; flood && i < 1000; ++i)
      host::watch::append_key(keys, host::TermKey{host::TermKey::KEY, 0x2D78});
    char buf[65536];
    for (;;) {
      pollfd p{fd, short(POLLIN | (flood ? POLLOUT : 0)), 0};
      poll(&p, 1, -1);
      if ((p.revents & POLLOUT) && send(fd, keys.data(), keys.size(), MSG_NOSIGNAL) < 0) _exit(0);
      if ((p.revents & POLLIN) && recv(fd, buf, sizeof buf, 0) <= 0) _exit(0);
    }
  }
  return pid;
}

// The caller types a key and erases it, ECHOES times while a watcher floods keys: the
// slowest key's milliseconds from its write to its echo (-1 when an echo never came).
constexpr int ECHOES = 100;
double slowest_echo_ms(int caller) {
  double slowest = 0;
  for (int i = 0; i < ECHOES; ++i) {
    double t0 = now_s();
    (void)!write(caller, "a", 1);
    if (!read_until(caller, "a")) return -1;
    slowest = std::max(slowest, (now_s() - t0) * 1000);
    (void)!write(caller, "\b", 1);
    if (!read_until(caller, "\b \b")) return -1;
    usleep(5000);
  }
  return slowest;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dir = fs::temp_directory_path() / ("korva_bench_watch_" + std::to_string(getpid()));
  bench::make_door_dir(dir);
  int caller = -1;
  pid_t door = bench::start_stdio_door(dir, caller, false);
  if (door < 0) return 1;
  bool at_menu = read_until(caller, "Press (Enter)");
  for (int i = 0; at_menu && i < 2; ++i) {
    (void)!write(caller, "\r", 1);
    at_menu = read_until(caller, i == 0 ? "Press (Enter)" : "Your Choice ?? >>  ");
  }
  auto sockets = host::watch::list_sockets(host::watch::user_dir(geteuid()), false);
  if (!at_menu || sockets.size() != 1) {
    std::printf("watching: the door did not reach its menu with a socket to watch\n");
  } else {
    double alone = help_rounds(caller);
    pid_t watcher = start_watcher(sockets[0]);
    usleep(200000);
    double watched = help_rounds(caller);
    kill(watcher, SIGSTOP);
    double stopped = help_rounds(caller);
    kill(watcher, SIGCONT);
    usleep(200000);
    double cpu0 = process_cpu_s(door), w0 = now_s();
    usleep(5000000);
    double cpu = process_cpu_s(door) - cpu0, wall = now_s() - w0;
    kill(watcher, SIGKILL);
    waitpid(watcher, nullptr, 0);
    // A watcher flooding 'x' (its keys echo to the caller like the caller's own).
    pid_t flooder = start_watcher(sockets[0], true);
    usleep(100000);
    double flooded = slowest_echo_ms(caller);
    kill(flooder, SIGKILL);
    waitpid(flooder, nullptr, 0);
    if (flooded < 0)
      std::printf("a watcher flooding keys: the caller's key was never echoed\n");
    else
      std::printf("a watcher flooding keys: the caller's slowest echo of %d: %.2f ms\n", ECHOES,
                  flooded);
    bench::figure("watcher flooding keys: the caller's slowest key to echo",
                  flooded < 0 ? 1e9 : flooded, "ms", bench::Goal::AtMost, 100);
    std::printf(
        "help screen and back, per round: %.1f ms alone, %.1f ms watched, %.1f ms with the "
        "watcher stopped (goal: within 10%% of alone)\n",
        alone, watched, stopped);
    std::printf("door idle at the menu while watched: %.2f%% of one core (goal < 1%%)\n",
                100 * cpu / wall);
  }
  shutdown(caller, SHUT_RDWR);
  int status = 0;
  waitpid(door, &status, 0);
  close(caller);
  fs::remove_all(dir);
  return 0;
}
