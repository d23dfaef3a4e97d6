// The 80x25 colour text screen (page 0) and the BIOS video service, int 10h.
// Functions 02h set cursor, 03h read cursor, 06h scroll up, 08h read cell, 09h write cell,
// 0Eh teletype. Rows and columns count from 0 here, as the BIOS counts them.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "pc/regs.h"

namespace pc {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class Video {
 public:
  static constexpr int ROWS = 25;
  static constexpr int COLS = 80;
  static constexpr uint8_t FN_SET_CURSOR = 0x02, FN_READ_CURSOR = 0x03, FN_SCROLL_UP = 0x06,
                           FN_READ_CELL = 0x08, FN_WRITE_CELL = 0x09, FN_TELETYPE = 0x0E;

  // int 10h as the BIOS implements it (the default vector 10h handler). What a character
  // on the screen takes (write it, read and set the cursor) is answered here; the rest out
  // of line, so this path saves no registers.
  void bios_int10(Regs& r) {
    switch (r.ah()) {
      case FN_SET_CURSOR:
        if (r.dh() < ROWS && r.dl() < COLS) {
          row_ = r.dh();
          col_ = r.dl();
          ++generation_;
        }
        return;
      case FN_READ_CURSOR:
        r.set_dh(uint8_t(row_));
        r.set_dl(uint8_t(col_));
        r.cx = 0x0607;
        return;
      case FN_WRITE_CELL:  // once
        if (r.cx == 1 && !text_tap) {
          int pos = row_ * COLS + col_;
          if (pos < ROWS * COLS) cells_[pos / COLS][pos % COLS] = Cell{r.al(), r.bl()};
          ++generation_;
          return;
        }
        break;
      default:
        break;
    }
    other_function(r);
  }

  // Direct access, for the sysop's terminal and for tests; not seen by int 10h hooks.
  const Cell& at(int row, int col) const { return cells_[row][col]; }
  Cell& at(int row, int col) { return cells_[row][col]; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  void set_cursor(int row, int col) {
    row_ = row;
    col_ = col;
  }
  // The text of one row (0-based), trailing blanks kept.
  std::array<char, COLS + 1> row_text(int row) const;
  uint64_t generation() const { return generation_; }
  int bells() const { return bells_; }

  // Sees every character the BIOS draws (09h and 0Eh, control codes of 0Eh included):
  // used to copy start-up messages to stderr when no sysop terminal is attached.
  std::function<void(uint8_t)> text_tap;

 private:
  [[gnu::noinline]] void other_function(Regs& r);
  void teletype(uint8_t ch);
  void scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right);
  std::array<std::array<Cell, COLS>, ROWS> cells_{};
  int row_ = 0, col_ = 0;
  uint64_t generation_ = 0;
  int bells_ = 0;
};

}  // namespace pc
