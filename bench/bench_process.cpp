// The whole program as a BBS runs it: the door on --line=stdio with a socket for the caller,
// in a scratch copy of the sample door directory. Time from start to the first byte the
// caller receives, CPU while the caller sits at the menu, peak memory over a game.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using bench::process_cpu_s;

long voluntary_switches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
  return 0;
}

// Reads what arrives until the line has been quiet for `quiet_ms` (or `limit_ms` passed).
size_t read_until_quiet(int fd, int quiet_ms, int limit_ms, double* first_byte = nullptr) {
  size_t total = 0;
  double end = now_s() + limit_ms / 1000.0;
  char buf[65536];
  while (now_s() < end) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, quiet_ms);
    if (r <= 0) {
      if (total > 0 || r < 0) break;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (total == 0 && first_byte) *first_byte = now_s();
    total += size_t(n);
  }
  return total;
}

std::string remote_door_sys() {
  std::ifstream in(fs::path(KORVA_SOURCE_DIR) / "bbs" / "DOOR.SYS", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (s.rfind("COM0:", 0) == 0) s.replace(0, 5, "COM1:");
  return s;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);  // the door may end before the caller stops typing
  setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path dir = fs::temp_directory_path() / ("korva_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy(fs::path(KORVA_SOURCE_DIR) / "bbs", dir, fs::copy_options::recursive);
  // The door's watch socket stays in the benchmark's directory, off the sysop's listing.
  fs::create_directories(dir / "watch");
  setenv("KORVA_ATTACH_DIR", (dir / "watch").c_str(), 1);
  { std::ofstream(dir / "DOOR.SYS", std::ios::binary) << remote_door_sys(); }
  int caller = -1;
  double t0 = now_s();
  pid_t door = bench::start_stdio_door(dir, caller, true);
  if (door < 0) return 1;
  double first = 0;
  size_t got = read_until_quiet(caller, 300, 5000, &first);
  if (got == 0) {
    std::printf("whole program: the caller received nothing (is --line=stdio wired?)\n");
  } else {
    std::printf("start to first byte at the caller: %.2f ms (goal < 20 ms)\n", (first - t0) * 1000);
    bench::figure("whole program: start to the caller's first byte", (first - t0) * 1000, "ms",
                  bench::Goal::AtMost, 20);
    // Through the opening screen to the menu, then an idle caller for 10 s.
    for (int i = 0; i < 2; ++i) {
      (void)!write(caller, "\r", 1);
      read_until_quiet(caller, 300, 3000);
    }
    double cpu0 = process_cpu_s(door), w0 = now_s();
    long wake0 = voluntary_switches(door);
    read_until_quiet(caller, 20000, 20000);
    double cpu = process_cpu_s(door) - cpu0, wall = now_s() - w0;
    double wakeups = double(voluntary_switches(door) - wake0) / wall;
    std::printf(
        "whole program idle at the menu: %.4f s CPU in %.1f s = %.4f%% of one core, %.2f host "
        "wake-ups a second\n",
        cpu, wall, 100 * cpu / wall, wakeups);
    bench::figure("whole program idle at the menu: CPU", 100 * cpu / wall, "% of a core",
                  bench::Goal::AtMost, 0.02);
    bench::figure("whole program idle at the menu: host wake-ups", wakeups, "/s",
                  bench::Goal::AtMost, 2);
    // A game: the Testing room, three wrong answers to each question, back and quit.
    const char* keys[] = {"K",   "\r",  "X\r", "X\r", "X\r", "X\r", "X\r", "X\r",
                          "X\r", "X\r", "X\r", "\r",  "\r",  "Q",   "\r",  "\r"};
    for (const char* k : keys) {
      (void)!write(caller, k, strlen(k));
      read_until_quiet(caller, 200, 3000);
    }
  }
  shutdown(caller, SHUT_RDWR);  // the caller hangs up, whatever state the door is in
  int status = 0;
  rusage ru{};
  double deadline = now_s() + 15;
  pid_t w = 0;
  while ((w = wait4(door, &status, WNOHANG, &ru)) == 0 && now_s() < deadline) usleep(20000);
  if (w == 0) {
    kill(door, SIGKILL);
    wait4(door, &status, 0, &ru);
    std::printf("whole program: the door did not end within 15 s of the hang-up\n");
  } else {
    std::printf("peak memory of the door over the call: %.2f MiB (goal < 8 MiB); exit code %d\n",
                double(ru.ru_maxrss) / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    bench::figure("whole program: peak memory over a game", double(ru.ru_maxrss) / 1024, "MiB",
                  bench::Goal::AtMost, 8);
  }
  close(caller);
  fs::remove_all(dir);
  return 0;
}
