/*
 * Keeps the sysop's two status rows on the local screen and switches them between a caller page, a
 * key help page and a serial port page. A caller puts a page or a one-off request in
 * console.status_page and runs status_draw, which saves the cursor and attribute, draws, and puts
 * both back. status_draw raises console.status_drawing and leaves it up: whoever called it lowers
 * it again, and no new drawing is started while it is 1. The toggles also write the new setting
 * into the drop-file image in memory.
 */
#include "console/status.h"

#include <cstdio>
#include <cstring>

#include "console/console_state.h"
#include "console/localscreen.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/timekeeping.h"
#include "platform/platform.h"

namespace {
constexpr uint8_t ATTR_STATUS = 0x70;  // black on light grey
constexpr uint8_t ATTR_NODE = 0x0B;    // light cyan on black
constexpr uint8_t ATTR_BLINK = 0xF0;   // black on light grey, blinking
constexpr int ROW1 = 24, ROW2 = 25;
constexpr int FLAG_COL = 74;

// The last two are one-off requests, not pages to stay on. The value 4 falls to the default case
// of status_draw, so stepping past page 3 comes round to page 1.
constexpr int16_t PAGE_CALLER = 1, PAGE_HELP = 2, PAGE_COMPORT = 3, REQUEST_FLAG = 5,
                  REQUEST_BLANK = 6;
constexpr int16_t FLAG_N = 0, FLAG_X = 1;

// The drop-file image's flag fields.
constexpr int IMAGE_SYSOP_FLAG = 8;

constexpr int ROW_CHARS = 80;
constexpr int CITY_OFFSET = 26, CITY_SIZE = 25;
constexpr int SECURITY_OFFSET = 117;
// Must match the burst uart_reset stores when the UART reports a FIFO.
constexpr uint16_t FIFO_BURST = 15;

// 80 spaces; its last 79 serve as a row of 79.
constexpr char blank_row[ROW_CHARS + 1] =
    "                                                                                ";

// Appends to a status row, never past its 80 characters.
void append(char* row, const char* text, size_t max = ROW_CHARS) {
  size_t len = std::strlen(row);
  // max bounds fields that may lack a terminator. The row needs 81 bytes: with 78 characters in
  // it, a text of 5 is cut to 2 and the zero lands at index 80.
  size_t add = strnlen(text, max);
  if (len + add > ROW_CHARS) add = ROW_CHARS - len;
  std::memcpy(row + len, text, add);
  row[len + add] = 0;
}

// A row already at or past this length keeps its text.
void pad_to(char* row, size_t length) {
  if (length > ROW_CHARS) length = ROW_CHARS;
  size_t len = std::strlen(row);
  while (len < length) row[len++] = ' ';
  row[len] = 0;
}

// Leaves ATTR_STATUS set, which the page text printed next relies on.
void draw_node_field() {
  local_gotoxy(ROW1, 1);
  local_set_attr(door.pcboard_old_layout == 1 || door.drop_is_generic == 1 ? ATTR_STATUS
                                                                           : ATTR_NODE);
  local_print(door.node_text);
  if (door.node_text[0]) local_print(" ");
  local_set_attr(ATTR_STATUS);
}

// The letter at row 24, column 74: redrawn from the image, or toggled by Alt-N / Alt-X.
void sysop_flag_update(bool redraw) {
  if (door.local_display_on != 1 || door.dropfile_readonly != 0 || !door.dropfile_image) return;
  local_gotoxy(ROW1, FLAG_COL);
  uint8_t letter;
  if (redraw || (console.sysop_flag_mode != FLAG_N && console.sysop_flag_mode != FLAG_X)) {
    letter = door.dropfile_image[IMAGE_SYSOP_FLAG];
  } else {
    // The toggle goes by the letter on the screen, so the cursor must already be on its cell:
    // Alt-N over N gives a blank, over X or a blank it gives N.
    uint8_t shown = uint8_t(int10_read_cell() & 0xFF);
    uint8_t wanted = console.sysop_flag_mode == FLAG_N ? 'N' : 'X';
    letter = shown == wanted ? ' ' : wanted;
    door.dropfile_image[IMAGE_SYSOP_FLAG] = letter;
  }
  if (letter != ' ') local_set_attr(ATTR_BLINK);
  local_putc(letter);
}

void draw_caller_page() {
  char* row = console.status_row1;
  row[0] = 0;
  if (!door.drop_is_generic) {
    append(row, "(");
    append(row, door.connect_speed, sizeof door.connect_speed);
    append(row, door.error_corrected != 0 && door.local_mode == 0 ? "E) " : ") ");
  }
  append(row, door.user_record_no == 1 ? "SYSOP" : door.user_name, sizeof door.user_name);
  const char* city = reinterpret_cast<const char*>(door.users_record + CITY_OFFSET);
  if (city[0]) {
    append(row, " - ");
    append(row, city, CITY_SIZE);
  }
  // A 2-character node text takes 3 columns with its space; 65 here and 12 for the times make 80,
  // so the cursor wraps to row 25 by itself. The first time ends in column 73, which leaves column
  // 74 blank for the flag letter.
  pad_to(row, 67 - strnlen(door.node_text, sizeof door.node_text));
  char times[13];
  std::snprintf(times, sizeof times, "%.5s %.5s ", door.now_time, door.logon_time);
  append(row, times);
  local_print(row);

  row = console.status_row2;
  row[0] = 0;
  append(row, door.today_date, sizeof door.today_date);
  bool show_security = !(door.drop_is_generic == 1 || door.pcboard_old_layout == 1 ||
                         (door.pcboard_read == 1 && door.use_users_file == 0));
  if (show_security) {
    append(row, "  Sec=");
    if (door.drop_is_callinfo || door.drop_is_dorinfo || door.drop_is_other) {
      append(row, door.security_text, sizeof door.security_text);
    } else {
      // A byte gives at most 255: three digits and the zero.
      char level[4];
      std::snprintf(level, sizeof level, "%u", unsigned(door.users_record[SECURITY_OFFSET]));
      append(row, level);
    }
  }
  append(row, "          ");
  if (!door.drop_is_callinfo && !door.drop_is_other && !door.drop_is_dorinfo) {
    if (door.caller_alarm_on) append(row, "(A)");
    if (door.page_bell_on) append(row, "(B)");
    if (door.printer_on) append(row, "(P)");
  }
  pad_to(row, 45);
  append(row, "ALT-H=Help");
  size_t name_len = std::strlen(door_program_name);
  // A 20-character name starts after column 59 and ends in column 79, short of the cell that would
  // scroll the screen. The test keeps a long name from wrapping the unsigned subtraction.
  pad_to(row, name_len < 79 ? 79 - name_len : 0);
  append(row, door_program_name, 79);
  local_print(row);

  // Comes last, as printing row 24 would overwrite the letter.
  sysop_flag_update(true);
}

void draw_help_page() {
  local_print(" Alt ->  N=Next X=DOS H=Com port status");
  local_gotoxy(ROW2, 3);
  local_print(" F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
}

void draw_comport_page() {
  // Brings the line states below up to date; with the port closed it sets only dtr_on.
  com_modem_status();
  local_print(" DTE Baud: ");
  local_print(door.dte_speed);
  local_gotoxy(ROW1, 20);
  local_print(" ErrCorr: ");
  local_print(door.error_corrected != 0 ? "Yes" : "No");
  local_gotoxy(ROW2, 3);
  local_print(" Carrier : ");
  local_print(door.connect_speed);
  local_gotoxy(ROW2, 20);
  local_print(" Uart   : ");
  if (door.connect_speed[0] == 'L') {
    local_print("N/A");
  } else if (door.tx_burst != FIFO_BURST) {
    local_print("8250/16450");
  } else {
    local_print("16550A");
    local_print(" FIFO enabled");
  }
  char lines[] = " CTS:   DCD:  ";
  // tx_held is the reverse of CTS, so 0 shows as 1. The second text has the same length, so
  // indexes 6 and 13 serve both.
  lines[6] = door.tx_held == 0 ? '1' : '0';
  lines[13] = char('0' + door.dcd_on);
  local_gotoxy(ROW1, 50);
  local_print(lines);
  std::strcpy(lines, " DSR:   DTR:  ");
  lines[6] = char('0' + door.dsr_on);
  lines[13] = char('0' + door.dtr_on);
  local_gotoxy(ROW2, 50);
  local_print(lines);
  if (door.tx_xoff_held) {
    local_gotoxy(ROW2, 67);
    local_set_attr(ATTR_BLINK);
    local_print("FLOW");
  }
  if (door.tx_overflows != 0) {
    local_gotoxy(ROW1, 67);
    local_set_attr(ATTR_BLINK);
    local_print("TQUEUE FULL");
  }
}

void blank_both_rows() {
  // status_draw skips the node field for this request, so the attribute is set here.
  local_set_attr(ATTR_STATUS);
  local_gotoxy(ROW1, 1);
  local_print(blank_row);  // the 80th space moves the cursor to row 25, column 1
  local_gotoxy(ROW2, 1);
  local_print(blank_row + 1);
  // Column 80 without moving the cursor, so the screen does not scroll.
  int10_write_cell(' ', console.local_attr, 1);
}
}  // namespace

void status_draw() {
  int row, col;
  local_where(row, col);
  uint8_t attr = local_get_attr();
  console.status_drawing = 1;
  window_full();
  if (console.status_page != REQUEST_BLANK) draw_node_field();
  switch (console.status_page) {
    case PAGE_HELP:
      draw_help_page();
      break;
    case PAGE_COMPORT:
      draw_comport_page();
      break;
    case REQUEST_FLAG:
      // Without a real page number here, the next Alt-H would step from 5 to 6, the blank request.
      console.status_page = PAGE_CALLER;
      sysop_flag_update(false);
      break;
    case REQUEST_BLANK:
      blank_both_rows();
      break;
    default:
      console.status_page = PAGE_CALLER;
      format_time_text(door.now_time);
      draw_caller_page();
      break;
  }
  window_restore();
  local_gotoxy(row, col);
  local_set_attr(attr);
}

// Returns to the caller page whatever page was up, and clears the minute tick even when nothing is
// drawn.
void status_refresh() {
  if (console.status_drawing != 1 && door.local_display_on == 1) {
    console.status_page = PAGE_CALLER;
    status_draw();
    console.status_drawing = 0;
  }
  door.minute_tick = 0;
}

void status_clear() {
  if (door.local_display_on != 1 || console.status_drawing == 1) return;
  int16_t page = console.status_page;
  // The request borrows status_page for one draw; the real page goes back so that status_next_page
  // can count on from it.
  console.status_page = REQUEST_BLANK;
  status_draw();
  console.status_page = page;
  std::memset(console.status_row1, 0, sizeof console.status_row1);
  std::memset(console.status_row2, 0, sizeof console.status_row2);
  door.minute_tick = 0;
  console.status_drawing = 0;
}

void status_next_page() {
  if (console.status_drawing == 1 || door.local_display_on != 1) return;
  // The pages print at scattered columns and would otherwise leave old text between them.
  status_clear();
  console.status_page = int16_t(console.status_page + 1);
  status_draw();
  console.status_drawing = 0;
}

void status_sysop_flag(int16_t mode) {
  console.sysop_flag_mode = mode;
  if (console.status_drawing == 1 || door.local_display_on != 1) return;
  console.status_page = REQUEST_FLAG;
  status_draw();
  console.status_drawing = 0;
}

// Any non-zero value counts as on. With value 1 at offset 2, bytes 2 and 3 become a blank and a 0,
// and 0 is returned for the caller to store. No terminator is written, so the next field stays
// whole.
int16_t toggle_drop_flag(int16_t value, int offset) {
  int16_t now = value != 0 ? 0 : 1;
  if (door.dropfile_image) std::memcpy(door.dropfile_image + offset, now ? "-1" : " 0", 2);
  return now;
}

void toggle_screen_display() {
  door.local_display_on = toggle_drop_flag(door.local_display_on, 0);
  if (door.local_display_on == 0) {
    local_blank_screen();
  } else {
    local_gotoxy(1, 1);
    local_print("<Screen Display On>");
    // local_display_on must be 1 by now, or neither call would draw.
    status_clear();
    status_refresh();
  }
}
