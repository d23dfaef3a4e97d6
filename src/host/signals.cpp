/*
 * Turns asynchronous signals into flags that ordinary code polls: a handler stores 1, and the
 * matching take function reads the flag and clears it.
 */
#include "host/signals.h"

#include <signal.h>

#include <csignal>

namespace host {

namespace {

volatile sig_atomic_t hangup_flag = 0;
volatile sig_atomic_t stop_flag = 0;

void on_hangup(int) {
  hangup_flag = 1;
}
void on_stop(int) {
  stop_flag = 1;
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
  set_handler(SIGPIPE, SIG_IGN);
  set_handler(SIGHUP, on_hangup);
  set_handler(SIGTERM, on_stop);
  set_handler(SIGINT, on_stop);
}

bool take_hangup_signal() {
  if (!hangup_flag) return false;
  hangup_flag = 0;
  return true;
}

bool take_stop_signal() {
  // SIGTERM and SIGINT share this flag, so both arriving before one call yield a single true.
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
