/*
 * Takes the oldest key out of the ring, calling `wait` until push() has supplied one.
 */
#include "pc/keyboard.h"

namespace pc {

void Keyboard::other_function(Regs& r, const std::function<void()>& wait) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      while (count_ == 0) wait();
      r.ax = keys_[head_];
      // From slot 15 the head wraps to 0.
      head_ = (head_ + 1) % RING;
      --count_;
      break;
    default:
      break;
  }
}

}  // namespace pc
