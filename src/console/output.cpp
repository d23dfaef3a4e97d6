/*
 * Sends door output to the local screen, while local_display_on is 1, and to the caller over the
 * serial line. Plain text is drawn locally through the BIOS in the current attribute, whereas
 * escape sequences take the DOS path. ansi_mode decides whether colour and cursor sequences reach
 * the caller.
 */
#include "console/output.h"

#include <cstdarg>
#include <cstdio>

#include "console/localscreen.h"
#include "door/door_state.h"
#include "door/serial.h"

// Indexed by PC colour number, whose order differs from ANSI's: 4 is red, which ANSI writes as 31.
// Entries 16 and 17 are black and red on white.
const char* const color_table[18] = {
    "\x1b[0m",       "\x1b[34;40;40m", "\x1b[0;32;40m", "\x1b[0;36;40m", "\x1b[0;31;40m",
    "\x1b[0;35;40m", "\x1b[0;33;40m",  "\x1b[0;37;40m", "\x1b[1;30;40m", "\x1b[1;34;40m",
    "\x1b[1;32;40m", "\x1b[1;36;40m",  "\x1b[1;31;40m", "\x1b[1;35;40m", "\x1b[1;33;40m",
    "\x1b[1;37;40m", "\x1b[0;30;47m",  "\x1b[0;31;47m"};

namespace {
constexpr int16_t DEFAULT_COLOR = 7;
// Room for 81 characters and the ending NUL.
constexpr int PRINTF_BUFFER = 82;
}  // namespace

void remote_puts(const char* text) {
  if (door.carrier_lost) return;
  com_send_string(text);
}

void door_puts(const char* text) {
  if (door.local_display_on == 1) local_puts(text);
  remote_puts(text);
}

void door_ansi_puts(const char* text) {
  if (door.local_display_on == 1) local_ansi_puts(text);
  remote_puts(text);
}

void door_putc(uint8_t ch) {
  if (door.local_display_on == 1) local_putc(ch);
  com_send_char(ch);
}

void door_puts_list(const char* first, ...) {
  va_list args;
  va_start(args, first);
  for (const char* text = first; text; text = va_arg(args, const char*)) door_puts(text);
  va_end(args);
}

void door_printf(const char* format, ...) {
  // Longer results are cut to what the buffer holds.
  char buffer[PRINTF_BUFFER];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  door_puts(buffer);
}

void door_newline() {
  door_puts("\r\n");
}

void door_color(int16_t color) {
  if (!door.ansi_mode || color < 0 || color > 17) color = DEFAULT_COLOR;
  // Stored even while the local display is off, because door_prompt reads it back as the colour
  // number to restore.
  local_set_attr(uint8_t(color));
  if (door.ansi_mode)
    door_ansi_puts(color_table[color]);
  else
    local_ansi_puts(color_table[DEFAULT_COLOR]);
}

void door_gotoxy(int16_t row, int16_t col) {
  // These limits also bound the text: the longest sequence, for row 25 and column 80, takes 8
  // characters and a NUL.
  if (!door.ansi_mode || row < 1 || row > 25 || col < 1 || col > 80) return;
  char gotoxy_text[10];
  snprintf(gotoxy_text, sizeof gotoxy_text, "\x1b[%d;%dH", row, col);
  door_ansi_puts(gotoxy_text);
}

void door_cls() {
  if (door.call_ended) return;
  if (door.ansi_mode) {
    // ANSI.SYS and BBS terminals home the cursor on ESC[2J; VT-style terminals do not.
    door_ansi_puts("\x1b[2J\x1b[H");
  } else {
    remote_puts("\f");
    local_ansi_puts("\x1b[2J");
  }
}

void door_erase(int16_t count) {
  // Step back, blank the character, step back again; a count of zero or less sends nothing.
  for (int16_t i = 0; i < count; ++i) door_puts("\b \b");
}
