#include "pc/signal_watch.h"

#include "host/signals.h"
#include "pc/machine.h"
#include "pc/uart.h"

namespace pc {

SignalWatch::SignalWatch(Machine& m, Uart* uart) : m_(m), uart_(uart) {
  m_.add_device(this);
}

SignalWatch::~SignalWatch() {
  m_.remove_device(this);
}

void SignalWatch::service(uint64_t) {
  if (host::take_hangup_signal()) {
    if (uart_)
      uart_->hang_up_carrier();
    else
      m_.request_break();
  }
  if (host::take_stop_signal()) m_.request_break();
}

}  // namespace pc
