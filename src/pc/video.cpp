/*
 * Serves the int 10h requests that the header's inline switch passes on, decoding the registers
 * and working on the cells and cursor both share. Teletype output moves the cursor and calls
 * scroll_up instead of leaving the last row; scrolling itself never moves the cursor. Drawing and
 * scrolling raise generation_, so a changed number tells a reader to look again.
 */
#include "pc/video.h"

#include <algorithm>

namespace pc {

// Everything but setting and reading the cursor, which bios_int10 answers itself.
void Video::other_function(Regs& r) {
  switch (r.ah()) {
    case FN_SCROLL_UP:
      scroll_up(r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
      break;
    case FN_READ_CELL:
      r.set_al(cells_[row_][col_].ch);
      r.set_ah(cells_[row_][col_].attr);
      break;
    case FN_WRITE_CELL: {
      int pos = row_ * COLS + col_;
      // The run goes on into the next row and stops at the last cell: from row 24, column 78, cx =
      // 5 writes two cells. The cursor stays put.
      for (int n = 0; n < r.cx && pos < ROWS * COLS; ++n, ++pos) {
        cells_[pos / COLS][pos % COLS] = Cell{r.al(), r.bl()};
        if (text_tap) text_tap(r.al());
      }
      ++generation_;
      break;
    }
    case FN_TELETYPE:
      if (text_tap) text_tap(r.al());
      teletype(r.al());
      break;
    default:
      break;
  }
}

void Video::teletype(uint8_t ch) {
  switch (ch) {
    case '\r':
      col_ = 0;
      break;
    case '\n':
      if (row_ == ROWS - 1)
        scroll_up(1, cells_[row_][col_].attr, 0, 0, ROWS - 1, COLS - 1);
      else
        ++row_;
      break;
    case '\b':
      if (col_ > 0) --col_;
      break;
    case '\a':
      ++bells_;
      break;
    default:
      // Only the character changes; the cell keeps its attribute. Wrapping at once keeps col_ from
      // resting at 80, outside the row.
      cells_[row_][col_].ch = ch;
      if (++col_ == COLS) {
        col_ = 0;
        if (row_ == ROWS - 1)
          scroll_up(1, cells_[row_][0].attr, 0, 0, ROWS - 1, COLS - 1);
        else
          ++row_;
      }
      break;
  }
  ++generation_;
}

void Video::scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right) {
  bottom = std::min(bottom, ROWS - 1);
  right = std::min(right, COLS - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  // Zero asks for the whole block to be blanked; the cap keeps height - lines from going negative.
  if (lines == 0 || lines > height) lines = height;
  int width = right - left + 1;
  if (width == COLS) {
    // Whole rows lie one after another: the block moves up in one piece.
    static_assert(sizeof(cells_) == sizeof(Cell) * ROWS * COLS, "rows without gaps");
    Cell* screen = cells_[0].data();
    // The target lies before the source, so a forward copy may overlap. Scrolling the full screen
    // by one moves 1920 cells from index 80 to 0.
    std::copy_n(screen + (top + lines) * COLS, (height - lines) * COLS, screen + top * COLS);
    std::fill_n(screen + (bottom - lines + 1) * COLS, lines * COLS, Cell{' ', attr});
    ++generation_;
    return;
  }
  for (int row = top; row <= bottom; ++row) {
    Cell* to = &cells_[row][left];
    if (row + lines <= bottom)
      std::copy_n(&cells_[row + lines][left], width, to);
    else
      std::fill_n(to, width, Cell{' ', attr});
  }
  ++generation_;
}

std::array<char, Video::COLS + 1> Video::row_text(int row) const {
  std::array<char, COLS + 1> out{};
  for (int col = 0; col < COLS; ++col) out[col] = char(cells_[row][col].ch);
  out[COLS] = 0;
  return out;
}

}  // namespace pc
