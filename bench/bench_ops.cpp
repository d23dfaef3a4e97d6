// What a byte of display is made of: the CPU time of each operation the door performs for
// it, one at a time in a loop on the real clock, wired as the program wires it (16550A,
// socket line, the door's own hooks in front of int 10h and int 21h). The serial driver
// rewrites IER twice for every byte it queues and takes one interrupt for each FIFO burst
// it sends (three register accesses a byte sent); the local screen takes one DOS call and
// two BIOS video calls for every character;
// the display checks the keyboard once a byte. The sums put the display's figures in terms
// of these costs.
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_support.h"
#include "console/input.h"
#include "console/localscreen.h"
#include "console/output.h"
#include "door/hardware.h"
#include "host/fd_line.h"
#include "platform/platform.h"

namespace {

using bench::thread_cpu_s;

// CPU nanoseconds of one call of `op`, the best of five rounds of `n` calls (the machine is
// shared: the best round is the one least disturbed).
double ns_each(long n, const std::function<void()>& op) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    double t0 = thread_cpu_s();
    for (long i = 0; i < n; ++i) op();
    best = std::min(best, (thread_cpu_s() - t0) / double(n) * 1e9);
  }
  return best;
}

// The core's speed while the figures are taken, in dependent additions a second (about one
// a clock cycle): a shared or throttled machine shows here as well as in every figure.
double additions_per_s() {
  const long n = 400'000'000;
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    unsigned long x = 0;
    double t0 = thread_cpu_s();
    for (long i = 0; i < n; ++i) {
      asm volatile("" : "+r"(x));
      ++x;
    }
    best = std::max(best, double(n) / (thread_cpu_s() - t0));
    if (x != unsigned(n)) return 0;
  }
  return best;
}

// A reader on the caller's end that takes everything until end of file.
pid_t start_reader(int fd, int other_end) {
  pid_t pid = fork();
  if (pid == 0) {
    close(other_end);
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  return pid;
}

}  // namespace

int main() {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  pid_t reader = start_reader(fds[1], fds[0]);
  close(fds[1]);
  {
    bench::DoorRig rig(std::make_unique<host::FdLine>(fds[0], fds[0]), true);
    const uint16_t base = door.com_base;
    const long n = 1'000'000;
    unsigned sink = 0;
    double lsr = ns_each(n, [&] { sink += inportb(uint16_t(base + uart::LSR)); });
    double mcr = ns_each(n, [&] { outportb(uint16_t(base + uart::MCR), uart::MCR_DTR_RTS_OUT2); });
    double key = ns_each(n, [&] { sink += uint16_t(door_key_is(0x0B)); });
    double cursor = ns_each(n, [&] {
      int row, col;
      int10_read_cursor(row, col);
      sink += unsigned(row);
    });
    // A line of text as a display file holds it: 79 characters and a line feed.
    static char line[81];
    for (int i = 0; i < 79; ++i) line[i] = char('a' + i % 26);
    line[79] = '\n';
    const long lines = 20'000;
    double local = ns_each(lines, [&] { local_ansi_puts(line); }) / 80;
    door.local_display_on = 0;
    double remote = ns_each(lines, [&] { door_ansi_puts(line); }) / 80;
    door.local_display_on = 1;
    double both = ns_each(lines, [&] { door_ansi_puts(line); }) / 80;
    std::printf("one register read (LSR)                     %6.1f ns\n", lsr);
    std::printf("one register write (MCR, unchanged)         %6.1f ns\n", mcr);
    std::printf("the display's keyboard check (Ctrl-K)       %6.1f ns\n", key);
    std::printf("one BIOS video call through the hook (03h)  %6.1f ns\n", cursor);
    std::printf("one character to the local screen           %6.1f ns\n", local);
    std::printf("one byte to the caller, local display off   %6.1f ns\n", remote);
    std::printf("one byte to both screens                    %6.1f ns\n", both);
    std::printf("(the display's goal, 0.08 CPU s/MiB, is %.1f ns a byte)\n", 0.08e9 / (1 << 20));
    std::printf("(CPU time of the door's thread, the best of five rounds; %u)\n", sink & 1u);
    std::printf(
        "the core's speed meanwhile: %.2f G dependent additions a second (about its clock)\n",
        additions_per_s() / 1e9);
  }
  shutdown(fds[0], SHUT_WR);
  close(fds[0]);
  waitpid(reader, nullptr, 0);
}
