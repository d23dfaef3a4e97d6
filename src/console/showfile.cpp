// Text file display: the file is read in 2000-byte blocks and passed on in chunks of at
// most 254 bytes through door_ansi_puts, with a More prompt after every page, "NS" for no
// paging, and Ctrl-K from either keyboard to cut it short. Every byte up to the end or the
// stop is sent exactly once, in file order.
#include "console/showfile.h"

#include <cstring>
#include <string>

#include "console/console_state.h"
#include "console/input.h"
#include "console/localscreen.h"
#include "console/output.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "host/door_log.h"
#include "platform/platform.h"

namespace {

constexpr int BLOCK_SIZE = 2000;
constexpr int CHUNK_SIZE = 254;
constexpr int LINE_COLUMNS = 81;  // the 82nd byte without a line feed starts a new line
constexpr uint8_t TAB = 9, LINE_FEED = 10, CTRL_K = 11, CTRL_Z = 26;
constexpr int MORE_NONSTOP = 0, MORE_STOP = 2;

class Display {
 public:
  explicit Display(bool paging) : paging_(paging) {}

  // Shows the open file; returns when it has ended or was stopped.
  void run(int handle) {
    uint8_t* block = door.show_file_buffer ? door.show_file_buffer : console.fallback_show_buffer;
    bool prompt_due = false;  // the page filled with the last byte of the previous block
    for (;;) {
      int got = int21_read(handle, block, BLOCK_SIZE);
      if (got <= 0) return;
      if (prompt_due) {
        prompt_due = false;
        if (!more_prompt()) return;
      }
      for (int i = 0; i < got; ++i) {
        if (door_abort_check()) door.output_aborted = 1;
        if (door.call_ended == 1 || door.output_aborted == 1) return;
        uint8_t b = block[i];
        if (b == TAB) b = ' ';
        if (b == CTRL_Z) b = 0;  // ends the text of this chunk when it is sent
        chunk_[chunk_len_++] = char(b);
        count_line(b);

        bool last = i == got - 1;
        bool page_full = paging_ && door.page_length != 0 && lines_ >= door.page_length;
        if (!page_full && !last && chunk_len_ < CHUNK_SIZE) continue;
        send();
        bool prompted = false;
        if (page_full && !last) {
          if (!more_prompt()) return;
          prompted = true;
        } else if (page_full) {
          prompt_due = true;
        }
        if (door.page_length == 0) lines_ = 0;
        if (!prompted && (last || door.page_length != 0)) {
          door.minute_tick = 0;  // a display refreshes no status line
          check_time_left();
        }
      }
    }
  }

 private:
  // A line feed ends a line; so does the 82nd byte without one. Escape sequences count
  // like text.
  void count_line(uint8_t b) {
    if (b == LINE_FEED) {
      ++lines_;
      columns_ = 0;
      return;
    }
    if (++columns_ > LINE_COLUMNS) {
      ++lines_;
      columns_ = 0;
    }
  }

  void send() {
    chunk_[chunk_len_] = 0;
    door_ansi_puts(chunk_);  // up to its first zero byte
    chunk_len_ = 0;
    reset_idle_counters();  // a long display is no idle caller
  }

  // False when the caller chose to stop.
  bool more_prompt() {
    int16_t answer = door_more_prompt();
    lines_ = 0;
    check_time_left();
    if (answer == MORE_STOP) return false;
    if (answer == MORE_NONSTOP) paging_ = false;
    return true;
  }

  bool paging_;
  // Compared as counts, so page lengths from 128 to 255 page at that length.
  int lines_ = 0;
  int columns_ = 0;
  char chunk_[CHUNK_SIZE + 1] = {};
  int chunk_len_ = 0;
};

}  // namespace

int16_t door_abort_check() {
  if (door_key_is(CTRL_K)) return 1;
  return door.output_aborted ? 1 : 0;
}

int16_t door_show_file(const char* path) {
  door_newline();
  uint8_t remembered_attr = local_get_attr();
  bool paging = true;
  if (door_next_token() && std::strncmp(door.next_token_buf, "NS", 2) == 0) paging = false;

  int16_t result = 0;
  // Opened for reading only: a sysop's read-only screen must not look missing.
  int handle = int21_open(path, OPEN_READ | DENY_NONE);
  if (handle < 0) {
    host::log_event("warning", std::string("cannot open ") + path + ": the caller was shown that");
    if (door.not_found_text[0] == 0)
      door_puts_list("\a\r\n", "ERROR: Unable to open: ", path, nullptr);
    else
      door_puts_list(door.not_found_text, nullptr);
    result = 1;
  } else {
    door.abort_key_enabled = 1;
    Display(paging).run(handle);
    int21_close(handle);
  }

  local_set_attr(remembered_attr);
  door.InputLine[0] = 0;  // typed-ahead words not taken are dropped
  door.abort_key_enabled = 0;
  door.output_aborted = 0;
  return result;
}
