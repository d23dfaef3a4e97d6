// The serial driver: port set-up and tear-down with every vector the door takes over, the
// interrupt handler, the 64-byte receive ring with XON/XOFF towards the caller, the
// 4096-byte transmit queue with CTS and the caller's XOFF, the Ctrl-K abort, modem status,
// draining, direct sends and the hang-up.
#include "door/serial.h"

#include "door/door_state.h"
#include "door/hardware.h"
#include "door/timekeeping.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t RX_MASK = 63, TX_MASK = 4095;
constexpr uint16_t TX_LIMIT = 4095;  // bytes a normal send may fill the queue to
constexpr uint16_t TX_RING = 4096;
constexpr uint16_t RX_KEEP = 63;
constexpr uint16_t RX_XOFF_AT = 48, RX_XON_AT = 32;
constexpr uint8_t XON = 0x11, XOFF = 0x13, CTRL_K = 0x0B;
constexpr uint16_t FIFO_BURST = 15;
constexpr uint32_t SEND_WAIT_STEP_MS = 200;
constexpr uint16_t SEND_WAIT_STEPS_NONE = 200;
constexpr uint32_t DRAIN_WAIT_MS = 55;
constexpr uint16_t DRAIN_ROUNDS = 5;
// A UART empties its holding register within a character time; a host line may stall for
// good. Waits for it give up after about two seconds instead of hanging the door.
constexpr int HOLDING_WAIT_FAST_PASSES = 100, HOLDING_WAIT_PASSES = 2100;

uint8_t com_in(uint16_t reg) {
  return inportb(uint16_t(door.com_base + reg));
}
void com_out(uint16_t reg, uint8_t value) {
  outportb(uint16_t(door.com_base + reg), value);
}

// The console's look at the local keyboard (the sysop's keys) during the driver's waits.
void poll_local_keyboard() {
  if (door.local_keyboard_poll) door.local_keyboard_poll();
}

// A host line that is gone (closed, failed, hung up with no modem behind it) empties
// nothing and answers nothing: the waits that only serve a live modem end at once.
bool line_gone() {
  return door.com_base != 0 && (host_line_state(door.com_base) & pc::HOST_LINE_GONE);
}

bool waits_over() {
  if (!door.waits_bounded) return false;
  // The BIOS tick count wraps at midnight.
  constexpr uint32_t day = pc::Machine::TICKS_PER_DAY;
  uint32_t elapsed = (bios_ticks() + day - door.waits_from) % day;
  return elapsed >= door.waits_budget;
}

// What follows the modem's own hang-up timings gets the whole budget again.
void renew_wait_budget() {
  door.waits_from = bios_ticks();
}

// Waits until the holding register is empty; false when it stayed busy or `stop` was set.
bool wait_holding_empty(const volatile int16_t* stop) {
  for (int pass = 0; pass < HOLDING_WAIT_PASSES; ++pass) {
    if (com_in(uart::LSR) & uart::LSR_THR_EMPTY) return true;
    if (stop && *stop) return false;
    if (line_gone() || waits_over()) return false;
    if (pass >= HOLDING_WAIT_FAST_PASSES) delay_ms(1);
  }
  return false;
}

// The modem lines as the MSR shows them now; the transmit burst reads them before every
// byte, so it is inlined there.
[[gnu::always_inline]] inline uint16_t modem_status() {
  door.dtr_on = 1;  // raised whatever the port, so the com-port page shows it on every call
  // A closed port has no modem to report on; nothing holds the output back.
  if (door.port_open == 0) return 0;
  com_out(uart::MCR, uart::MCR_DTR_RTS_OUT2);
  uint8_t msr = com_in(uart::MSR);
  door.dsr_on = (msr & uart::MSR_DSR) ? 1 : 0;
  door.tx_held = (msr & uart::MSR_CTS) ? 0 : 1;
  door.dcd_on = (msr & uart::MSR_DCD) ? 1 : 0;
  bool cts = msr & uart::MSR_CTS, dcd = msr & uart::MSR_DCD;
  if (dcd) return cts ? 0 : 1;
  if (!cts) return 3;
  return door.carrier_watch == 1 ? 3 : 0;
}

void set_ier(uint8_t value) {
  door.com_ier = value;
  com_out(uart::IER, value);
}

