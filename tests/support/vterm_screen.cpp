/*
 * Feeds bytes to libvterm and reads its cells back as code page 437 characters and PC attributes.
 * Input is turned into UTF-8 on the way in, and to_cp437 and pc_colour undo the terminal's view on
 * the way out. Rows and columns count from 1 here and from 0 in the library.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

#include "host/cp437_table.h"

namespace test {

namespace {
constexpr int ROWS = 25, COLS = 80;
// ANSI has red in bit 0 and blue in bit 2, the PC the other way round, so ANSI 1 (red) becomes 4.
constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t to_cp437(uint32_t cp) {
  // A cell that was never written holds 0 and reads as a blank.
  if (cp == 0) return ' ';
  if (cp < 0x80) return uint8_t(cp);
  for (int b = 0x80; b < 256; ++b)
    if (host::cp437_to_unicode[b] == cp) return uint8_t(b);
  return '?';
}

uint8_t pc_colour(const VTermColor& c, bool bright_from_bold, bool is_fg) {
  if (!VTERM_COLOR_IS_INDEXED(&c)) return is_fg ? 7 : 0;  // default colours
  uint8_t idx = c.indexed.idx;
  uint8_t base = ANSI_TO_PC[idx & 7];
  // Bold brightens the foreground alone: bold ANSI red gives 4 + 8 = 12.
  if (idx >= 8 || (is_fg && bright_from_bold)) base |= 0x08;
  return base;
}
}  // namespace

VtermScreen::VtermScreen() {
  vt_ = vterm_new(ROWS, COLS);
  // Both feed methods hand over UTF-8, so this mode must be set before any input.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  // This frees the screen too, as it belongs to the terminal.
  vterm_free(vt_);
}

void VtermScreen::feed(const std::string& bytes) {
  std::string utf8;
  utf8.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x20 || b == 0x7F)
      utf8 += char(b);  // controls stay controls on the caller's terminal
    else
      host::append_utf8(utf8, host::cp437_to_unicode[b]);
  }
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

void VtermScreen::feed_utf8(const std::string& bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

uint8_t VtermScreen::ch(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return to_cp437(cell.chars[0]);
}

std::string VtermScreen::row(int row) const {
  std::string out;
  for (int col = 1; col <= COLS; ++col) out += char(ch(row, col));
  return out;
}

uint8_t VtermScreen::attr(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  uint8_t fg = pc_colour(cell.fg, cell.attrs.bold, true);
  // The mask drops a bright background, whose bit would land on the blink bit. Bold yellow on blue
  // gives 14 and 1, so 0x1E.
  uint8_t bg = pc_colour(cell.bg, false, false) & 0x07;
  return uint8_t(fg | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
}

int VtermScreen::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::cursor_col() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

bool VtermScreen::shows(const std::string& text) const {
  for (int r = 1; r <= ROWS; ++r)
    if (row(r).find(text) != std::string::npos) return true;
  return false;
}

}  // namespace test
