// The BIOS keyboard buffer and service, int 16h: 00h read a key (waits), 01h key available
// (zero flag clear and the key in AX when one waits). A key is (scan code << 8) | character;
// extended keys have character 0. The buffer holds 15 keys, as the BIOS's 32-byte ring does.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/terminal_keys.h"
#include "pc/regs.h"

namespace pc {

class Keyboard {
 public:
  static constexpr size_t CAPACITY = 15;

  // A key typed on the PC's keyboard; dropped (with a beep on a real PC) when full.
  bool push(uint16_t key) {
    if (count_ >= CAPACITY) return false;
    keys_[(head_ + count_) % RING] = key;
    ++count_;
    return true;
  }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

  // int 16h. Function 00h waits through `wait` (the machine's idle) until a key comes.
  // Asking whether a key waits (01h), which a program does between everything it sends,
  // is answered here.
  void bios_int16(Regs& r, const std::function<void()>& wait) {
    if (r.ah() == 0x01 || r.ah() == 0x11) {
      if (count_ == 0) {
        r.zero = true;
      } else {
        r.zero = false;
        r.ax = keys_[head_];
      }
      return;
    }
    other_function(r, wait);
  }

 private:
  static constexpr size_t RING = 16;
  [[gnu::noinline]] void other_function(Regs& r, const std::function<void()>& wait);
  std::array<uint16_t, RING> keys_{};
  size_t head_ = 0, count_ = 0;
};

// Scan codes of the keys the door and the sysop use.
namespace scan {
constexpr uint8_t ESC = 0x01, BACKSPACE = 0x0E, TAB = 0x0F, ENTER = 0x1C, SPACE = 0x39;
constexpr uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40, F7 = 0x41,
                  F8 = 0x42, F9 = 0x43, F10 = 0x44;
constexpr uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D, END = 0x4F,
                  DOWN = 0x50, PGDN = 0x51, INS = 0x52, DEL = 0x53;
// Alt+letter: the scan code of the letter's key (the sysop terminal's key table).
inline uint8_t alt_letter(char letter) {
  return host::term_scan::letter(letter);
}
// The scan code that goes with an ordinary character (0 when it has none).
inline uint8_t for_char(uint8_t ch) {
  return host::term_scan::for_char(ch);
}
}  // namespace scan

}  // namespace pc