// Transmission goes idle: no transmit interrupt until bytes are queued again.
void stop_transmitting() {
  set_ier(uart::IER_RX_LINE_MODEM);
  door.tx_busy = 0;
}

// Up to tx_burst bytes from the tail of the queue to the data register.
void send_burst() {
  if (door.tx_xoff_held == 1 || door.tx_count == 0) {
    stop_transmitting();
    return;
  }
  uint16_t sent = 0;
  while (sent < door.tx_burst && door.tx_count > 0) {
    modem_status();
    if (door.tx_held == 1) break;  // CTS low
    com_out(uart::DATA, door.tx_ring[door.tx_tail]);
    door.tx_tail = uint16_t((door.tx_tail + 1) & TX_MASK);
    door.tx_count = uint16_t(door.tx_count - 1);
    ++sent;
  }
  door.tx_busy = 1;
  if (sent < door.tx_burst) stop_transmitting();
}

// XON or XOFF: the next byte out, ahead of everything queued.
void queue_flow_byte(uint8_t ch) {
  if (door.tx_count >= TX_RING) {
    // The ring is full only when the previous flow byte is still waiting at the front:
    // the new one takes its place (an XON cancels an XOFF that never went out).
    door.tx_ring[door.tx_tail] = ch;
  } else {
    door.tx_tail = uint16_t((door.tx_tail - 1) & TX_MASK);
    door.tx_ring[door.tx_tail] = ch;
    door.tx_count = uint16_t(door.tx_count + 1);
  }
  if (door.tx_busy == 0) {
    door.tx_busy = 1;
    send_burst();
    wait_holding_empty(nullptr);
    door.tx_busy = 0;
  }
}

// A normal byte at the head of the queue; false when the queue is full.
bool queue_byte(uint8_t ch) {
  if (door.tx_count >= TX_LIMIT) {
    door.tx_overflows = uint16_t(door.tx_overflows + 1);
    return false;
  }
  door.tx_ring[door.tx_head] = ch;
  door.tx_head = uint16_t((door.tx_head + 1) & TX_MASK);
  disable();
  door.tx_count = uint16_t(door.tx_count + 1);
  enable();
  if (door.dtr_on == 0 && (door.com_ier & 0x02)) return true;
  // Writing the transmit enable again raises a fresh transmit interrupt.
  door.com_ier = uart::IER_RX_TX_MODEM;
  com_out(uart::IER, 0);
  com_out(uart::IER, uart::IER_RX_TX_MODEM);
  return true;
}

// Inside the handler: one received byte, if the LSR read shows one.
void take_received_byte(uint8_t lsr) {
  if (!(lsr & uart::LSR_DATA_READY)) return;
  uint8_t b = com_in(uart::DATA);
  timer_state.idle_seconds = 0;  // every byte from the caller is activity
  timer_state.idle_minutes = 0;
  if (b == CTRL_K) {
    door.output_aborted = 1;
    if (door.abort_key_enabled == 1) {
      set_ier(uart::IER_RX_LINE_MODEM);
      disable();
      com_flush_tx();
      enable();
    }
    return;
  }
  if (b == XOFF) {
    door.tx_xoff_held = 1;
    return;
  }
  if (door.tx_xoff_held == 1) {
    door.tx_xoff_held = 0;
    // Releasing the hold restarts the transmitter for what is already queued.
    if (door.tx_count != 0) {
      door.com_ier = uart::IER_RX_TX_MODEM;
      com_out(uart::IER, 0);
      com_out(uart::IER, uart::IER_RX_TX_MODEM);
    }
    return;
  }
  if (door.rx_xoff_sent == 1) return;
  if (door.rx_count >= RX_KEEP) {
    door.rx_tail = uint16_t((door.rx_tail + 1) & RX_MASK);
    door.rx_count = uint16_t(door.rx_count - 1);
  }
  door.rx_ring[door.rx_head] = b;
  door.rx_head = uint16_t((door.rx_head + 1) & RX_MASK);
  door.rx_count = uint16_t(door.rx_count + 1);
  if (door.rx_count >= RX_XOFF_AT) {
    door.rx_xoff_sent = 1;
    queue_flow_byte(XOFF);
  }
}

