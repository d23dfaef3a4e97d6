// Turns the host's pending signals into what the PC sees: a hang-up drops the UART's
// carrier (or, on a call without a serial line, ends it as Ctrl-Break does); a termination
// request is a Ctrl-Break, delivered through vector 23h at the next interrupt point.
#pragma once
#include "pc/device.h"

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
  // The UART of the call, once its port is open.
  void set_uart(Uart* uart) { uart_ = uart; }

 private:
  Machine& m_;
  Uart* uart_;
};

}  // namespace pc
