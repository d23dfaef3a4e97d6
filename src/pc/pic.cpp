#include "pc/pic.h"

namespace pc {

void Pic::set_line(int irq, bool level) {
  uint8_t bit = uint8_t(1u << irq);
  if (level && !(lines_ & bit)) irr_ |= bit;
  if (level)
    lines_ |= bit;
  else
    lines_ &= uint8_t(~bit);
}

int Pic::pending() const {
  uint8_t req = irr_ & uint8_t(~imr_);
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = uint8_t(1u << irq);
    if (isr_ & bit) return -1;  // equal and lower priorities wait
    if (req & bit) return irq;
  }
  return -1;
}

void Pic::acknowledge(int irq) {
  uint8_t bit = uint8_t(1u << irq);
  irr_ &= uint8_t(~bit);
  isr_ |= bit;
}

void Pic::write(uint16_t port, uint8_t value) {
  if (port == MASK_PORT) {
    imr_ = value;
  } else if (port == COMMAND_PORT && value == NONSPECIFIC_EOI) {
    for (int irq = 0; irq < 8; ++irq) {
      uint8_t bit = uint8_t(1u << irq);
      if (isr_ & bit) {
        isr_ &= uint8_t(~bit);
        break;
      }
    }
  }
}

uint8_t Pic::read(uint16_t port) const { return port == MASK_PORT ? imr_ : irr_; }

}  // namespace pc
