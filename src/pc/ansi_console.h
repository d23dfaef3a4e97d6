// The DOS console device with an ANSI driver loaded, behind DOS function 02h. The parser
// turns bytes into text and finished escape sequences; the console acts on them through
// int 10h only (so hooks in front of int 10h see every effect) and reads the cursor where
// the BIOS keeps it, the way the ANSI drivers of the time did: column-80 writes wrap at
// once, ED clears the whole screen and homes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/regs.h"

namespace pc {

// Splits a byte stream into text bytes and complete ESC [ ... final sequences.
class AnsiParser {
 public:
  struct Sequence {
    // A sequence is cut off after 64 bytes, so it never holds more than 65 parameters.
    static constexpr size_t MAX_PARAMS = 66;
    std::array<int, MAX_PARAMS> param{};  // -1 where a parameter was left out
    size_t count = 0;
    bool private_marker = false;  // '?', '=' or '>' after the '['
    char final = 0;
    void push(int p) {
      if (count < MAX_PARAMS) param[count++] = p;
    }
  };
  // Feeds one byte; calls on_text(byte) or on_sequence(sequence) when something is
  // complete. Text bytes outside a sequence take the short way.
  template <class OnText, class OnSequence>
  void feed(uint8_t byte, OnText&& on_text, OnSequence&& on_sequence) {
    if (state_ == State::Text && byte != ESC) {
      on_text(byte);
      return;
    }
    feed_control(byte, on_text, on_sequence);
  }

 private:
  static constexpr uint8_t ESC = 0x1B;
  template <class OnText, class OnSequence>
  void feed_control(uint8_t byte, OnText& on_text, OnSequence& on_sequence);
  enum class State { Text, Escape, Params } state_ = State::Text;
  Sequence seq_;
  int current_ = -1;
  int length_ = 0;
};

template <class OnText, class OnSequence>
void AnsiParser::feed_control(uint8_t byte, OnText& on_text, OnSequence& on_sequence) {
  constexpr int MAX_SEQUENCE = 64;  // a longer "sequence" is garbage: drop it
  switch (state_) {
    case State::Text:
      state_ = State::Escape;  // the byte is ESC
      return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Params;
        seq_.count = 0;
        seq_.private_marker = false;
        seq_.final = 0;
        current_ = -1;
        length_ = 0;
        return;
      }
      // Not a control sequence: show the ESC and the byte as they are.
      state_ = State::Text;
      on_text(ESC);
      if (byte == ESC)
        state_ = State::Escape;
      else
        on_text(byte);
      return;
    case State::Params:
      if (++length_ > MAX_SEQUENCE) {
        state_ = State::Text;
        return;
      }
      if (byte >= '0' && byte <= '9') {
        int v = (current_ < 0 ? 0 : current_) * 10 + (byte - '0');
        current_ = v > 9999 ? 9999 : v;
      } else if (byte == ';') {
        seq_.push(current_);
        current_ = -1;
      } else if (byte == '?' || byte == '=' || byte == '>') {
        seq_.private_marker = true;
      } else if (byte >= 0x40 && byte <= 0x7E) {
        seq_.push(current_);
        seq_.final = char(byte);
        state_ = State::Text;
        on_sequence(static_cast<const Sequence&>(seq_));
      } else if (byte < 0x20 || byte > 0x7E) {
        state_ = State::Text;  // broken sequence: abandon it
        on_text(byte);
      }
      return;
  }
}

class Machine;

// Acts through the machine's int 10h (so hooks see it) and answers a cursor report into its
// BIOS keyboard buffer.
class AnsiConsole {
 public:
  explicit AnsiConsole(Machine& m) : m_(m) {}

  // DOS function 02h: one character to the console.
  void output(uint8_t ch);
  uint8_t attribute() const { return attr_; }

 private:
  void text(uint8_t ch);
  void sequence(const AnsiParser::Sequence& s);
  void select_graphic_rendition(const AnsiParser::Sequence& s);
  void set_cursor(int row, int col);
  void read_cursor(int& row, int& col);
  void teletype(uint8_t ch);
  void int10(Regs& r);

  Machine& m_;
  AnsiParser parser_;
  uint8_t attr_ = 0x07;
  int saved_row_ = 0, saved_col_ = 0;
};

}  // namespace pc
