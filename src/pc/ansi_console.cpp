/*
 * Turns the bytes a program writes to the console into int 10h calls. output() feeds the parser,
 * which hands plain bytes to text() and finished escapes to sequence(). Both draw with attr_,
 * which select_graphic_rendition() changes, and both ask the BIOS for the cursor instead of
 * tracking it, so moves made by others are respected.
 */
#include "pc/ansi_console.h"

#include <algorithm>
#include <string>

#include "pc/machine.h"
#include "pc/video.h"

namespace pc {

namespace {
// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC nibbles.
constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

void AnsiConsole::int10(Regs& r) {
  m_.int86(0x10, r);
}

void AnsiConsole::output(uint8_t ch) {
  parser_.feed(
      ch, [this](uint8_t c) { text(c); }, [this](const AnsiParser::Sequence& s) { sequence(s); });
}

void AnsiConsole::teletype(uint8_t ch) {
  Regs r;
  r.set_ah(0x0E);
  r.set_al(ch);
  int10(r);
}

void AnsiConsole::set_cursor(int row, int col) {
  Regs r;
  r.set_ah(0x02);
  r.set_dh(uint8_t(row));
  r.set_dl(uint8_t(col));
  int10(r);
}

// From the BIOS data area, as the drivers of the time read it: a read is no effect a hook
// in front of int 10h needs to see, and the BIOS keeps the cursor there whoever moved it.
void AnsiConsole::read_cursor(int& row, int& col) {
  const Video& v = m_.video();
  row = v.cursor_row();
  col = v.cursor_col();
}

void AnsiConsole::text(uint8_t ch) {
  if (ch == '\r' || ch == '\n' || ch == '\b' || ch == '\a') {
    teletype(ch);
    return;
  }
  if (ch == '\t') {
    int row, col;
    read_cursor(row, col);
    // From column 10 this gives 8 - 2 = 6 spaces, ending at column 16; at a tab stop it gives a
    // full 8.
    int spaces = 8 - col % 8;
    for (int i = 0; i < spaces; ++i) text(' ');
    return;
  }
  // Function 09h writes the character with its colour but leaves the cursor where it is, so the
  // move follows separately.
  Regs w;
  w.set_ah(0x09);
  w.set_al(ch);
  w.set_bl(attr_);
  w.cx = 1;
  int10(w);
  int row, col;
  read_cursor(row, col);
  if (col + 1 < Video::COLS) {
    set_cursor(row, col + 1);
  } else {
    // Goes through teletype so that the BIOS scrolls when the cursor is on the bottom row.
    teletype('\r');
    teletype('\n');
  }
}

void AnsiConsole::sequence(const AnsiParser::Sequence& s) {
  auto param = [&](size_t i, int fallback) {
    // A parameter left out (-1) and an explicit 0 both take the fallback: ESC[;5H means row 1,
    // column 5.
    return i < s.count && s.param[i] > 0 ? s.param[i] : fallback;
  };
  if (s.private_marker) return;  // mode settings: nothing to do on a text screen
  int row, col;
  switch (s.final) {
    case 'H':
    case 'f': {
      int r = param(0, 1), c = param(1, 1);
      // A position off the screen is ignored, not clamped, unlike the relative moves below.
      if (r <= Video::ROWS && c <= Video::COLS) set_cursor(r - 1, c - 1);
      break;
    }
    case 'A':
      read_cursor(row, col);
      set_cursor(std::max(0, row - param(0, 1)), col);
      break;
    case 'B':
      read_cursor(row, col);
      set_cursor(std::min(Video::ROWS - 1, row + param(0, 1)), col);
      break;
    case 'C':
      read_cursor(row, col);
      set_cursor(row, std::min(Video::COLS - 1, col + param(0, 1)));
      break;
    case 'D':
      read_cursor(row, col);
      set_cursor(row, std::max(0, col - param(0, 1)));
      break;
    case 'J': {
      Regs r;
      r.set_ah(0x06);
      r.set_al(0);
      r.set_bh(attr_);
      r.cx = 0;
      r.set_dh(Video::ROWS - 1);
      r.set_dl(Video::COLS - 1);
      int10(r);
      set_cursor(0, 0);
      break;
    }
    case 'K': {
      read_cursor(row, col);
      Regs r;
      r.set_ah(0x09);
      r.set_al(' ');
      r.set_bl(attr_);
      // Repeats the blank to the end of the row: from column 70 of 80 that is 10 cells. The cursor
      // stays put.
      r.cx = uint16_t(Video::COLS - col);
      int10(r);
      break;
    }
    case 'm':
      select_graphic_rendition(s);
      break;
    case 's':
      read_cursor(saved_row_, saved_col_);
      break;
    case 'u':
      set_cursor(saved_row_, saved_col_);
      break;
    case 'n':
      if (param(0, 0) == 6) {
        read_cursor(row, col);
        // Reports count from 1, so row 4, column 9 answers ESC[5;10R, queued as if typed.
        std::string reply = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "R";
        for (char c : reply) m_.keyboard().push(uint16_t(uint8_t(c)));
      }
      break;
    default:
      break;
  }
}

void AnsiConsole::select_graphic_rendition(const AnsiParser::Sequence& s) {
  // Codes build on each other from left to right: 0;1;31 takes attr_ from 0x07 to 0x0F to 0x0C. A
  // bare ESC[m arrives as one parameter of -1 and resets.
  for (size_t i = 0; i < s.count; ++i) {
    int p = s.param[i];
    if (p < 0) p = 0;
    if (p == 0) {
      attr_ = 0x07;
    } else if (p == 1) {
      attr_ |= 0x08;
    } else if (p == 5) {
      attr_ |= 0x80;
    } else if (p == 7) {
      // Swaps the two 3-bit colours while brightness (0x08) and blink (0x80) stay in place: 0x1E
      // becomes 0x69.
      attr_ = uint8_t((attr_ & 0x88) | ((attr_ & 0x07) << 4) | ((attr_ >> 4) & 0x07));
    } else if (p == 8) {
      // Conceals text by giving it the background's colour and dropping brightness: 0x1E becomes
      // 0x11.
      attr_ = uint8_t((attr_ & 0xF0) | ((attr_ >> 4) & 0x07));
    } else if (p >= 30 && p <= 37) {
      attr_ = uint8_t((attr_ & 0xF8) | ANSI_TO_PC[p - 30]);
    } else if (p >= 40 && p <= 47) {
      attr_ = uint8_t((attr_ & 0x8F) | (ANSI_TO_PC[p - 40] << 4));
    }
  }
}

}  // namespace pc
