// The PC's serial port: an 8250, 16450 or 16550A UART whose line side is a host::Line.
//
// The variants, as the drivers of the time saw them:
//   8250    no scratch register (offset 7 reads 0xFF), no FIFOs, FCR writes ignored.
//   16450   scratch register; otherwise as the 8250.
//   16550A  16-byte receive and transmit FIFOs switched on by FCR bit 0, a receive trigger
//           level of 1, 4, 8 or 14 bytes (FCR bits 7-6), the character time-out
//           (IIR 0x0C), and IIR bits 7-6 reading 11 while the FIFOs are on.
//
// One function (update_interrupt) decides the pending cause and the IRQ line after every
// register access and every service(); no register handler sets the IIR itself. The line
// reaches the PIC only while MCR OUT2 is set.
//
// The transmitter sends one character per line.char_time_ns(); a line without a pace of its
// own takes the bytes at once, but never faster than Line::write accepts them. On the real
// clock "at once" is when the machine's time next moves on (Machine::catch_up_later): what a
// program writes to the THR waits in the FIFO, THR-empty cleared, until then, or until the
// program waits on the chip itself (its second LSR read in a row, a write to a full FIFO) or
// changes FCR, LCR or MCR. So such a line keeps pace with the program that feeds it, and no
// byte waits past the next such moment.
//
// Received bytes arrive at the same pace; unpaced, they move in as the receiver has room, so
// a host line never overruns. Host calls (read, modem lines) are made at most every
// POLL_INTERVAL_NS of real time during service(), and always before the machine sleeps; on
// a simulated clock at every service().
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "host/line.h"
#include "pc/device.h"
#include "pc/pic.h"

namespace pc {

class Machine;

enum class UartModel { Uart8250, Uart16450, Uart16550A };

class Uart final : public PortDevice, public TimedDevice {
 public:
  // Register offsets from the base port.
  static constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3,
                            MCR = 4, LSR = 5, MSR = 6, SCR = 7;
  static constexpr uint8_t IER_RX_DATA = 0x01, IER_THR_EMPTY = 0x02, IER_LINE_STATUS = 0x04,
                           IER_MODEM_STATUS = 0x08;
  static constexpr uint8_t IIR_NO_INTERRUPT = 0x01, IIR_MODEM_STATUS = 0x00, IIR_THR_EMPTY = 0x02,
                           IIR_RX_DATA = 0x04, IIR_LINE_STATUS = 0x06, IIR_RX_TIMEOUT = 0x0C,
                           IIR_FIFOS_ON = 0xC0;
  static constexpr uint8_t FCR_ENABLE = 0x01, FCR_CLEAR_RX = 0x02, FCR_CLEAR_TX = 0x04;
  static constexpr uint8_t LCR_DLAB = 0x80;
  static constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08,
                           MCR_LOOPBACK = 0x10;
  static constexpr uint8_t LSR_DATA_READY = 0x01, LSR_OVERRUN = 0x02, LSR_PARITY = 0x04,
                           LSR_FRAMING = 0x08, LSR_BREAK = 0x10, LSR_THR_EMPTY = 0x20,
                           LSR_TX_EMPTY = 0x40, LSR_ERRORS = 0x1E;
  static constexpr uint8_t MSR_DELTA_CTS = 0x01, MSR_DELTA_DSR = 0x02, MSR_TRAILING_RI = 0x04,
                           MSR_DELTA_DCD = 0x08, MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40,
                           MSR_DCD = 0x80;
  static constexpr size_t FIFO_SIZE = 16;  // a power of two (the rings mask with it)
  static_assert((FIFO_SIZE & (FIFO_SIZE - 1)) == 0);
  static constexpr uint64_t POLL_INTERVAL_NS = 50'000;

  // Maps the eight registers at `base` and joins the machine's timed devices.
  Uart(Machine& m, uint16_t base, int irq, host::Line& line, UartModel model);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  uint8_t read_port(uint16_t offset) override;
  uint8_t peek_port(uint16_t offset) const override;
  void write_port(uint16_t offset, uint8_t value) override;
  PortAccess port_access(uint16_t offset) const override;
  void service(uint64_t now_ns) override;
  uint64_t next_event_ns(uint64_t now_ns) const override;
  int wait_fd() const override;
  void before_idle() override;
  void catch_up() override;

  // The host says the caller hung up (a hang-up signal): DCD reads absent from now on and
  // nothing more comes in from the line, as from a modem without carrier.
  void hang_up_carrier();
  uint8_t host_line_state() const override {
    if (line_.gone()) return HOST_LINE_HUNG_UP | HOST_LINE_GONE;
    return hung_up_ ? HOST_LINE_HUNG_UP : 0;
  }

  UartModel model() const { return model_; }
  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  bool irq_line() const { return irq_level_; }
  host::Line& line() { return line_; }

 private:
  // A small ring for the FIFOs (one place deep when the FIFOs are off).
  struct Fifo {
    std::array<uint8_t, FIFO_SIZE> bytes{};
    uint8_t head = 0, count = 0;
    bool empty() const { return count == 0; }
    void push(uint8_t b) {
      bytes[(head + count) & (FIFO_SIZE - 1)] = b;
      ++count;
    }
    uint8_t pop() {
      uint8_t b = bytes[head];
      head = uint8_t((head + 1) & (FIFO_SIZE - 1));
      --count;
      return b;
    }
    void clear() { head = count = 0; }
  };

