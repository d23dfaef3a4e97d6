#include "pc/pic.h"

namespace pc {

int Pic::pending() const {
  unsigned req = irr_ & uint8_t(~imr_);
  if (req == 0) return -1;
  int irq = __builtin_ctz(req);
  // Equal and lower priorities wait while one is in service.
  if (isr_ && __builtin_ctz(unsigned(isr_)) <= irq) return -1;
  return irq;
}

void Pic::write(uint16_t port, uint8_t value) {
  if (port == MASK_PORT) {
    imr_ = value;
  } else if (port == COMMAND_PORT && value == NONSPECIFIC_EOI) {
    isr_ &= uint8_t(isr_ - 1);  // the highest priority in service is the lowest bit
  }
}

uint8_t Pic::read(uint16_t port) const {
  return port == MASK_PORT ? imr_ : irr_;
}

}  // namespace pc
