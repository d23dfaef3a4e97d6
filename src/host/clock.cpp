#include "host/clock.h"

#include <signal.h>
#include <sys/time.h>

#include <ctime>

namespace host {

namespace {

// The one-shot timer behind RealClock::flag(): raised by SIGALRM, lowered by the machine.
volatile std::sig_atomic_t alarm_flag = 1;
volatile std::sig_atomic_t alarm_armed = 0;
uint64_t alarm_at_ns = 0;
int real_clocks = 0;
struct sigaction previous_alarm_action {};

void on_alarm(int) {
  alarm_armed = 0;
  alarm_flag = 1;
}

}  // namespace

RealClock::RealClock() {
  flag_ = &alarm_flag;
  if (real_clocks++ > 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // the host's calls carry on; only the flag changes
  sigaction(SIGALRM, &sa, &previous_alarm_action);
}

RealClock::~RealClock() {
  if (--real_clocks > 0) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  alarm_armed = 0;
  sigaction(SIGALRM, &previous_alarm_action, nullptr);
}

uint64_t RealClock::now_ns() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

WallTime RealClock::wall_time() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  return WallTime{t.tm_year + 1900,          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  int(ts.tv_nsec / 10000000)};
}

void RealClock::raise_flag_at(uint64_t at_ns, uint64_t now_ns) {
  if (at_ns <= now_ns) {
    alarm_flag = 1;
    return;
  }
  // A timer already due sooner raises the flag in time: the machine asks again then.
  if (alarm_armed && alarm_at_ns <= at_ns) return;
  uint64_t us = (at_ns - now_ns + 999) / 1000;
  itimerval t{};
  t.it_value.tv_sec = time_t(us / 1000000);
  t.it_value.tv_usec = suseconds_t(us % 1000000);
  alarm_at_ns = at_ns;
  alarm_armed = 1;
  setitimer(ITIMER_REAL, &t, nullptr);
}

int RealClock::sleep_until(pollfd* fds, size_t count, uint64_t deadline_ns) {
  uint64_t now = now_ns();
  if (deadline_ns <= now) return poll(fds, nfds_t(count), 0);
  uint64_t wait = deadline_ns - now;
  timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
  // The flag's timer has nothing to say during a sleep (the machine serves when it wakes):
  // stopped, it costs no signal either.
  if (alarm_armed && alarm_at_ns < deadline_ns) {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    alarm_armed = 0;
  }
  // One that fires meanwhile must not cut the sleep short: it is held back until it ends.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  sigaddset(&mask, SIGALRM);
  return ppoll(fds, nfds_t(count), &ts, &mask);
}

WallTime SimClock::wall_time() const {
  tm t{};
  t.tm_year = start_.year - 1900;
  t.tm_mon = start_.month - 1;
  t.tm_mday = start_.day;
  t.tm_hour = start_.hour;
  t.tm_min = start_.minute;
  t.tm_sec = start_.second;
  t.tm_isdst = 0;
  uint64_t elapsed_cs = (now_ - start_offset_) / 10000000ull + uint64_t(start_.hundredths);
  time_t base = timegm(&t) + time_t(elapsed_cs / 100);
  tm out{};
  gmtime_r(&base, &out);
  return WallTime{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,          out.tm_hour,
                  out.tm_min,         out.tm_sec,     int(elapsed_cs % 100)};
}

}  // namespace host