  // One function a register (reads, then writes); the bus calls them directly. Those a
  // program uses for every byte are inlined into the bus's calls.
  uint8_t read_rbr();
  uint8_t read_ier();
  [[gnu::always_inline]] inline uint8_t read_iir();
  uint8_t read_lcr();
  uint8_t read_mcr();
  [[gnu::always_inline]] inline uint8_t read_lsr();
  [[gnu::always_inline]] inline uint8_t read_msr();
  uint8_t read_scr();
  [[gnu::always_inline]] inline void write_thr(uint8_t value);
  [[gnu::always_inline]] inline void write_ier(uint8_t value);
  void write_fcr(uint8_t value);
  void write_lcr(uint8_t value);
  [[gnu::always_inline]] inline void write_mcr(uint8_t value);
  void write_scr(uint8_t value);
  void write_read_only(uint8_t value);
  size_t fifo_depth() const { return fifo_on_ ? FIFO_SIZE : 1; }
  bool paced() const { return char_time_ns_ != 0; }
  // A THR write waits for the machine to move on and then goes straight to the gathering:
  // no divisor latch, no pace, no loopback, the real clock. Kept up to date where any of
  // them changes.
  void update_direct_tx() {
    direct_tx_ = !(lcr_ & LCR_DLAB) && !paced() && !simulated_ && !(mcr_ & MCR_LOOPBACK);
  }
  bool thr_empty() const { return tx_.empty(); }
  void poll_host(uint64_t now);
  void sample_modem_lines();
  void drive_modem_outputs();
  void step_transmitter(uint64_t now);
  // The transmitter's common case, as step_transmitter would do it: no pace, no loopback,
  // the real clock, and everything waiting fits the gathering. False when it is not.
  [[gnu::always_inline]] bool gather_at_once() {
    if (paced() || simulated_ || (mcr_ & MCR_LOOPBACK) || out_.size() - out_len_ < tx_.count)
      return false;
    if (!tx_.empty()) {
      while (!tx_.empty()) out_[out_len_++] = tx_.pop();
      thr_pending_ = true;
    }
    shifting_ = false;
    return true;
  }
  void step_receiver(uint64_t now);
  void receive_byte(uint8_t b, uint64_t now);
  // Bytes the wire has carried, gathered for the host: false when the host takes no more.
  bool carry_to_host(uint8_t b);
  bool flush_out();
  void flush_line() {
    line_.flush();
    handed_ = 0;
  }
  uint8_t lsr_value() const {
    return uint8_t((rx_.empty() ? 0 : LSR_DATA_READY) | lsr_errors_ |
                   (thr_empty() ? LSR_THR_EMPTY : 0) |
                   (thr_empty() && !shifting_ ? LSR_TX_EMPTY : 0));
  }
  // Called after nearly every register access: inlined there.
  [[gnu::always_inline]] inline void update_interrupt();
  void set_fifo_control(uint8_t value);

  Machine& m_;
  Pic& pic_;
  uint16_t base_;
  int irq_;
  uint8_t irq_bit_;
  host::Line& line_;
  UartModel model_;
  bool simulated_;
  uint64_t char_time_ns_;

  // Registers.
  uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0, dll_ = 0x0C, dlm_ = 0;
  uint8_t lsr_errors_ = 0;
  uint8_t msr_lines_ = 0, msr_deltas_ = 0;
  uint8_t iir_ = IIR_NO_INTERRUPT;
  uint8_t last_rbr_ = 0;
  bool fifo_on_ = false;
  uint8_t fifo_bits_ = 0;  // IIR bits 7-6: IIR_FIFOS_ON while the FIFOs are on
  uint8_t trigger_ = 1;
  bool direct_tx_ = false;
  // Bytes written on a fast line wait in tx_ for the machine to move on (catch_up).
  bool tx_deferred_ = false;

  // Transmitter: the holding register or FIFO, and the shift register on a paced line.
  Fifo tx_;
  bool thr_pending_ = false;  // the THR-empty cause, latched
  bool shifting_ = false;
  uint8_t shift_byte_ = 0;
  uint64_t shift_done_ns_ = 0;
  bool line_refused_ = false;  // the host did not take all at the last try
  std::array<uint8_t, 4096> out_{};
  size_t out_len_ = 0;
  size_t handed_ = 0;  // to the line since its last flush

  // Receiver: the FIFO (or RBR), and bytes taken from the host that have not arrived yet.
  Fifo rx_;
  bool timeout_pending_ = false;
  uint64_t rx_moved_ns_ = 0;  // last byte in or out of the receiver, for the time-out
  std::array<uint8_t, 4096> staged_{};
  size_t staged_pos_ = 0, staged_len_ = 0;
  uint64_t next_arrival_ns_ = 0;

  bool dtr_out_ = false, rts_out_ = false;
  bool hung_up_ = false;
  bool irq_level_ = false;
  bool lsr_polled_ = false;  // the last access was an LSR read that found the THR busy
  bool wake_now_ = false;    // the last poll brought something in: do not sleep yet
  uint64_t now_ns_ = 0;
  uint64_t next_poll_ns_ = 0;
  uint64_t next_flush_ns_ = 0;
};

}  // namespace pc
