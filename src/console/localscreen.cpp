#include "console/localscreen.h"

#include "console/console_state.h"
#include "door/door_state.h"
#include "platform/platform.h"

namespace {
constexpr uint8_t SCROLLED_LINE_ATTR = 0x07;
constexpr int LAST_COL = 80;
constexpr int STATUS_ROW2 = 25;

void call_previous(const pc::Handler& h, pc::Regs& r) {
  h(r);  // nothing when there is none
}

// Cursor and scroll through the handler the hook sits in front of.
void previous_read_cursor(int& row, int& col) {
  pc::Regs r;
  r.set_ah(0x03);
  call_previous(previous_video_handler, r);
  row = r.dh() + 1;
  col = r.dl() + 1;
}

// Scrolls the window rectangle only, so rows below it stay put: with window_bottom at 23, DH is 22
// and rows 24 and 25 do not move.
void scroll_window_one_line() {
  pc::Regs r;
  r.set_ah(0x06);
  r.set_al(1);
  r.set_bh(SCROLLED_LINE_ATTR);
  r.set_ch(uint8_t(console.window_top - 1));
  r.set_cl(uint8_t(console.window_left - 1));
  r.set_dh(uint8_t(console.window_bottom - 1));
  r.set_dl(uint8_t(console.window_right - 1));
  call_previous(previous_video_handler, r);
}

// A request the hook answers itself returns with the carry clear.
void answered(pc::Regs& r) {
  r.carry = false;
}
}  // namespace

// Control codes go to teletype output, which acts on them; other characters are written as cells,
// because that call takes an attribute.
void local_putc(uint8_t ch) {
  if (ch < 32) {
    int10_teletype(ch);
    return;
  }
  int10_write_cell(ch, console.local_attr, 1);
  int row, col;
  int10_read_cursor(row, col);
  // The cell write leaves the cursor where it was, so it is advanced here. col is 0-based: 78
  // moves on to 79, while 79 gives 81 and wraps.
  if (col + 2 <= LAST_COL) {
    int10_set_cursor(row, col + 1);
  } else if (console.status_drawing == 0) {
    int10_teletype('\r');
    int10_teletype('\n');
  } else {
    // The status area wraps from its first row to its second without scrolling.
    int10_set_cursor(STATUS_ROW2 - 1, 0);
  }
}

void local_puts(const char* text) {
  if (door.local_display_on != 1) return;
  local_print(text);
}

void local_print(const char* text) {
  for (const char* p = text; *p; ++p) local_putc(uint8_t(*p));
}

// Goes through DOS, not the BIOS, because a console driver such as ANSI.SYS interprets escape
// sequences there.
void local_ansi_puts(const char* text) {
  for (const char* p = text; *p; ++p) int21_putchar(uint8_t(*p));
}

void local_gotoxy(int row, int col) {
  int10_set_cursor(row - 1, col - 1);
}

void local_where(int& row, int& col) {
  int10_read_cursor(row, col);
  ++row;
  ++col;
}

uint8_t local_set_attr(uint8_t attr) {
  return console.local_attr = attr;
}
uint8_t local_get_attr() {
  return console.local_attr;
}

void window_full() {
  console.window_bottom = 25;
  local_gotoxy(23, 1);
}

void window_restore() {
  int row, col;
  local_where(row, col);
  if (row == 24 || row == 25) {
    row = 23;
    local_gotoxy(row, col);
  }
  console.window_bottom = uint8_t(row);
}

void local_blank_screen() {
  // The window must open to row 25 first, or the video hook would trim the clearing scroll at the
  // old bottom.
  window_full();
  local_gotoxy(1, 1);
  int10_scroll_up(0, 0x07, 0, 0, 24, 79);
  door.minute_tick = 1;
}

void window_guard_video(pc::Regs& r) {
  switch (r.ah()) {
    case 0x0E:
      if (r.al() == '\n') {
        int row, col;
        previous_read_cursor(row, col);
        if (row >= console.window_bottom) {
          scroll_window_one_line();
          answered(r);
          return;
        }
      }
      break;
    case 0x06:
      if (r.dh() + 1 >= console.window_bottom) r.set_dh(uint8_t(console.window_bottom - 1));
      break;
    case 0x09:
      console.local_attr = r.bl();
      break;
    case 0x02:
      // A cursor move below the window becomes a scroll plus a move to its last row: with the
      // bottom at 23, DH 23 (row 24) is changed to 22.
      if (r.dh() + 1 > console.window_bottom) {
        scroll_window_one_line();
        r.set_dh(uint8_t(console.window_bottom - 1));
      }
      break;
    default:
      break;
  }
  call_previous(previous_video_handler, r);
}

void window_guard_dos(pc::Regs& r) {
  if (r.ah() == 0x02 && r.dl() == '\n') {
    int row, col;
    int10_read_cursor(row, col);
    // This cursor row is 0-based, unlike the one from previous_read_cursor, hence the added 1.
    if (row + 1 >= console.window_bottom) {
      scroll_window_one_line();
      answered(r);
      return;
    }
  } else if (r.ah() == 0x40 && (r.bx == 1 || r.bx == 2)) {
    const auto* bytes = static_cast<const uint8_t*>(r.ptr);
    // Writes to standard output and error are split into single characters so that each line feed
    // gets the window check. The nested call uses function 02h, so it recurses no further.
    for (uint16_t i = 0; i < r.cx; ++i) {
      pc::Regs out;
      out.set_ah(0x02);
      out.set_dl(bytes[i]);
      window_guard_dos(out);
    }
    // AX reports the full count, as DOS does for a complete write.
    r.ax = r.cx;
    answered(r);
    return;
  }
  call_previous(previous_dos_handler, r);
}
