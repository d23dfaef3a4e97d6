// Keys from both keyboards merged into one stream (the local keyboard wins), the line
// editor, the typed-ahead words of InputLine, and the prompts built on them. Every wait
// polls both sides and returns as soon as the call has ended.
#include "console/input.h"

#include <cstring>

#include "console/console_state.h"
#include "console/localscreen.h"
#include "console/output.h"
#include "console/status.h"
#include "console/sysop.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/timekeeping.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t KEY_ENTER = 13;
constexpr uint8_t KEY_BACKSPACE = 8;
constexpr uint8_t KEY_DEL = 0x7F;
constexpr uint8_t SCAN_CODE_PREFIX = 0x0E;  // after a NUL: a second scan-code byte follows
constexpr int16_t INPUT_LINE_MAX = 127;
constexpr int MORE_ERASE_EXTRA = 61;
constexpr int PRESS_ENTER_WIDTH = 28;

// One poll of the BIOS keyboard. True when it left a key (ordinary or extended) in
// local_key; a sysop key is served here and leaves none.
bool local_poll() {
  console.local_ext_key = 0;
  uint16_t waiting;
  if (!int16_key_available(waiting)) {
    console.local_key = 0;
    return false;
  }
  uint16_t key = int16_read_key();
  uint8_t ch = uint8_t(key & 0xFF);
  uint16_t scan_key = uint16_t(key & 0xFF00);
  if (ch != 0) {
    console.local_key = ch;
    reset_idle_counters();
    return true;
  }
  console.local_ext_key = 1;
  if (sysop_key(scan_key)) {
    console.local_ext_key = 0;
    console.key_source = 1;
    console.local_key = 0;
    reset_idle_counters();
    return false;
  }
  console.local_key = scan_key;
  reset_idle_counters();
  return true;
}

bool is_separator(char c) {
  return c == ' ' || c == ';';
}

}  // namespace

uint16_t local_getkey() {
  if (!local_poll()) return 0;
  console.key_source = 1;
  return console.local_key;
}

uint16_t remote_getkey() {
  if (com_rx_count() == 0) return 0;
  console.key_source = 2;
  uint8_t byte = uint8_t(com_read_char());
  if (console.remote_ext_prefix == 1) {
    if (byte == SCAN_CODE_PREFIX) return 0;
    console.remote_ext_prefix = 0;
    return KEY_ENTER;
  }
  if (byte == 0) {
    console.remote_ext_prefix = 1;
    return 0;
  }
  // Most of today's terminals (and telnet clients) send DEL for the Backspace key: from the
  // caller it erases like BS wherever a key is read.
  if (byte == KEY_DEL) return KEY_BACKSPACE;
  return byte;
}

uint16_t door_getkey() {
  console.key_source = 0;
  if (local_poll()) {
    console.key_source = 1;
    return console.local_key;
  }
  return remote_getkey();
}

int16_t door_key_is(uint16_t key) {
  return door_getkey() == key ? 1 : 0;
}

void door_input_line(char* buffer, int16_t max_length) {
  if (max_length < 0) max_length = 0;
  console.token_pending = 0;
  std::memset(buffer, 0, size_t(max_length) + 1);
  int16_t count = 0;
  door.minute_tick = 0;
  while (door.call_ended != 1) {
    uint16_t k = door_getkey();
    bool nothing_waiting = console.key_source == 0;
    if (console.key_source == 1 && console.local_ext_key == 1) {
      // A local function key that no sysop key took ends the line like Enter.
      k = KEY_ENTER;
      console.key_source = 0;
    }
    if (k == KEY_ENTER) return;
    check_time_left();
    if (door.minute_tick) status_refresh();
    uint8_t c = uint8_t(k & 0xFF);
    if (c == 0) {
      if (nothing_waiting) release_time_slice();
      continue;
    }
    if (c == KEY_BACKSPACE) {
      if (count > 0) {
        door_erase(1);
        buffer[--count] = 0;
      }
      continue;
    }
    // Control codes and 128..255 (a negative signed byte) are not accepted; DEL from the
    // local keyboard is (the caller's DEL arrives here as a backspace).
    if (int8_t(c) < 32) continue;
    ++count;
    if (count > max_length) {
      count = max_length;
      door_puts("\a");
      continue;
    }
    buffer[count - 1] = char(c);
    const char echo[2] = {char(c), 0};
    door_puts(echo);
  }
}

void door_input_upper() {
  door_input_line(door.InputLine, INPUT_LINE_MAX);
  for (char* p = door.InputLine; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
}

void door_input_erase(int16_t extra_columns) {
  door_input_upper();
  door_erase(int16_t(std::strlen(door.InputLine) + extra_columns));
}

int16_t door_next_token() {
  char* line = door.InputLine;
  constexpr int END = int(sizeof door.InputLine) - 1;
  if (line[0] == 0) return 0;
  // A strtok-style scan with the separators blank and ';': a new one after each line read,
  // otherwise on from where the last word ended. The scan never leaves the buffer.
  int pos = console.token_pending ? console.token_scan_pos : 0;
  if (pos < 0 || pos > END) pos = END;
  while (pos < END && line[pos] && is_separator(line[pos])) ++pos;
  int16_t result = 0;
  if (pos < END && line[pos]) {
    int start = pos;
    while (pos < END && line[pos] && !is_separator(line[pos])) ++pos;
    int len = pos - start;
    std::memcpy(door.next_token_buf, line + start, size_t(len));
    door.next_token_buf[len] = 0;
    if (pos < END && line[pos]) line[pos++] = 0;
    console.token_scan_pos = pos;
    console.token_pending = 1;
    result = 1;
  } else {
    console.token_scan_pos = pos;
    console.token_pending = 0;
    door.next_token_buf[0] = 0;
  }
  // The first byte now tells whether more words may follow.
  line[0] = char(result);
  return result;
}

void door_prompt(const char* question, const char* hint) {
  uint8_t remembered = local_get_attr();
  door_color(14);
  door_puts(question);
  door_color(10);
  door_puts(hint);
  door_color(int16_t(remembered));
}

void door_read_answer() {
  for (;;) {
    door_input_upper();
    // The call may end during a line ended by a function key: then nothing is read again.
    if (console.local_ext_key != 1 || door.call_ended) return;
    door.InputLine[0] = 0;
  }
}

void door_ask(const char* question, const char* hint) {
  door_prompt(question, hint);
  door_read_answer();
}

int16_t door_more_prompt() {
  door_ask("More: ", " (Enter) or (Y)es, (N)o, (NS)nonstop? ");
  door_erase(int16_t(std::strlen(door.InputLine) + MORE_ERASE_EXTRA));
  if (std::strncmp(door.InputLine, "NS", 2) == 0) return 0;
  if (!door_next_token()) return 1;
  if (door.next_token_buf[0] == 'N') return 2;
  if (door.output_aborted) return 2;
  return 1;
}

void door_press_enter() {
  door_puts(" Press (Enter) to continue: ");
  while (door.call_ended != 1) {
    uint16_t k = door_getkey();
    if (k == KEY_ENTER) break;
    if (console.key_source == 0) release_time_slice();
  }
  for (int i = 0; i < PRESS_ENTER_WIDTH; ++i) {
    if (door.ansi_mode)
      door_ansi_puts(" \x1b[2D");
    else
      door_puts(" \b\b");
  }
}
