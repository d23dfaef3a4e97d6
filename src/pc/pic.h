// 8259 programmable interrupt controller, as a PC's BIOS leaves it set up: edge-triggered,
// fully nested, IRQ 0 highest. Port 0x21: the mask register. Port 0x20 takes the commands a
// program of the time sends once the BIOS has initialised the chip:
//   0x20        non-specific end of interrupt: ends the highest priority in service
//   0x60 + n    specific end of interrupt: ends IRQ n
//   0x0A, 0x0B  port 0x20 reads the request register (as after reset), or the in-service one
// Anything else (initialisation words, priority rotation, special mask mode, polling) is
// refused with PicCommandRefused: this model does not do it, and a program that relied on it
// would only seem to work.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace pc {

class Pic {
 public:
  static constexpr uint16_t COMMAND_PORT = 0x20;
  static constexpr uint16_t MASK_PORT = 0x21;
  static constexpr uint8_t NONSPECIFIC_EOI = 0x20, SPECIFIC_EOI = 0x60;
  static constexpr uint8_t READ_REQUESTS = 0x0A, READ_IN_SERVICE = 0x0B;

  struct PicCommandRefused : std::logic_error {
    explicit PicCommandRefused(uint8_t command)
        : std::logic_error("8259: command " + std::to_string(command) + " is not modelled") {}
  };

  // A device drives its request line. A rising edge latches a request; a line that falls
  // before the CPU has taken the request withdraws it, as the 8259's edge-sense latch only
  // holds a request while the line stays high (no interrupt comes of a pulse the CPU did
  // not see).
  void set_line(int irq, bool level) {
    uint8_t bit = uint8_t(1u << irq);
    if (level)
      raise_line(bit);
    else
      lower_line(bit);
  }
  // The same, for a device that holds its line's bit (1 << irq).
  void raise_line(uint8_t bit) {
    if (!(lines_ & bit)) irr_ |= bit;
    lines_ |= bit;
  }
  void lower_line(uint8_t bit) {
    irr_ &= uint8_t(~bit);
    lines_ &= uint8_t(~bit);
  }
  // A request from a line that stays high until the CPU takes it: the timer's output.
  void pulse(int irq) { irr_ |= uint8_t(1u << irq); }
  // Any unmasked request at all (it may still wait for one in service).
  bool has_request() const { return (irr_ & uint8_t(~imr_)) != 0; }
  // The highest-priority unmasked request that may interrupt what is in service, or -1.
  int pending() const {
    unsigned req = irr_ & uint8_t(~imr_);
    if (req == 0) return -1;
    int irq = __builtin_ctz(req);
    // Equal and lower priorities wait while one is in service.
    if (isr_ && __builtin_ctz(unsigned(isr_)) <= irq) return -1;
    return irq;
  }
  // The CPU takes the interrupt: request moves to in-service.
  void acknowledge(int irq) {
    irr_ &= uint8_t(~(1u << irq));
    isr_ |= uint8_t(1u << irq);
  }
  void write(uint16_t port, uint8_t value) {
    if (port == MASK_PORT) {
      imr_ = value;
    } else if (port == COMMAND_PORT) {
      command(value);
    }
  }
  uint8_t read(uint16_t port) const {
    if (port == MASK_PORT) return imr_;
    return read_in_service_ ? isr_ : irr_;
  }

  uint8_t mask() const { return imr_; }
  uint8_t in_service() const { return isr_; }
  uint8_t requests() const { return irr_; }

 private:
  void command(uint8_t value) {
    if (value == NONSPECIFIC_EOI) {
      isr_ &= uint8_t(isr_ - 1);  // the highest priority in service is the lowest bit
    } else if ((value & 0xF8) == SPECIFIC_EOI) {
      isr_ &= uint8_t(~(1u << (value & 7)));
    } else if (value == READ_REQUESTS || value == READ_IN_SERVICE) {
      read_in_service_ = value == READ_IN_SERVICE;
    } else {
      throw PicCommandRefused(value);
    }
  }

  uint8_t imr_ = 0xB8;  // as a BIOS of the time left it: timer, keyboard, cascade, COM1/2 open
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
  bool read_in_service_ = false;
};

}  // namespace pc
