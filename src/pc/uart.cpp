#include "pc/uart.h"

#include <algorithm>
#include <cstring>

#include "pc/machine.h"

namespace pc {

namespace {
constexpr uint8_t TRIGGER_LEVELS[4] = {1, 4, 8, 14};
constexpr uint64_t FLUSH_INTERVAL_NS = 1'000'000;
constexpr uint64_t RETRY_NS = 500'000;
// What the gathering hands the host line is pushed on once this much has piled up, however
// soon the next poll comes: a fast sender between two polls must not fill the line's buffer
// to where it holds the transmitter off (CTS).
constexpr size_t LINE_BURST = 16 * 1024;
}  // namespace

Uart::Uart(Machine& m, uint16_t base, int irq, host::Line& line, UartModel model)
    : m_(m),
      pic_(m.pic()),
      base_(base),
      irq_(irq),
      irq_bit_(uint8_t(1u << irq)),
      line_(line),
      model_(model),
      simulated_(m.clock().simulated()),
      char_time_ns_(line.char_time_ns()) {
  now_ns_ = m_.clock().now_ns();
  rx_moved_ns_ = now_ns_;
  sample_modem_lines();
  msr_deltas_ = 0;  // the lines as found are no change
  update_direct_tx();
  m_.map_ports(base, 8, this);
  m_.add_device(this);
}

Uart::~Uart() {
  catch_up();
  if (out_len_ > 0) flush_out();
  m_.remove_device(this);
  m_.unmap_ports(this);
  if (irq_level_) pic_.lower_line(irq_bit_);
}

// --- the one place that decides the interrupt ----------------------------------------

void Uart::update_interrupt() {
  uint8_t cause = IIR_NO_INTERRUPT;
  const uint8_t ier = ier_;
  // The receiver's causes come first, and none is there without errors or bytes.
  if ((lsr_errors_ | rx_.count) != 0) {
    if ((ier & IER_LINE_STATUS) && lsr_errors_) {
      cause = IIR_LINE_STATUS;
    } else if ((ier & IER_RX_DATA) && rx_.count >= (fifo_on_ ? trigger_ : 1)) {
      cause = IIR_RX_DATA;
    } else if ((ier & IER_RX_DATA) && fifo_on_ && timeout_pending_ && !rx_.empty()) {
      cause = IIR_RX_TIMEOUT;
    }
  }
  if (cause == IIR_NO_INTERRUPT) {
    if ((ier & IER_THR_EMPTY) && thr_pending_) {
      cause = IIR_THR_EMPTY;
    } else if ((ier & IER_MODEM_STATUS) && msr_deltas_) {
      cause = IIR_MODEM_STATUS;
    }
  }
  iir_ = uint8_t(cause | fifo_bits_);
  bool level = cause != IIR_NO_INTERRUPT && (mcr_ & MCR_OUT2);
  if (level != irq_level_) {
    irq_level_ = level;
    if (level)
      pic_.raise_line(irq_bit_);
    else
      pic_.lower_line(irq_bit_);
  }
}

// --- registers ---------------------------------------------------------------------
// One function for each register: the port bus calls it directly (port_access), and
// read_port/write_port choose it by offset. Every access but an LSR read ends a poll of
// the LSR.

uint8_t Uart::read_rbr() {
  lsr_polled_ = false;
  if (lcr_ & LCR_DLAB) return dll_;
  if (!rx_.empty()) last_rbr_ = rx_.pop();
  timeout_pending_ = false;
  rx_moved_ns_ = now_ns_;
  step_receiver(now_ns_);
  update_interrupt();
  return last_rbr_;
}

uint8_t Uart::read_ier() {
  lsr_polled_ = false;
  return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
}

uint8_t Uart::read_iir() {
  const uint8_t value = iir_;
  lsr_polled_ = false;
  // Reading the THR-empty cause clears it.
  if ((value & 0x0F) == IIR_THR_EMPTY) {
    thr_pending_ = false;
    update_interrupt();
  }
  return value;
}

uint8_t Uart::read_lcr() {
  lsr_polled_ = false;
  return lcr_;
}

uint8_t Uart::read_mcr() {
  lsr_polled_ = false;
  return mcr_;
}

uint8_t Uart::read_lsr() {
  bool changed = false;
  if (lsr_polled_) {
    // A program that polls the LSR spends the time the line needs: a fast line takes the
    // FIFO's bytes, and on a simulated clock (which never sees the time its loop spends)
    // the clock moves to the transmitter's next step.
    if (tx_deferred_) catch_up();
    if (simulated_ && shifting_ && !thr_empty()) {
      m_.clock().advance_to(shift_done_ns_);
      now_ns_ = std::max(now_ns_, shift_done_ns_);
      step_transmitter(now_ns_);
      changed = true;
    }
  }
  const uint8_t value = lsr_value();
  if (lsr_errors_) {
    lsr_errors_ = 0;  // reading the LSR clears the error bits and their interrupt
    changed = true;
  }
  lsr_polled_ = !thr_empty();
  if (changed) update_interrupt();
  return value;
}

uint8_t Uart::read_msr() {
  const uint8_t value = uint8_t(msr_lines_ | msr_deltas_);
  lsr_polled_ = false;
  if (msr_deltas_) {
    msr_deltas_ = 0;  // reading the MSR clears the delta bits and their interrupt
    update_interrupt();
  }
  return value;
}

uint8_t Uart::read_scr() {
  lsr_polled_ = false;
  return model_ == UartModel::Uart8250 ? 0xFF : scr_;
}

uint8_t Uart::read_port(uint16_t offset) {
  switch (offset) {
    case RBR:
      return read_rbr();
    case IER:
      return read_ier();
    case IIR:
      return read_iir();
    case LCR:
      return read_lcr();
    case MCR:
      return read_mcr();
    case LSR:
      return read_lsr();
    case MSR:
      return read_msr();
    case SCR:
      return read_scr();
    default:
      return 0xFF;
  }
}

uint8_t Uart::peek_port(uint16_t offset) const {
  switch (offset) {
    case IIR:
      return iir_;
    case LSR:
      return lsr_value();
    case MSR:
      return uint8_t(msr_lines_ | msr_deltas_);
    case MCR:
      return mcr_;
    case LCR:
      return lcr_;
    default:
      return 0xFF;
  }
}

void Uart::write_thr(uint8_t value) {
  lsr_polled_ = false;
  if (lcr_ & LCR_DLAB) {
    dll_ = value;
    return;
  }
  // A write to a full FIFO is a moment a fast line takes what it holds: a program that
  // writes without looking at the LSR loses nothing.
  if (tx_deferred_ && tx_.count >= fifo_depth()) catch_up();
  if (tx_.count >= fifo_depth()) {
    // A full holding register is overwritten, as on the chip.
    tx_.bytes[(tx_.head + tx_.count - 1) % FIFO_SIZE] = value;
  } else {
    tx_.push(value);
  }
  const bool was_pending = thr_pending_;
  thr_pending_ = false;
  if (direct_tx_) {
    // A fast line takes the bytes when the machine's time moves on.
    if (!tx_deferred_) {
      tx_deferred_ = true;
      m_.catch_up_later();
    }
    if (was_pending) update_interrupt();
    return;
  }
  if (!gather_at_once()) step_transmitter(now_ns_);
  update_interrupt();
}

void Uart::write_ier(uint8_t value) {
  lsr_polled_ = false;
  if (lcr_ & LCR_DLAB) {
    dlm_ = value;
    return;
  }
  ier_ = value & 0x0F;
  if (ier_ == 0) {
    // Every cause disabled: nothing is pending whatever the UART holds.
    iir_ = uint8_t(IIR_NO_INTERRUPT | fifo_bits_);
    if (irq_level_) {
      irq_level_ = false;
      pic_.lower_line(irq_bit_);
    }
    return;
  }
  // Writing the THR-empty enable while the THR is empty raises the cause again.
  if ((ier_ & IER_THR_EMPTY) && thr_empty()) thr_pending_ = true;
  update_interrupt();
}

void Uart::write_fcr(uint8_t value) {
  lsr_polled_ = false;
  catch_up();  // what waits leaves before the FIFO changes
  if (model_ == UartModel::Uart16550A) set_fifo_control(value);  // else the write goes nowhere
  update_interrupt();
}

void Uart::write_lcr(uint8_t value) {
  lsr_polled_ = false;
  catch_up();  // what waits leaves in the format it was written in
  lcr_ = value;
  update_direct_tx();
}

void Uart::write_mcr(uint8_t value) {
  lsr_polled_ = false;
  if ((value & 0x1F) == mcr_) return;
  catch_up();  // what waits leaves before the modem lines change
  mcr_ = value & 0x1F;
  update_direct_tx();
  drive_modem_outputs();
  if (mcr_ & MCR_LOOPBACK) sample_modem_lines();
  update_interrupt();
}

void Uart::write_scr(uint8_t value) {
  lsr_polled_ = false;
  scr_ = value;
}

void Uart::write_read_only(uint8_t) {
  lsr_polled_ = false;  // LSR and MSR take no writes
}

void Uart::write_port(uint16_t offset, uint8_t value) {
  switch (offset) {
    case THR:
      return write_thr(value);
    case IER:
      return write_ier(value);
    case FCR:
      return write_fcr(value);
    case LCR:
      return write_lcr(value);
    case MCR:
      return write_mcr(value);
    case SCR:
      return write_scr(value);
    default:
      return write_read_only(value);
  }
}

PortAccess Uart::port_access(uint16_t offset) const {
  // The bus calls the register's own function: no virtual call and no choice of register.
#define KORVA_UART_READ(fn) [](PortDevice* d, uint16_t) { return static_cast<Uart*>(d)->fn(); }
#define KORVA_UART_WRITE(fn) \
  [](PortDevice* d, uint16_t, uint8_t v) { static_cast<Uart*>(d)->fn(v); }
  switch (offset) {
    case RBR:
      return {KORVA_UART_READ(read_rbr), KORVA_UART_WRITE(write_thr)};
    case IER:
      return {KORVA_UART_READ(read_ier), KORVA_UART_WRITE(write_ier)};
    case IIR:
      return {KORVA_UART_READ(read_iir), KORVA_UART_WRITE(write_fcr)};
    case LCR:
      return {KORVA_UART_READ(read_lcr), KORVA_UART_WRITE(write_lcr)};
    case MCR:
      return {KORVA_UART_READ(read_mcr), KORVA_UART_WRITE(write_mcr)};
    case LSR:
      return {KORVA_UART_READ(read_lsr), KORVA_UART_WRITE(write_read_only)};
    case MSR:
      return {KORVA_UART_READ(read_msr), KORVA_UART_WRITE(write_read_only)};
    default:
      return {KORVA_UART_READ(read_scr), KORVA_UART_WRITE(write_scr)};
  }
#undef KORVA_UART_READ
#undef KORVA_UART_WRITE
}

void Uart::set_fifo_control(uint8_t value) {
  bool enable = value & FCR_ENABLE;
  bool was_empty = thr_empty();
  if (enable != fifo_on_) {
    rx_.clear();
    tx_.clear();
    timeout_pending_ = false;
    fifo_on_ = enable;
    fifo_bits_ = enable ? IIR_FIFOS_ON : 0;
  }
  if (enable) {
    if (value & FCR_CLEAR_RX) {
      rx_.clear();
      timeout_pending_ = false;
    }
    if (value & FCR_CLEAR_TX) tx_.clear();
    trigger_ = TRIGGER_LEVELS[value >> 6];
  } else {
    trigger_ = 1;
  }
  if (!was_empty && thr_empty()) thr_pending_ = true;
  step_receiver(now_ns_);
}

// --- time and the host ---------------------------------------------------------------

void Uart::service(uint64_t now_ns) {
  if (now_ns > now_ns_) now_ns_ = now_ns;
  wake_now_ = false;
  catch_up();
  if (now_ns_ >= next_poll_ns_) {
    poll_host(now_ns_);
    next_poll_ns_ = simulated_ ? 0 : now_ns_ + POLL_INTERVAL_NS;
  }
  if (shifting_ && now_ns_ >= shift_done_ns_) step_transmitter(now_ns_);
  if (out_len_ > 0) flush_out();
  if (staged_pos_ < staged_len_ || (!rx_.empty() && !timeout_pending_)) step_receiver(now_ns_);
  update_interrupt();
}

void Uart::before_idle() {
  now_ns_ = std::max(now_ns_, m_.clock().now_ns());
  // Bytes a fast line takes now may raise the THR-empty interrupt: it is delivered before
  // the machine sleeps.
  if (tx_deferred_) {
    catch_up();
    wake_now_ = true;
  }
  poll_host(now_ns_);
  if (out_len_ > 0) flush_out();
  flush_line();
  step_receiver(now_ns_);
  update_interrupt();
}

void Uart::catch_up() {
  if (!tx_deferred_) return;
  tx_deferred_ = false;
  if (!gather_at_once()) step_transmitter(now_ns_);
  update_interrupt();
}

void Uart::hang_up_carrier() {
  hung_up_ = true;
  staged_pos_ = staged_len_ = 0;
  line_.hang_up();
  sample_modem_lines();
}

void Uart::poll_host(uint64_t now) {
  line_.service(now);
  char_time_ns_ = line_.char_time_ns();
  update_direct_tx();
  if (staged_pos_ == staged_len_) staged_pos_ = staged_len_ = 0;
  if (!hung_up_ && staged_len_ < staged_.size()) {
    bool had_none = staged_pos_ == staged_len_;
    size_t n = line_.read(std::span(staged_).subspan(staged_len_));
    if (n > 0) {
      staged_len_ += n;
      wake_now_ = true;
      // On a paced line the first of them takes a character time to come in.
      if (had_none && paced()) next_arrival_ns_ = std::max(next_arrival_ns_, now + char_time_ns_);
    }
  }
  uint8_t before = msr_deltas_;
  sample_modem_lines();
  if (msr_deltas_ != before) wake_now_ = true;
  if (line_refused_ || (!paced() && !tx_.empty())) step_transmitter(now);
  if (!simulated_ && now >= next_flush_ns_) {
    flush_line();
    next_flush_ns_ = now + FLUSH_INTERVAL_NS;
  }
}

void Uart::sample_modem_lines() {
  bool cts, dsr, ri, dcd;
  if (mcr_ & MCR_LOOPBACK) {
    cts = mcr_ & MCR_RTS;
    dsr = mcr_ & MCR_DTR;
    ri = mcr_ & MCR_OUT1;
    dcd = mcr_ & MCR_OUT2;
  } else {
    cts = line_.cts();
    dsr = line_.dsr();
    ri = false;
    dcd = !hung_up_ && line_.dcd();
  }
  uint8_t lines =
      uint8_t((cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0) | (ri ? MSR_RI : 0) | (dcd ? MSR_DCD : 0));
  uint8_t changed = lines ^ msr_lines_;
  if (changed & MSR_CTS) msr_deltas_ |= MSR_DELTA_CTS;
  if (changed & MSR_DSR) msr_deltas_ |= MSR_DELTA_DSR;
  if (changed & MSR_DCD) msr_deltas_ |= MSR_DELTA_DCD;
  if ((changed & MSR_RI) && !(lines & MSR_RI)) msr_deltas_ |= MSR_TRAILING_RI;
  msr_lines_ = lines;
}

void Uart::drive_modem_outputs() {
  // What the wire has carried reaches the host before the modem lines change.
  if (out_len_ > 0) flush_out();
  // In loopback the outputs are held off the line.
  bool loop = mcr_ & MCR_LOOPBACK;
  bool dtr = !loop && (mcr_ & MCR_DTR);
  bool rts = !loop && (mcr_ & MCR_RTS);
  if (dtr != dtr_out_) {
    dtr_out_ = dtr;
    line_.set_dtr(dtr);
  }
  if (rts != rts_out_) {
    rts_out_ = rts;
    line_.set_rts(rts);
  }
}

// --- transmitter ---------------------------------------------------------------------

bool Uart::flush_out() {
  size_t taken = line_.write(std::span(out_).first(out_len_));
  if (taken > out_len_) taken = out_len_;
  if (taken > 0 && taken < out_len_)
    std::memmove(out_.data(), out_.data() + taken, out_len_ - taken);
  out_len_ -= taken;
  line_refused_ = out_len_ > 0;
  handed_ += taken;
  if (handed_ >= LINE_BURST) flush_line();
  return out_len_ == 0;
}

bool Uart::carry_to_host(uint8_t b) {
  if (mcr_ & MCR_LOOPBACK) {
    receive_byte(b, now_ns_);
    return true;
  }
  if (simulated_) {
    line_refused_ = line_.write({&b, 1}) == 0;
    return !line_refused_;
  }
  if (out_len_ == out_.size() && !flush_out()) return false;
  out_[out_len_++] = b;
  return true;
}

void Uart::step_transmitter(uint64_t now) {
  if (gather_at_once()) return;
  bool was_empty = thr_empty();
  if (!paced()) {
    // No pace of its own: the bytes leave at once, gathered for the host and handed to it
    // in one write when the machine next serves or sleeps (or the gathering is full).
    while (!tx_.empty()) {
      if (mcr_ & MCR_LOOPBACK) {
        receive_byte(tx_.pop(), now);
        continue;
      }
      size_t run = std::min<size_t>(tx_.count, FIFO_SIZE - tx_.head);
      size_t taken;
      if (simulated_) {
        // A simulated clock stands still until the next wait: straight to the host.
        taken = line_.write(std::span(tx_.bytes).subspan(tx_.head, run));
        line_refused_ = taken == 0;
      } else {
        if (out_len_ == out_.size() && !flush_out()) break;  // the host takes no more now
        taken = std::min(run, out_.size() - out_len_);
        std::memcpy(out_.data() + out_len_, tx_.bytes.data() + tx_.head, taken);
        out_len_ += taken;
      }
      tx_.head = uint8_t((tx_.head + taken) % FIFO_SIZE);
      tx_.count = uint8_t(tx_.count - taken);
      if (taken < run && simulated_) break;
    }
    shifting_ = false;
  } else {
    for (;;) {
      if (shifting_) {
        if (now < shift_done_ns_) break;
        if (!carry_to_host(shift_byte_)) break;  // the wire stalls until the host takes it
        shifting_ = false;
        if (tx_.empty()) break;
        // The next byte follows at once on the wire.
        shift_byte_ = tx_.pop();
        shifting_ = true;
        shift_done_ns_ += char_time_ns_;
      } else {
        if (tx_.empty()) break;
        shift_byte_ = tx_.pop();
        shifting_ = true;
        shift_done_ns_ = now + char_time_ns_;
      }
    }
    // Every byte that has crossed the wire by now, in one write.
    if (out_len_ > 0) flush_out();
  }
  if (!was_empty && thr_empty()) thr_pending_ = true;
}

// --- receiver ------------------------------------------------------------------------

void Uart::receive_byte(uint8_t b, uint64_t now) {
  if (rx_.count >= fifo_depth()) {
    lsr_errors_ |= LSR_OVERRUN;  // the byte is lost
  } else {
    rx_.push(b);
  }
  timeout_pending_ = false;
  rx_moved_ns_ = now;
}

void Uart::step_receiver(uint64_t now) {
  if (!paced()) {
    while (staged_pos_ < staged_len_ && rx_.count < fifo_depth())
      receive_byte(staged_[staged_pos_++], now);
  } else {
    while (staged_pos_ < staged_len_ && now >= next_arrival_ns_) {
      receive_byte(staged_[staged_pos_++], next_arrival_ns_);
      next_arrival_ns_ += char_time_ns_;
    }
  }
  // Fewer bytes than the trigger level wait and nothing moves: the character time-out
  // (four character times; at once on a line without a pace, when no more are coming).
  if (fifo_on_ && !rx_.empty() && !timeout_pending_) {
    if (paced() ? now >= rx_moved_ns_ + 4 * char_time_ns_ : staged_pos_ == staged_len_)
      timeout_pending_ = true;
  }
}

uint64_t Uart::next_event_ns(uint64_t now_ns) const {
  if (wake_now_ || tx_deferred_) return now_ns;
  uint64_t next = line_.next_event_ns(now_ns);
  if (shifting_) {
    // On the real clock nothing needs the machine before the transmit FIFO runs dry (the
    // THR-empty cause) or the wire falls idle: one wake-up a burst, not one a character.
    uint64_t due = shift_done_ns_;
    if (!simulated_ && !tx_.empty()) due += uint64_t(tx_.count - 1) * char_time_ns_;
    next = std::min(next, due);
  }
  if (paced() && staged_pos_ < staged_len_) next = std::min(next, next_arrival_ns_);
  if (paced() && fifo_on_ && !rx_.empty() && !timeout_pending_)
    next = std::min(next, rx_moved_ns_ + 4 * char_time_ns_);
  if (line_refused_ && !simulated_) next = std::min(next, now_ns + RETRY_NS);
  return next;
}

int Uart::wait_fd() const {
  // With no room to take more, readable input must not keep waking the machine.
  return staged_len_ < staged_.size() ? line_.wait_fd() : -1;
}

}  // namespace pc
