// The DOS console device with an ANSI driver loaded, behind DOS function 02h. The parser
// turns bytes into text and finished escape sequences; the console acts on them through
// int 10h only (so hooks in front of int 10h see every effect), the way the ANSI drivers
// of the time did: column-80 writes wrap at once, ED clears the whole screen and homes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/regs.h"

namespace pc {

// Splits a byte stream into text bytes and complete ESC [ ... final sequences.
class AnsiParser {
 public:
  struct Sequence {
    std::vector<int> params;  // -1 where a parameter was left out
    bool private_marker = false;  // '?', '=' or '>' after the '['
    char final = 0;
  };
  // Feeds one byte; calls on_text or on_sequence when something is complete.
  void feed(uint8_t byte, const std::function<void(uint8_t)>& on_text,
            const std::function<void(const Sequence&)>& on_sequence);

 private:
  enum class State { Text, Escape, Params } state_ = State::Text;
  Sequence seq_;
  int current_ = -1;
  int length_ = 0;
};

class AnsiConsole {
 public:
  using Int10 = std::function<void(Regs&)>;
  using PushKey = std::function<void(uint16_t)>;
  AnsiConsole(Int10 int10, PushKey push_key) : int10_(std::move(int10)), push_key_(std::move(push_key)) {}

  // DOS function 02h: one character to the console.
  void output(uint8_t ch);
  uint8_t attribute() const { return attr_; }

 private:
  void text(uint8_t ch);
  void sequence(const AnsiParser::Sequence& s);
  void select_graphic_rendition(const std::vector<int>& params);
  void set_cursor(int row, int col);
  void read_cursor(int& row, int& col);
  void teletype(uint8_t ch);

  Int10 int10_;
  PushKey push_key_;
  AnsiParser parser_;
  uint8_t attr_ = 0x07;
  int saved_row_ = 0, saved_col_ = 0;
};

}  // namespace pc
