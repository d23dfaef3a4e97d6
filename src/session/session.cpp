#include "session/session.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "console/console_state.h"
#include "console/input.h"
#include "console/localscreen.h"
#include "console/output.h"
#include "console/status.h"
#include "console/takeover.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/timekeeping.h"
#include "platform/platform.h"
#include "session/dropfile.h"

const char* const exit_messages[5] = {
    nullptr,  // exit_message
    "\r\n\aCARRIER LOST!!",
    "\r\n\aAutomatic disconnect, Keyboard Timeout!",
    "\r\n\aSysop has requested your return to the board...",
    "\r\n\a Returning to system, time Expired!",
};

namespace {
constexpr int SHOW_FILE_BUFFER_SIZE = 2048;
constexpr int PCBOARD_IMAGE_SIZE = 144;
constexpr int USERS_RECORD_SIZE = 400;
constexpr int NAME_PROMPT_LENGTH = 45;
constexpr int CREDIT_OFFSET_NEW = 78, CREDIT_OFFSET_OLD = 119;
// Every wait on the way out (draining, the holding register) ends within about 2 s; the
// host line's own close may take 2 s more.
constexpr uint16_t EXIT_WAIT_TICKS = 36;

[[noreturn]] void fail_start(int code) {
  int21_exit(code);
}

void upper_case_in_place(char* text) {
  for (char* p = text; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
}

// The name the caller typed at the GENERIC.SYS prompt, by the name-line rule.
void take_typed_name() {
  std::strncpy(door.user_name, door.InputLine, sizeof door.user_name - 1);
  door.user_name[sizeof door.user_name - 1] = 0;
  blank_control_bytes(door.user_name);  // the line editor takes DEL
  size_t n = 0;
  while (door.user_name[n] && door.user_name[n] != ' ' && n < 14) ++n;
  std::memcpy(door.user_first_name, door.user_name, n);
  door.user_first_name[n] = 0;
}

constexpr int16_t EVENT_WARNING_COLOR = 12;

void event_warning() {
  door_newline();
  door_color(EVENT_WARNING_COLOR);
  door_puts("Warning, Time adjusted due to upcoming event!");
}

void write_le16(uint8_t* at, int16_t value) {
  at[0] = uint8_t(uint16_t(value) & 0xFF);
  at[1] = uint8_t(uint16_t(value) >> 8);
}
}  // namespace

void apply_event_limit() {
  if (door.event_active == 1 && door.event_slide != 1 && door.pcboard_old_layout == 0 &&
      (door.dropfile_readonly & 1) == 0) {
    int16_t e = minutes_to_event();
    if (door.minutes_left > e) {
      door.minutes_left = e;
      event_warning();
    }
  }
  door.start_credit_minutes = door.credit_minutes;
  door.credit_minutes = 0;
}

void door_init(char* dropfile_path, const char* second_word, const char* third_word) {
  static char empty_path[1] = "";
  if (!dropfile_path) dropfile_path = empty_path;
  if (!second_word) second_word = "";
  if (!third_word) third_word = "";

  local_set_attr(7);
  // The file named is the one read: the path is opened as given, and only when no such file
  // exists is it looked up whatever its case. The kind comes from the upper-cased name.
  const std::string given_path = dropfile_path;
  upper_case_in_place(dropfile_path);

  int16_t result;
  if (std::strstr(dropfile_path, "PCBOARD.SYS")) {
    result = read_pcboard_sys(given_path.c_str(), PCBOARD_IMAGE_SIZE);
  } else {
    if (std::strstr(dropfile_path, "CALLINFO.BBS")) {
      door.drop_is_callinfo = 1;
    } else if (const char* dorinfo = std::strstr(dropfile_path, "DORINFO")) {
      door.drop_is_dorinfo = 1;
      // A path that ends at "DORINFO" leaves the node text a blank rather than empty.
      if (dorinfo[7]) door.node_text[0] = dorinfo[7];
    } else if (std::strstr(dropfile_path, "GENERIC.SYS")) {
      door.drop_is_generic = 1;
    } else if (std::strstr(dropfile_path, "DOOR32.SYS")) {  // last before the 52-line kind
      door.drop_is_door32 = 1;
      door.drop_is_other = 1;
    } else {
      door.drop_is_other = 1;
    }
    result = read_text_dropfile(given_path.c_str());
  }
  if (result != 0) fail_start(result);
  if (door.use_users_file == 1 &&
      read_users_record(second_word, USERS_RECORD_SIZE, door.users_record) == 0)
    fail_start(1);

  door.local_mode = std::strchr(door.connect_speed, 'L') ? 1 : 0;
  if (parse_port_option(third_word, second_word) == 0) fail_start(1);

  // A second door_init (tests) frees the first one's buffer.
  door.show_file_storage.reset(new (std::nothrow) uint8_t[SHOW_FILE_BUFFER_SIZE]);
  door.show_file_buffer = door.show_file_storage.get();
  if (!door.show_file_buffer) {
    local_puts("Unable to allocate memory\n");
    fail_start(1);
  }

  read_clock(door.now_time, door.today_date);
  hardware_setup(door.com_port);
  if (door.local_mode != 1 && door.port_open == 0 && door.carrier_lost == 1) {
    // The line had no carrier when the door took it: the call is over before it began.
    door.no_carrier_at_start = 1;
    local_print("\r\nNo carrier on the caller's line when the door started: call ended.\r\n");
  }

  if (door.drop_is_generic) {
    door_newline();
    door_puts(door.InputLine);
    door_input_erase(NAME_PROMPT_LENGTH);
    take_typed_name();
  }

  status_clear();
  door.InputLine[0] = 0;
  console.status_drawing = 0;
  status_refresh();
  apply_event_limit();
  door_newline();
  if (door.pcboard_old_layout) old_pcboard_time_left();
}

void door_exit() {
  com_limit_waits(EXIT_WAIT_TICKS);
  if ((door.dropfile_readonly & 1) == 0 && door.dropfile_image) {
    door.start_credit_minutes = int16_t(door.start_credit_minutes + door.credit_minutes);
    door.credit_minutes = 0;
    write_le16(door.dropfile_image +
                   (door.pcboard_old_layout == 1 ? CREDIT_OFFSET_OLD : CREDIT_OFFSET_NEW),
               door.start_credit_minutes);
    int21_write(door.dropfile_handle, door.dropfile_image, PCBOARD_IMAGE_SIZE);  // errors ignored
  }
  if (door.dropfile_handle >= 0) int21_close(door.dropfile_handle);
  door.dropfile_handle = -1;
  if (door.use_users_file == 1 && door.pcboard_old_layout == 0 && door.users_handle >= 0) {
    if (door.users_record_changed == 1 && door.user_record_no != 1 && door.users_image)
      int21_write(door.users_handle, door.users_image, USERS_RECORD_SIZE);
    int21_close(door.users_handle);
    door.users_handle = -1;
  }

  // A held line gets nothing more, and neither does a caller who is gone: what waits in the
  // queue would reach a modem without carrier (which takes it for commands) when the line
  // frees, ahead of the hang-up's own command.
  if (door.tx_held == 1 || door.carrier_lost == 1) {
    disable();
    com_flush_tx();
    door.tx_xoff_held = 0;
    enable();
  }

  if (door.carrier_lost == 1) {
    door.exit_msg_both = 0;
    if (door.tx_held == 0) {
      door.exit_reason = EXIT_CARRIER_LOST;
      door.local_display_on = 1;
      if (door.hangup_on_carrier_loss == 1) com_hang_up();
    }
  } else {
    door_newline();
    if (door.ansi_mode) door_color(door.exit_color);
    door.exit_msg_both = 1;
    if (door.sysop_return == 1) door.exit_reason = EXIT_SYSOP_RETURN;
    if (door.idle_timed_out == 1) door.exit_reason = EXIT_KEYBOARD_TIMEOUT;
    if (door.time_expired == 1) door.exit_reason = EXIT_TIME_EXPIRED;
  }

  const char* message = door.exit_reason == EXIT_NORMAL || door.exit_reason > EXIT_TIME_EXPIRED
                            ? door.exit_message
                            : exit_messages[door.exit_reason];
  if (door.exit_msg_both == 1) {
    for (const char* p = message; *p; ++p) door_putc(uint8_t(*p));
  } else {
    local_puts(message);
  }

  int16_t ended = door.call_ended;
  door.call_ended = 0;
  hardware_restore();
  door.call_ended = ended;
}
