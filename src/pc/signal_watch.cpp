/*
 * Hang-ups are latched in hangup_pending_ and tried again at each service and set_uart() until a
 * UART or a replaced vector 23h can take them.
 */
#include "pc/signal_watch.h"

#include "host/signals.h"
#include "pc/machine.h"
#include "pc/uart.h"

namespace pc {

namespace {
constexpr uint8_t VEC_BREAK = 0x23;
}

// Must be built before the program sets vector 23h, since the handler found here counts as DOS's
// own.
SignalWatch::SignalWatch(Machine& m, Uart* uart)
    : m_(m), uart_(uart), dos_break_(m.get_vector(VEC_BREAK)) {
  m_.add_device(this);
}

SignalWatch::~SignalWatch() {
  m_.remove_device(this);
}

void SignalWatch::set_uart(Uart* uart) {
  uart_ = uart;
  apply_hangup();
}

void SignalWatch::apply_hangup() {
  if (!hangup_pending_) return;
  if (uart_) {
    uart_->hang_up_carrier();
  } else if (m_.get_vector(VEC_BREAK) != dos_break_) {
    m_.request_break();
  } else {
    return;  // kept for the port the door is about to open
  }
  hangup_pending_ = false;
}

int SignalWatch::wait_fd() const {
  return host::signal_wait_fd();
}

void SignalWatch::service(uint64_t) {
  // Only sets the latch, so a hang-up still waiting outlasts services that bring no new signal.
  if (host::take_hangup_signal()) hangup_pending_ = true;
  apply_hangup();
  if (host::take_stop_signal()) m_.request_break();
}

}  // namespace pc