void cts_low_action(uint8_t lsr) {
  set_ier(uart::IER_RX_LINE_MODEM);
  take_received_byte(lsr);
}

void transmit_step(uint8_t lsr) {
  if (!((lsr & uart::LSR_THR_EMPTY) && door.com_ier == uart::IER_RX_TX_MODEM)) {
    take_received_byte(lsr);
    return;
  }
  if (!(com_in(uart::MSR) & uart::MSR_CTS)) {
    cts_low_action(lsr);
    return;
  }
  send_burst();
  if (door.tx_xoff_held == 1) set_ier(uart::IER_RX_LINE_MODEM);
  take_received_byte(lsr);
}

// Carrier present, or the send gives up: sets what a lost carrier means for a send.
bool carrier_gone_while_sending() {
  if (com_modem_status() != 3) return false;
  door.tx_held = 1;
  door.call_ended = 1;
  door.carrier_lost = 1;
  return true;
}

uint16_t drain_rounds_of_waiting() {
  door.drain_rounds = 0;
  bool from_start = true;
  for (;;) {
    // Step 1 and 2: the carrier, then the keyboard and the end of the call.
    if (from_start && door.carrier_watch == 1 && door.carrier_lost == 1) return 0;
    from_start = true;
    poll_local_keyboard();
    if (door.call_ended == 1) return 0;
    if (line_gone()) return 0;
    if (waits_over()) return 1;
    // Step 3: a running transmitter with CTS up is simply waited for.
    if (door.tx_busy == 1 && door.tx_count != 0 && (com_in(uart::MSR) & uart::MSR_CTS)) {
      door.drain_rounds = 0;
      from_start = door.carrier_watch == 1;
      release_time_slice();
      continue;
    }
    // Step 4 and 5: rounds of 55 ms waits while bytes stay queued.
    for (;;) {
      int passes = 0;
      for (;;) {
        poll_local_keyboard();
        if (door.tx_count != 0) break;
        if (com_in(uart::LSR) & uart::LSR_THR_EMPTY) return 0;
        if (door.call_ended == 1 || line_gone()) return 0;
        if (waits_over()) return 1;
        if (++passes >= HOLDING_WAIT_PASSES) return 1;
        if (passes >= HOLDING_WAIT_FAST_PASSES) delay_ms(1);
      }
      door.drain_rounds = uint16_t(door.drain_rounds + 1);
      bool emptied = false;
      for (uint16_t i = 0; i < door.drain_pass_ticks; ++i) {
        delay_ms(DRAIN_WAIT_MS);
        poll_local_keyboard();
        if (door.call_ended == 1 || line_gone()) return 0;
        if (waits_over()) return 1;
        if (door.tx_count == 0) {
          emptied = true;
          break;
        }
      }
      if (emptied) continue;  // back to the test of step 4
      if (door.drain_rounds >= DRAIN_ROUNDS) return 1;
      break;
    }
    from_start = false;  // the next round starts at step 2
  }
}

void ctrl_break_handler(pc::Regs&) {
  door.call_ended = 1;
}

}  // namespace

// --- the port ------------------------------------------------------------------------

void uart_reset() {
  com_out(uart::IER, 0);
  com_in(uart::DATA);
  com_in(uart::MSR);
  com_in(uart::LSR);
  com_out(uart::FCR, uart::FCR_ENABLE_TRIGGER14);
  door.tx_burst = (com_in(uart::IIR) & uart::IIR_FIFO) ? FIFO_BURST : 1;
  set_ier(uart::IER_RX_LINE_MODEM);
  com_out(uart::MCR, uart::MCR_DTR_RTS_OUT2);
}

void com_raise_dtr() {
  uart_reset();
  door.dtr_on = 1;
}

void com_drop_dtr() {
  uint8_t mcr = uint8_t(com_in(uart::MCR) & 0xF4);
  com_out(uart::MCR, mcr);
  door.dtr_on = mcr & uart::MCR_DTR;
}

uint16_t com_carrier() {
  if (door.com_base == 0) return 0;  // no UART to read
  return com_in(uart::MSR) & uart::MSR_DCD;
}

uint16_t com_modem_status() {
  return modem_status();
}

void com_limit_waits(uint16_t ticks) {
  door.waits_bounded = true;
  door.waits_from = bios_ticks();
  door.waits_budget = ticks;
}

