#include "host/clock.h"

#include <signal.h>
#include <sys/time.h>

#include <ctime>

namespace host {

namespace {

// Behind RealClock::flag(): a timer of the process's own CPU time (user and system) raises
// it every SERVE_CPU_US of running. It costs nothing while the process sleeps (no signal,
// no call to stop or restart it) and keeps a busy machine serving its devices and ticks.
constexpr long SERVE_CPU_US = 1000;
volatile std::sig_atomic_t running_flag = 1;
int real_clocks = 0;
itimerval previous_timer{};
// The flags the timer raises besides running_flag: those the real clocks were given.
constexpr int MAX_FLAGS = 8;
volatile std::sig_atomic_t* volatile given_flags[MAX_FLAGS] = {};

void raise_all() {
  running_flag = 1;
  for (volatile std::sig_atomic_t* f : given_flags)
    if (f) *f = 1;
}

void on_cpu_time(int) {
  raise_all();
}

}  // namespace

RealClock::RealClock() {
  flag_ = &running_flag;
  if (real_clocks++ > 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_cpu_time;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // the host's calls carry on; only the flag changes
  sigaction(SIGPROF, &sa, nullptr);
  itimerval t{};
  t.it_interval.tv_usec = SERVE_CPU_US;
  t.it_value.tv_usec = SERVE_CPU_US;
  setitimer(ITIMER_PROF, &t, &previous_timer);
}

RealClock::~RealClock() {
  if (--real_clocks > 0) return;
  // The timer stops; the handler stays (it only raises the flag), so that a signal of the
  // timer still on its way can never end the process with SIGPROF's default action.
  setitimer(ITIMER_PROF, &previous_timer, nullptr);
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
  // Later moments are seen within a millisecond of running, or by the next sleep's end.
  if (at_ns <= now_ns) raise_all();
}

bool RealClock::attach_flag(volatile std::sig_atomic_t* f) {
  for (auto& slot : given_flags) {
    if (!slot) {
      *f = 1;
      slot = f;  // from here on the timer raises it
      flag_ = f;
      return true;
    }
  }
  return false;
}

void RealClock::detach_flag(volatile std::sig_atomic_t* f) {
  for (auto& slot : given_flags)
    if (slot == f) slot = nullptr;
  if (flag_ == f) flag_ = &running_flag;
}

int RealClock::sleep_until(pollfd* fds, size_t count, uint64_t deadline_ns) {
  uint64_t now = now_ns();
  uint64_t wait = deadline_ns > now ? deadline_ns - now : 0;
  timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
  return ppoll(fds, nfds_t(count), &ts, nullptr);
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
