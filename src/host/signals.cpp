#include "host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace host {

namespace {

volatile sig_atomic_t hangup_flag = 0;
volatile sig_atomic_t stop_flag = 0;
// A byte in this pipe for every signal: a machine about to sleep waits on its read end, so a
// signal that comes just before the sleep still wakes it.
int wake_pipe[2] = {-1, -1};

void wake() {
  if (wake_pipe[1] < 0) return;
  const int saved = errno;
  [[maybe_unused]] ssize_t n = write(wake_pipe[1], "s", 1);  // a full pipe already wakes
  errno = saved;
}
void on_hangup(int) {
  hangup_flag = 1;
  wake();
}
void on_stop(int) {
  stop_flag = 1;
  wake();
}
void drain() {
  char buf[64];
  if (wake_pipe[0] >= 0)
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep in ppoll ends at once
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_signal_handlers() {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
  set_handler(SIGPIPE, SIG_IGN);
  set_handler(SIGHUP, on_hangup);
  set_handler(SIGTERM, on_stop);
  set_handler(SIGINT, on_stop);
}

int signal_wait_fd() {
  return wake_pipe[0];
}

bool take_hangup_signal() {
  drain();
  if (!hangup_flag) return false;
  hangup_flag = 0;
  return true;
}

bool take_stop_signal() {
  drain();
  if (!stop_flag) return false;
  stop_flag = 0;
  return true;
}

void raise_hangup_flag() {
  hangup_flag = 1;
}
void raise_stop_flag() {
  stop_flag = 1;
}

}  // namespace host
