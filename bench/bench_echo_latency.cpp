// Key-to-echo latency on the stdio line (pipes, as a BBS runs a native door): a second
// process types 1000 keys one at a time and waits for each echo; median and p99.
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "bench_support.h"
#include "console/input.h"
#include "figure.h"
#include "host/fd_line.h"

namespace {
// KEYS must stay a multiple of PER_LINE: 1000 / 100 gives ten input calls, and leftover keys would
// have no call to echo them.
constexpr int KEYS = 1000, PER_LINE = 100;
}

int main() {
  int to_door[2], to_caller[2];
  if (pipe(to_door) != 0 || pipe(to_caller) != 0) return 1;
  pid_t caller = fork();
  if (caller == 0) {
    close(to_door[0]);
    close(to_caller[1]);
    std::vector<double> us;
    char c;
    // Gives the parent time to set up the door, so its start-up does not count in the first key's
    // time.
    usleep(100000);
    for (int i = 0; i < KEYS; ++i) {
      char key = char('a' + i % 26);
      double t0 = bench::now_s();
      (void)!write(to_door[1], &key, 1);
      // Discards other output, such as what follows an Enter, until the key itself comes back.
      do {
        if (read(to_caller[0], &c, 1) != 1) _exit(1);
      } while (c != key);
      us.push_back((bench::now_s() - t0) * 1e6);
      if ((i + 1) % PER_LINE == 0) (void)!write(to_door[1], "\r", 1);
    }
    std::sort(us.begin(), us.end());
    std::printf(
        "key to echo over stdio pipes: median %.1f us, p99 %.1f us, max %.1f us "
        "(%d keys; goal well under 1 ms)\n",
        us[us.size() / 2], us[us.size() * 99 / 100], us.back(), KEYS);
    bench::figure("key to echo, one door: p99", us[us.size() * 99 / 100], "us", bench::Goal::AtMost,
                  1000);
    // _exit does not flush stdio, so buffered figures would be lost without this.
    std::fflush(stdout);
    close(to_door[1]);
    _exit(0);
  }
  close(to_door[1]);
  close(to_caller[0]);
  {
    bench::DoorRig rig(std::make_unique<host::FdLine>(to_door[0], to_caller[1]), true);
    char answer[PER_LINE + 8];
    for (int line = 0; line < KEYS / PER_LINE && door.call_ended == 0; ++line)
      door_input_line(answer, PER_LINE + 2);
  }
  // Must come before waitpid: a caller still waiting for an echo then reads end of file and exits.
  close(to_caller[1]);
  waitpid(caller, nullptr, 0);
  return 0;
}
