// Clocks for the benchmarks: wall time, and the CPU time of this process or of another.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>

#include <fstream>
#include <string>

namespace bench {

inline double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double cpu_s() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Time process `pid` has spent on a CPU, in seconds: the scheduler's own count in
// nanoseconds, finer than the tick-based utime and stime of /proc/PID/stat.
inline double process_cpu_s(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return double(ns) * 1e-9;
}

}  // namespace bench