void set_local_keyboard_poll(void (*poll)()) {
  door.local_keyboard_poll = poll;
}

void driver_setup(int16_t com_port) {
  door.waits_bounded = false;
  door.port_open = 0;
  if (door.local_mode != 1) {
    bool have_port = true;
    if (door.port_option_given != 1) {
      if (com_port < 1 || com_port > 4) {
        have_port = false;
      } else {
        const ComPortEntry& e = com_port_table[com_port - 1];
        door.com_base = e.base;
        door.com_vector = e.vector;
        door.com_pic_mask = e.mask;
      }
    }
    if (have_port) {
      com_raise_dtr();
      if (com_carrier() == 0) {
        door.call_ended = 1;
        door.carrier_lost = 1;
        com_drop_dtr();
      } else {
        door.port_open = 1;
        door.saved_port_vector = int21_get_vector(door.com_vector);
        int21_set_vector(door.com_vector, pc::Handler(com_isr));
        door.saved_lcr = com_in(uart::LCR);
        door.saved_mcr = com_in(uart::MCR);
        door.saved_pic_mask = inportb(pic::MASK);
        uart_reset();
        outportb(pic::MASK, uint8_t(inportb(pic::MASK) & ~door.com_pic_mask));
        outportb(pic::COMMAND, pic::EOI);
      }
    }
  }
  door.rx_xoff_sent = 0;
  door.tx_xoff_held = 0;
  door.tx_overflows = 0;
  door.output_aborted = 0;
  door.carrier_watch = 1;

  previous_timer_handler = int21_get_vector(vec::TIMER);
  int21_set_vector(vec::TIMER, pc::Handler(timer_isr));
  set_tick_hint(timer_quiet_ticks);
  door.saved_break_vector = int21_get_vector(vec::CTRL_BREAK);
  int21_set_vector(vec::CTRL_BREAK, pc::Handler(ctrl_break_handler));
}

void driver_restore() {
  if (door.local_mode != 1 && door.port_open == 1) {
    if (door.tx_count > 0) {
      door.drain_pass_ticks = door.tx_count;
      door.carrier_watch = 1;
      timer_state.timer_busy = 0;
      com_drain();
    }
    disable();
    com_out(uart::IER, 0);
    com_in(uart::DATA);
    com_out(uart::LCR, door.saved_lcr);
    // After a lost carrier only DTR and OUT2 come back: RTS stays down.
    com_out(uart::MCR, door.carrier_lost == 1 ? uint8_t(door.saved_mcr & 0x09) : door.saved_mcr);
    if (door.tx_burst != 1) {
      com_out(uart::FCR, 1);
      com_out(uart::FCR, 0);
    }
    uint8_t mask = inportb(pic::MASK);
    mask = uint8_t((mask & ~door.com_pic_mask) | (door.saved_pic_mask & door.com_pic_mask));
    outportb(pic::MASK, mask);
    int21_set_vector(door.com_vector, door.saved_port_vector);
  }
  disable();
  int21_set_vector(vec::TIMER, previous_timer_handler);
  set_tick_hint(nullptr);
  int21_set_vector(vec::CTRL_BREAK, door.saved_break_vector);
  enable();
}

// --- the interrupt handler -----------------------------------------------------------

void com_isr(pc::Regs&) {
  uint8_t iir = com_in(uart::IIR);
  if (!(iir & uart::IIR_NONE_PENDING)) {
    uint8_t lsr = com_in(uart::LSR);
    for (;;) {
      switch (iir & uart::IIR_CAUSE) {
        case uart::IIR_RX_DATA:
          take_received_byte(lsr);
          break;
        case uart::IIR_TX_EMPTY:
          transmit_step(lsr);
          break;
        case uart::IIR_LINE_STATUS:
          if (com_in(uart::LSR) & uart::LSR_ERRORS) com_in(uart::MSR);
          break;
        case uart::IIR_MODEM_STATUS:
          if (com_in(uart::MSR) & uart::MSR_CTS) {
            door.com_ier = uart::IER_RX_TX_MODEM;
            com_out(uart::IER, 0);
            com_out(uart::IER, uart::IER_RX_TX_MODEM);
            transmit_step(lsr);
          } else {
            cts_low_action(lsr);
          }
          break;
      }
      lsr = com_in(uart::LSR);
      iir = com_in(uart::IIR);
      if (iir & uart::IIR_NONE_PENDING) break;
    }
  }
  disable();
  outportb(pic::COMMAND, pic::EOI);
  com_out(uart::IER, 0);
  com_out(uart::IER, door.com_ier);
}

