// The built door run as a BBS runs it for a telnet-less socket caller: a child process in a
// door directory with the caller on an inherited socket (--line=fd:3), its resource use
// taken when it ends.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace reliability {

class DoorProcess {
 public:
  // Starts `door` in `dir` with the drop file `drop` (a path relative to `dir`).
  DoorProcess(const std::string& door, const std::string& dir, const std::string& drop);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads until `text` has come after what earlier expects took; false when the door ends or
  // `timeout_ms` passes first.
  bool expect(const std::string& text, int timeout_ms = 30000);
  void send(const std::string& bytes);
  void kill_now();
  // Waits for the end; the exit code, 128 + signal, or -1 after `timeout_ms`.
  int wait(int timeout_ms = 30000);

  // Once ended: CPU seconds, peak resident memory in KiB (as last seen while it ran, at
  // each expected text), seconds from start to end.
  double cpu_seconds() const;
  long peak_kib() const { return peak_kib_; }
  double wall_seconds() const { return wall_; }
  const std::string& output() const { return output_; }

 private:
  bool pump(int timeout_ms);
  bool reap(bool block);
  void sample_peak();
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  size_t seen_ = 0;
  int status_ = -1;
  bool ended_ = false;
  struct rusage usage_ {};
  std::chrono::steady_clock::time_point start_;
  double wall_ = 0;
  long peak_kib_ = 0;
};

// A sysop's tool (korvaq) run in `dir` with `args`, its output to /dev/null; -1 when it could
// not start.
pid_t start_tool(const std::string& program, const std::string& dir,
                 const std::vector<std::string>& args);
// Waits for it: its exit code, or 128 + the signal that ended it.
int wait_tool(pid_t pid);

}  // namespace reliability
