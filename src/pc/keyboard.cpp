#include "pc/keyboard.h"

#include <cctype>
#include <cstring>

namespace pc {

void Keyboard::other_function(Regs& r, const std::function<void()>& wait) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      while (count_ == 0) wait();
      r.ax = keys_[head_];
      head_ = (head_ + 1) % RING;
      --count_;
      break;
    default:
      break;
  }
}

namespace scan {

namespace {
// The letter keys in the order of their scan codes, row by row.
constexpr const char* ROW_Q = "QWERTYUIOP";   // 10h-19h
constexpr const char* ROW_A = "ASDFGHJKL";    // 1Eh-26h
constexpr const char* ROW_Z = "ZXCVBNM";      // 2Ch-32h
constexpr const char* DIGITS = "1234567890";  // 02h-0Bh
}  // namespace

uint8_t alt_letter(char letter) {
  char up = char(std::toupper(static_cast<unsigned char>(letter)));
  if (const char* p = std::strchr(ROW_Q, up); p && up) return uint8_t(0x10 + (p - ROW_Q));
  if (const char* p = std::strchr(ROW_A, up); p && up) return uint8_t(0x1E + (p - ROW_A));
  if (const char* p = std::strchr(ROW_Z, up); p && up) return uint8_t(0x2C + (p - ROW_Z));
  return 0;
}

uint8_t for_char(uint8_t ch) {
  switch (ch) {
    case 27:
      return ESC;
    case 8:
      return BACKSPACE;
    case 9:
      return TAB;
    case 13:
      return ENTER;
    case ' ':
      return SPACE;
    default:
      break;
  }
  if (ch >= 1 && ch <= 26) return alt_letter(char('A' + ch - 1));  // Ctrl+letter
  if (std::isalpha(ch)) return alt_letter(char(ch));
  if (const char* p = std::strchr(DIGITS, ch); p && ch) return uint8_t(0x02 + (p - DIGITS));
  return 0;
}

}  // namespace scan
}  // namespace pc
