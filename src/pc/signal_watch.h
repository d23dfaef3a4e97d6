// Turns the host's pending signals into what the PC sees: a hang-up drops the UART's
// carrier for good (or, on a call without a serial line, ends it as Ctrl-Break does); a
// termination request is a Ctrl-Break, delivered through vector 23h at the next interrupt
// point. A hang-up that comes before the door has set up its port is kept until it has:
// then it drops that port's carrier, or on a call without one ends it through the door's
// own Ctrl-Break handler.
#pragma once
#include "pc/device.h"
#include "pc/regs.h"

namespace pc {

class Machine;
class Uart;

class SignalWatch final : public TimedDevice {
 public:
  // `uart` may be null (a local call).
  SignalWatch(Machine& m, Uart* uart);
  ~SignalWatch() override;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  void service(uint64_t now_ns) override;
  // A signal that comes while the machine goes to sleep wakes it.
  int wait_fd() const override;
  // The UART of the call, once its port is open.
  void set_uart(Uart* uart);

 private:
  void apply_hangup();
  Machine& m_;
  Uart* uart_;
  bool hangup_pending_ = false;
  // DOS's own Ctrl-Break handler, which ends the program: while it is in place the door
  // has not set up its hardware yet.
  Handler dos_break_;
};

}  // namespace pc
