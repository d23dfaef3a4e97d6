#include "host/clock.h"

#include <ctime>

namespace host {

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
  return WallTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min,         t.tm_sec,     int(ts.tv_nsec / 10000000)};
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
  return WallTime{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour,
                  out.tm_min,         out.tm_sec,     int(elapsed_cs % 100)};
}

}  // namespace host
