#include "host/terminal_keys.h"

#include <cctype>
#include <cstring>

#include "host/cp437_table.h"

namespace host {

namespace term_scan {

namespace {
// The letter keys in the order of their scan codes, row by row.
constexpr const char* ROW_Q = "QWERTYUIOP";   // 10h-19h
constexpr const char* ROW_A = "ASDFGHJKL";    // 1Eh-26h
constexpr const char* ROW_Z = "ZXCVBNM";      // 2Ch-32h
constexpr const char* DIGITS = "1234567890";  // 02h-0Bh
}  // namespace

uint8_t letter(char c) {
  char up = char(std::toupper(static_cast<unsigned char>(c)));
  if (!up) return 0;
  if (const char* p = std::strchr(ROW_Q, up)) return uint8_t(0x10 + (p - ROW_Q));
  if (const char* p = std::strchr(ROW_A, up)) return uint8_t(0x1E + (p - ROW_A));
  if (const char* p = std::strchr(ROW_Z, up)) return uint8_t(0x2C + (p - ROW_Z));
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
  if (ch >= 1 && ch <= 26) return letter(char('A' + ch - 1));  // Ctrl+letter
  if (std::isalpha(ch)) return letter(char(ch));
  if (ch == 0) return 0;
  if (const char* p = std::strchr(DIGITS, ch)) return uint8_t(0x02 + (p - DIGITS));
  return 0;
}

}  // namespace term_scan

namespace {
constexpr uint8_t BYTE_ESC = 0x1B, BYTE_DEL = 0x7F, CTRL_C = 0x03;
constexpr size_t MAX_PARAMS = 16;  // longer sequences are no key of ours
}  // namespace

void KeyDecoder::reset() {
  state_ = State::GROUND;
  params_.clear();
  utf8_left_ = 0;
  keys_.clear();
}

bool KeyDecoder::next(TermKey& key) {
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  return true;
}

uint64_t KeyDecoder::deadline_ns() const {
  return state_ == State::GROUND ? NEVER : last_byte_ns_ + ESC_QUIET_NS;
}

void KeyDecoder::quiet(uint64_t now_ns) {
  if (state_ == State::GROUND || now_ns < last_byte_ns_ + ESC_QUIET_NS) return;
  switch (state_) {
    case State::ESC:  // a lone Esc
      key(term_scan::ESC, BYTE_ESC);
      break;
    case State::CSI:  // Esc, then '[' typed on its own
      if (params_.empty()) {
        key(term_scan::ESC, BYTE_ESC);
        key(0, '[');
      }
      break;
    case State::SS3:  // Alt-O
      extended(term_scan::letter('O'));
      break;
    default:  // half a sequence or half a character: dropped
      break;
  }
  state_ = State::GROUND;
}

void KeyDecoder::feed(uint8_t byte, uint64_t now_ns) {
  last_byte_ns_ = now_ns;
  switch (state_) {
    case State::GROUND:
      ground(byte);
      break;
    case State::ESC:
      if (byte == '[') {
        state_ = State::CSI;
        params_.clear();
      } else if (byte == 'O') {
        state_ = State::SS3;
      } else if (byte == BYTE_ESC) {
        key(term_scan::ESC, BYTE_ESC);  // the first Esc was a key; the second may start more
      } else if (std::isalpha(byte)) {
        extended(term_scan::letter(char(byte)));  // Alt+letter
        state_ = State::GROUND;
      } else {
        key(term_scan::ESC, BYTE_ESC);
        state_ = State::GROUND;
        ground(byte);
      }
      break;
    case State::CSI:
      if (byte == '[' && params_.empty()) {
        state_ = State::LINUX_F;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (params_.size() <= MAX_PARAMS) params_.push_back(char(byte));  // one past marks too long
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::GROUND;
        csi_final(byte);
      } else {  // not a sequence after all
        state_ = State::GROUND;
        ground(byte);
      }
      break;
    case State::SS3:
      if (byte >= '0' && byte <= '9') break;  // a modifier: the key is the same
      state_ = State::GROUND;
      if (byte >= 0x40 && byte <= 0x7E)
        ss3_final(byte);
      else
        ground(byte);
      break;
    case State::LINUX_F:
      state_ = State::GROUND;
      if (byte >= 'A' && byte <= 'E') extended(uint8_t(term_scan::F1 + (byte - 'A')));
      break;
    case State::UTF8:
      utf8_byte(byte);
      break;
  }
}

void KeyDecoder::ground(uint8_t byte) {
  if (byte == BYTE_ESC) {
    state_ = State::ESC;
  } else if (byte == CTRL_C) {
    keys_.push_back(TermKey{TermKey::BREAK, 0});
  } else if (byte == BYTE_DEL || byte == 0x08) {
    key(term_scan::BACKSPACE, 0x08);
  } else if (byte == 0) {
    // Ctrl-Space: no key the door knows.
  } else if (byte < 0x80) {
    key(term_scan::for_char(byte), byte);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    utf8_left_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    code_point_ = byte & (byte < 0xE0 ? 0x1F : byte < 0xF0 ? 0x0F : 0x07);
    state_ = State::UTF8;
  }
  // Other bytes of 80h and above start no character: dropped.
}

void KeyDecoder::utf8_byte(uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {  // broken character: drop it, the byte stands alone
    state_ = State::GROUND;
    ground(byte);
    return;
  }
  code_point_ = (code_point_ << 6) | (byte & 0x3F);
  if (--utf8_left_ > 0) return;
  state_ = State::GROUND;
  if (uint8_t ch = cp437_from_unicode(code_point_)) key(0, ch);
}

void KeyDecoder::csi_final(uint8_t final) {
  if (params_.size() > MAX_PARAMS) return;
  // Only plain numeric parameters: private sequences (reports, mouse) are no keys.
  int first = 0;
  bool in_first = true;
  for (char c : params_) {
    if (c == ';') {
      in_first = false;
    } else if (c >= '0' && c <= '9') {
      // No key number has more than two digits; a longer one stays out of range.
      if (in_first && first < 1000) first = first * 10 + (c - '0');
    } else {
      return;
    }
  }
  switch (final) {
    case 'A':
      extended(term_scan::UP);
      return;
    case 'B':
      extended(term_scan::DOWN);
      return;
    case 'C':
      extended(term_scan::RIGHT);
      return;
    case 'D':
      extended(term_scan::LEFT);
      return;
    case 'H':
      extended(term_scan::HOME);
      return;
    case 'F':
      extended(term_scan::END);
      return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':  // F1-F4 with a modifier
      extended(uint8_t(term_scan::F1 + (final - 'P')));
      return;
    case 'Z':
      extended(term_scan::TAB);
      return;  // Shift-Tab
    case '~':
      break;
    default:
      return;
  }
  switch (first) {
    case 1:
    case 7:
      extended(term_scan::HOME);
      return;
    case 2:
      extended(term_scan::INS);
      return;
    case 3:
      extended(term_scan::DEL);
      return;
    case 4:
    case 8:
      extended(term_scan::END);
      return;
    case 5:
      extended(term_scan::PGUP);
      return;
    case 6:
      extended(term_scan::PGDN);
      return;
    default:
      break;
  }
  if (first >= 11 && first <= 15) extended(uint8_t(term_scan::F1 + (first - 11)));      // F1-F5
  if (first >= 17 && first <= 21) extended(uint8_t(term_scan::F1 + 5 + (first - 17)));  // F6-F10
}

void KeyDecoder::ss3_final(uint8_t final) {
  switch (final) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      extended(uint8_t(term_scan::F1 + (final - 'P')));
      break;
    case 'A':
      extended(term_scan::UP);
      break;
    case 'B':
      extended(term_scan::DOWN);
      break;
    case 'C':
      extended(term_scan::RIGHT);
      break;
    case 'D':
      extended(term_scan::LEFT);
      break;
    case 'H':
      extended(term_scan::HOME);
      break;
    case 'F':
      extended(term_scan::END);
      break;
    case 'M':
      key(term_scan::ENTER, '\r');
      break;  // keypad Enter
    default:
      break;
  }
}

}  // namespace host