// --- the main program's side ---------------------------------------------------------

void com_send_char(uint8_t ch) {
  if (door.local_mode == 1 || door.port_open == 0) return;
  queue_byte(ch);
}

void com_send_string(const char* s) {
  if (door.local_mode == 1 || door.port_open == 0 || !s) return;
  uint16_t queued = 0;
  for (; *s; ++s) {
    if (door.abort_key_enabled == 1 && door.output_aborted == 1) break;
    bool stop = false;
    while (!queue_byte(uint8_t(*s))) {
      // A call that has ended waits for no room: on a held line each string would
      // otherwise cost a step on the way out.
      if (door.call_ended == 1) {
        stop = true;
        break;
      }
      // The queue is full: wait for room in steps of 200 ms.
      uint16_t steps = queued ? queued : SEND_WAIT_STEPS_NONE;
      bool left_early = false;
      for (uint16_t i = 0; i < steps; ++i) {
        // Once the call has ended nothing more is waited for (a way out with the queue full
        // would spend 200 ms on every string).
        if (door.call_ended == 1 || waits_over()) {
          stop = true;
          break;
        }
        delay_ms(SEND_WAIT_STEP_MS);
        poll_local_keyboard();
        if (door.call_ended == 1 || waits_over()) {
          stop = true;
          break;
        }
        if (door.tx_count < TX_LIMIT || door.output_aborted == 1 || door.tx_xoff_held == 1) {
          left_early = true;
          break;
        }
      }
      if (stop) break;
      if (!left_early && carrier_gone_while_sending()) {
        stop = true;
        break;
      }
      door.tx_overflows = 0;
      door.tx_held = 0;
      if (door.output_aborted == 1) {
        stop = true;
        break;
      }
      while (door.tx_busy == 1 && door.output_aborted == 0) {
        if (door.idle_timed_out == 1 || waits_over() || carrier_gone_while_sending()) {
          stop = true;
          break;
        }
        release_time_slice();
      }
      if (stop) break;
    }
    if (stop) break;
    queued = uint16_t(queued + 1);
  }
  if (door.abort_key_enabled != 1) door.output_aborted = 0;
}

uint16_t com_read_char() {
  if (door.rx_count == 0) return 0;
  uint8_t b = door.rx_ring[door.rx_tail];
  door.rx_tail = uint16_t((door.rx_tail + 1) & RX_MASK);
  disable();
  door.rx_count = uint16_t(door.rx_count - 1);
  enable();
  if (door.rx_xoff_sent == 1 && door.rx_count <= RX_XON_AT) {
    disable();
    door.rx_xoff_sent = 0;
    queue_flow_byte(XON);
    enable();
  }
  return b;
}

uint16_t com_rx_count() {
  return door.rx_count;
}
uint16_t com_tx_free() {
  if (door.port_open == 0 || door.tx_count >= TX_LIMIT) return 0;
  return uint16_t(TX_LIMIT - door.tx_count);
}

void com_flush_tx() {
  door.tx_count = 0;
  door.tx_tail = door.tx_head;  // an empty queue has its two ends together
}

uint16_t com_drain() {
  uint16_t result = drain_rounds_of_waiting();
  door.tx_held = int16_t(result);
  return result;
}

void com_send_direct(const char* s) {
  com_flush_tx();
  door.carrier_watch = 0;
  door.drain_pass_ticks = 5;
  for (; s && *s; ++s) {
    disable();
    com_out(uart::DATA, uint8_t(*s));
    enable();
    com_drain();
  }
}

void com_hang_up() {
  if (door.port_open == 0) return;
  com_drop_dtr();
  // A line that is gone has no modem on it to hang up.
  if (line_gone()) return;
  delay_ms(2000);
  com_raise_dtr();
  delay_ms(1000);
  renew_wait_budget();
  com_send_direct("ATH1\r");
}
