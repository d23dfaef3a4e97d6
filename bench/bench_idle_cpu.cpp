// CPU used by a door whose caller sits idle at a prompt for 10 s, as a share of one core.
// The caller is a second process on a socket; it types Enter after the 10 s.
#include <sys/wait.h>

#include "bench_support.h"
#include "console/input.h"
#include "figure.h"
#include "host/fd_line.h"

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
  pid_t caller = fork();
  if (caller == 0) {
    close(fds[0]);
    usleep(useconds_t(seconds * 1e6));
    (void)!write(fds[1], "\r", 1);
    char sink[4096];
    while (read(fds[1], sink, sizeof sink) > 0) {
    }
    _exit(0);
  }
  close(fds[1]);
  double cpu, wall;
  long wakeups;
  {
    bench::DoorRig rig(std::make_unique<host::FdLine>(fds[0], fds[0]), true);
    char answer[32];
    double cpu0 = bench::cpu_s(), t0 = bench::now_s();
    long sleeps0 = bench::sleeps();
    door_input_line(answer, 20);
    cpu = bench::cpu_s() - cpu0;
    wall = bench::now_s() - t0;
    wakeups = bench::sleeps() - sleeps0;
  }
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  waitpid(caller, nullptr, 0);
  std::printf(
      "idle prompt: %.2f s wall, %.4f s CPU = %.4f%% of one core (goal <= 0.02%%), "
      "%.2f host wake-ups a second (goal <= 2)\n",
      wall, cpu, 100.0 * cpu / wall, double(wakeups) / wall);
  bench::figure("idle caller at a prompt: CPU", 100.0 * cpu / wall, "% of a core",
                bench::Goal::AtMost, 0.02);
  bench::figure("idle caller at a prompt: host wake-ups", double(wakeups) / wall, "/s",
                bench::Goal::AtMost, 2);
  return 0;
}
