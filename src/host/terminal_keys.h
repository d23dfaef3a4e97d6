// Turns the bytes a terminal sends for its keys into PC BIOS key codes, (scan << 8) | char:
// printable characters (UTF-8 mapped back to code page 437), Enter, Backspace (also DEL),
// Tab, Esc, Ctrl+letter, Alt+letter (ESC letter: scan code, char 0), F1-F10 and the cursor
// block in the xterm, VT220 and Linux console forms. Ctrl-C is a Ctrl-Break event of its own.
//
// ESC both is a key and starts the sequences, so an ESC stays open until the next byte
// shows what it was, or until the keyboard has been quiet for ESC_QUIET_NS (a lone Esc).
#pragma once
#include <cstdint>
#include <deque>
#include <string>

namespace host {

struct TermKey {
  enum Kind : uint8_t { KEY, BREAK };
  Kind kind = KEY;
  uint16_t code = 0;  // (scan << 8) | char for KEY
  bool operator==(const TermKey&) const = default;
};

// Scan codes of the PC keyboard that the decoder produces.
namespace term_scan {
constexpr uint8_t ESC = 0x01, BACKSPACE = 0x0E, TAB = 0x0F, ENTER = 0x1C, SPACE = 0x39;
constexpr uint8_t F1 = 0x3B;  // F1-F10 are 3Bh-44h
constexpr uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D, END = 0x4F,
                  DOWN = 0x50, PGDN = 0x51, INS = 0x52, DEL = 0x53;
// The letter key's scan code, whatever the case; 0 for other characters.
uint8_t letter(char c);
// The scan code of the key that types an ASCII character (0 when there is none to tell).
uint8_t for_char(uint8_t ch);
}  // namespace term_scan

class KeyDecoder {
 public:
  static constexpr uint64_t ESC_QUIET_NS = 100'000'000;  // 100 ms
  static constexpr uint64_t NEVER = UINT64_MAX;

  // One byte from the terminal, read at `now_ns`.
  void feed(uint8_t byte, uint64_t now_ns);
  // Called when nothing more is waiting: an open ESC ends after the quiet time.
  void quiet(uint64_t now_ns);
  // When quiet() has something to end; NEVER when nothing is open.
  uint64_t deadline_ns() const;
  bool next(TermKey& key);
  bool pending() const { return !keys_.empty(); }
  // Forgets a half-read sequence and the keys not taken (the terminal changed hands).
  void reset();

 private:
  enum class State : uint8_t { GROUND, ESC, CSI, SS3, LINUX_F, UTF8 };
  void ground(uint8_t byte);
  void csi_final(uint8_t final);
  void ss3_final(uint8_t final);
  void utf8_byte(uint8_t byte);
  void key(uint8_t scan, uint8_t ch) {
    keys_.push_back(TermKey{TermKey::KEY, uint16_t(scan << 8 | ch)});
  }
  void extended(uint8_t scan) { key(scan, 0); }

  State state_ = State::GROUND;
  std::string params_;
  uint32_t code_point_ = 0;
  int utf8_left_ = 0;
  uint64_t last_byte_ns_ = 0;
  std::deque<TermKey> keys_;
};

}  // namespace host
