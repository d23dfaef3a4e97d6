/*
 * Turns a text screen into terminal escape sequences by comparing it with the copy kept from the
 * previous draw. While it walks the cells it tracks where the terminal's cursor stands and which
 * attribute it draws in, and sends a move or a colour code just when one differs. The copy and the
 * pen carry over from draw to draw, so the output must reach the terminal whole and in order;
 * otherwise invalidate() has to come first.
 */
#include "host/terminal_render.h"

#include "host/cp437_table.h"

namespace host {

namespace {
// PC colour number (0-7) to the terminal's: black, red, green, yellow, blue, magenta, cyan, white.
constexpr int ANSI_OF_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) {
  if (n >= 10) append_number(out, n / 10);
  out.push_back(char('0' + n % 10));
}

void append_cursor_position(std::string& out, int row, int col) {
  out += "\x1b[";
  append_number(out, row + 1);
  out.push_back(';');
  append_number(out, col + 1);
  out.push_back('H');
}

}  // namespace

std::string sgr_for_attr(uint8_t attr) {
  std::string out = "\x1b[0;";
  int fg = attr & 0x0F;
  // Attribute 1Eh has fg 14: bit 3 picks 90, plus ANSI_OF_PC[6] = 3, giving 93; its background 1
  // gives 40 + 4 = 44.
  append_number(out, (fg & 8 ? 90 : 30) + ANSI_OF_PC[fg & 7]);
  out.push_back(';');
  append_number(out, 40 + ANSI_OF_PC[(attr >> 4) & 7]);
  if (attr & 0x80) out += ";5";
  out.push_back('m');
  return out;
}

void append_cp437_glyph(std::string& out, uint8_t ch) {
  append_utf8(out, cp437_to_unicode[ch]);
}

void ScreenRenderer::draw(const ScreenFrame& frame, std::string& out) {
  const size_t start = out.size();
  const bool full = !valid_;
  if (full) out += "\x1b[0m\x1b[2J";
  // -1 equals no attribute, so the first cell of a full draw sets its colour.
  int pen = full ? -1 : last_pen_;
  int at_row = -1, at_col = -1;  // where the terminal's cursor stands; -1 unknown
  for (int row = 0; row < ScreenFrame::ROWS; ++row) {
    for (int col = 0; col < ScreenFrame::COLS; ++col) {
      const ScreenCell& cell = frame.cells[row][col];
      if (!full && cell == last_.cells[row][col]) continue;
      if (row != at_row || col != at_col) append_cursor_position(out, row, col);
      if (cell.attr != pen) {
        out += sgr_for_attr(cell.attr);
        pen = cell.attr;
      }
      append_cp437_glyph(out, cell.ch);
      at_row = row;
      // Past the last column the terminal's cursor is not where a PC's would be.
      at_col = col + 1 < ScreenFrame::COLS ? col + 1 : -1;
    }
  }
  bool cursor_moved = frame.cursor_row != last_.cursor_row || frame.cursor_col != last_.cursor_col;
  // Drawing cells moved the terminal's cursor, so it is put back even when the frame's own
  // position is unchanged.
  if (out.size() != start || cursor_moved || full)
    append_cursor_position(out, frame.cursor_row, frame.cursor_col);
  last_ = frame;
  last_pen_ = pen;
  valid_ = true;
}

}  // namespace host
