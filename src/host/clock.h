// Clocks for the emulated PC: the real one (monotonic time for the tick, local wall time
// for the DOS date and time) and a simulated one for tests, which only moves when told to.
#pragma once
#include <poll.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace host {

// Local wall-clock time as DOS reports it.
struct WallTime {
  int year = 1991, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds on a monotonic scale.
  virtual uint64_t now_ns() const = 0;
  virtual WallTime wall_time() const = 0;
  // True when time moves only by advance(): waits must advance it rather than block.
  virtual bool simulated() const = 0;
  // Moves a simulated clock forward; a real clock ignores it.
  virtual void advance_to(uint64_t /*ns*/) {}

  // A clock that is not simulated is not read between waits: the machine tests a flag at
  // its interrupt points (which costs no more than reading a variable) and serves its
  // devices when it is up. The clock raises it by the moment given to raise_flag_at, or
  // sooner.
  volatile std::sig_atomic_t& flag() { return *flag_; }
  virtual void raise_flag_at(uint64_t /*at_ns*/, uint64_t /*now_ns*/) {}
  // A flag the clock raises as well from now on: one a machine keeps beside what it reads
  // at every interrupt point, so testing it is one load. False when the clock cannot take
  // it (the machine then serves at every interrupt point). flag() is the flag last given.
  virtual bool attach_flag(volatile std::sig_atomic_t* f) {
    flag_ = f;
    return true;
  }
  virtual void detach_flag(volatile std::sig_atomic_t* f) {
    if (flag_ == f) flag_ = &own_flag_;
  }
  // Sleeps until one of `fds` is readable (or hung up), a signal arrives or the monotonic
  // time reaches `deadline_ns`, whichever comes first; returns as ppoll does (the count of
  // descriptors ready, with their revents set, or -1 with errno).
  virtual int sleep_until(pollfd* /*fds*/, size_t /*count*/, uint64_t /*deadline_ns*/) { return 0; }

 protected:
  volatile std::sig_atomic_t* flag_ = &own_flag_;
  volatile std::sig_atomic_t own_flag_ = 1;
};

// The host's clocks. The flag is raised by a timer of the process's CPU time (SIGPROF), so
// a machine that runs serves its devices at least every millisecond of running, and one
// that sleeps is woken only by what it waits for.
class RealClock final : public Clock {
 public:
  RealClock();
  ~RealClock() override;
  uint64_t now_ns() const override;
  WallTime wall_time() const override;
  bool simulated() const override { return false; }
  void raise_flag_at(uint64_t at_ns, uint64_t now_ns) override;
  bool attach_flag(volatile std::sig_atomic_t* f) override;
  void detach_flag(volatile std::sig_atomic_t* f) override;
  int sleep_until(pollfd* fds, size_t count, uint64_t deadline_ns) override;
};

class SimClock : public Clock {
 public:
  explicit SimClock(WallTime start = WallTime{1991, 1, 5, 12, 0, 0, 0}) : start_(start) {}
  uint64_t now_ns() const override { return now_; }
  WallTime wall_time() const override;
  bool simulated() const override { return true; }
  void advance_to(uint64_t ns) override {
    if (ns > now_) now_ = ns;
  }
  void advance_ms(uint64_t ms) { now_ += ms * 1000000ull; }
  void set_wall_time(WallTime w) {
    start_ = w;
    start_offset_ = now_;
  }

 private:
  WallTime start_;
  uint64_t now_ = 0;
  uint64_t start_offset_ = 0;
};

}  // namespace host
