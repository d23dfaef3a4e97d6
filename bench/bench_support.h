// A door in remote mode on the real clock, wired to a host line through the emulated
// 16550A, as the program wires it: for the benchmarks of the caller's line.
#pragma once
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "console/console_state.h"
#include "console/takeover.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/timekeeping.h"
#include "host/clock.h"
#include "host/line.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "timing.h"

namespace bench {

// Times this process went to sleep of its own accord (voluntary context switches): each is
// one host wake-up.
inline long sleeps() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_nvcsw;
}

class DoorRig {
 public:
  DoorRig(std::unique_ptr<host::Line> line, bool local_display)
      : machine_(clock_), line_(std::move(line)) {
    pc::set_machine(&machine_);
    door = DoorState{};
    console = ConsoleState{};
    timer_state = TimerState{};
    uart_ = std::make_unique<pc::Uart>(machine_, 0x3F8, 4, *line_, pc::UartModel::Uart16550A);
    door.com_port = 1;
    door.local_mode = 0;
    door.ansi_mode = 1;
    door.page_length = 0;
    door.local_display_on = local_display ? 1 : 0;
    door.minutes_left = 600;
    std::strcpy(door.connect_speed, "38400");
    door.show_file_buffer = buffer_;
    read_clock(door.now_time, door.today_date);
    hardware_setup(1);
  }
  ~DoorRig() {
    hardware_restore();
    line_->flush();
    pc::set_machine(nullptr);
  }
  pc::Machine& machine() { return machine_; }
  host::Line& line() { return *line_; }

 private:
  host::RealClock clock_;
  pc::Machine machine_;
  std::unique_ptr<host::Line> line_;
  std::unique_ptr<pc::Uart> uart_;
  uint8_t buffer_[2048] = {};
};

}  // namespace bench
