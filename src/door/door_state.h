// DoorState: the door library's one record of the current call, shared by the driver, the
// console and the session above them. Every member starts at its documented start value, so
// a fresh record is the state at program start (tests reset it by assigning DoorState{}).
#pragma once
#include <cstdint>
#include <memory>

#include "pc/regs.h"

// Why the call ends; selects the exit message.
enum ExitReason : uint8_t {
  EXIT_NORMAL = 0,
  EXIT_CARRIER_LOST = 1,
  EXIT_KEYBOARD_TIMEOUT = 2,
  EXIT_SYSOP_RETURN = 3,
  EXIT_TIME_EXPIRED = 4,
};

// Which name a drop file that carries both a real name and an alias (DOOR32.SYS, the
// 52-line DOOR.SYS) gives the caller: each kind's own, or the same one for every kind.
enum NameChoice : int16_t { NAME_AS_KIND = 0, NAME_REAL = 1, NAME_ALIAS = 2 };

struct DoorState {
  // Options the program sets before door_init.
  int16_t hangup_on_carrier_loss = 0;
  int16_t use_users_file = 0;
  int16_t exit_color = 13;

  // The caller and the drop file.
  int16_t drop_is_callinfo = 0, drop_is_dorinfo = 0, drop_is_generic = 0, drop_is_other = 0;
  // DOOR32.SYS: read by its own rules, shown and served like the 52-line file (drop_is_other
  // is set with it). Its comm type (0 local, 1 serial, 2 telnet) and comm handle (an
  // inherited socket, or -1) tell the program which host line the caller is on.
  int16_t drop_is_door32 = 0;
  int16_t door32_comm_type = 0;
  int32_t door32_handle = -1;
  // Set by the program before door_init when its command line names the caller's line
  // (--line): a DOOR32.SYS comm type 0 is then a call on that line, not a local one.
  int16_t line_given = 0;
  // Set by the program before door_init (--name): the name the caller plays under.
  int16_t name_choice = NAME_AS_KIND;
  int16_t pcboard_read = 0;
  int16_t pcboard_old_layout = 0;
  uint8_t* dropfile_image = nullptr;  // 144 bytes (PCBOARD.SYS) or 4095 (text drop files)
  int16_t dropfile_handle = -1;
  uint8_t dropfile_readonly = 0;
  uint8_t dropfile_lines = 0;
  char user_name[26] = {};
  char user_first_name[16] = {};
  char node_text[3] = {' ', ' ', 0};
  char security_text[6] = {};
  char connect_speed[6] = {};
  char dte_speed[6] = {};
  int16_t com_port = 0;
  int16_t error_corrected = 0;
  int16_t user_record_no = 0;
  int16_t ansi_mode = 0;
  int16_t local_display_on = 0;
  int16_t printer_on = 0, page_bell_on = 0, caller_alarm_on = 0;
  uint8_t page_length = 23;
  char logon_time[6] = {};
  char event_time[6] = {};
  int16_t event_active = 0, event_slide = 0;
  int16_t minutes_left = 0, minutes_allowed = 0, minutes_used_before = 0;
  int16_t credit_minutes = 0, start_credit_minutes = 0;
  uint8_t users_record[404] = {};
  int16_t users_handle = -1;
  uint8_t* users_image = nullptr;
  int16_t users_record_changed = 0;
  char protocol_text[2] = {};
  int16_t port_option_given = 0;
  int16_t no_carrier_at_start = 0;  // the remote line had no carrier when the door took it

  // Clock texts.
  char today_date[9] = {};  // MM/DD/YY
  char now_time[9] = {};    // HH:MM:SS
  char start_time[9] = {};  // HH:MM:SS

  // Mode and call state. Flags are single 16-bit words that interrupt handlers set.
  int16_t local_mode = 0;
  volatile int16_t call_ended = 0;
  volatile int16_t carrier_lost = 0;
  volatile int16_t idle_timed_out = 0;
  volatile int16_t time_expired = 0;
  volatile int16_t sysop_return = 0;
  volatile int16_t minute_tick = 0;

  // Exit data.
  uint8_t exit_reason = EXIT_NORMAL;
  char exit_message[44] = "Returning to system, Please wait...      \r\n";
  int16_t exit_msg_both = 1;

  // Serial driver.
  uint16_t com_base = 0;
  uint8_t com_vector = 0;
  uint8_t com_pic_mask = 0;
  uint8_t com_ier = 0;
  uint8_t port_open = 0;
  uint16_t tx_burst = 1;
  uint8_t rx_ring[64] = {};
  uint16_t rx_head = 0, rx_tail = 0;
  volatile uint16_t rx_count = 0;
  uint8_t tx_ring[4096] = {};
  uint16_t tx_head = 0, tx_tail = 0;
  volatile uint16_t tx_count = 0;
  volatile uint16_t tx_busy = 0;
  uint16_t tx_overflows = 0;
  volatile uint8_t tx_xoff_held = 0;
  volatile uint8_t rx_xoff_sent = 0;
  volatile int16_t tx_held = 0;
  int16_t dsr_on = 0, dcd_on = 0, dtr_on = 0;
  int16_t carrier_watch = 1;
  int16_t abort_key_enabled = 0;
  volatile int16_t output_aborted = 0;
  uint16_t drain_pass_ticks = 100;
  uint16_t drain_rounds = 0;

  // Console buffers shared with the game.
  char InputLine[128] = "Please enter first and last name (MAX 25) -> ";
  char next_token_buf[128] = {};
  char not_found_text[41] = {};
  uint8_t* show_file_buffer = nullptr;  // 2048 bytes, allocated by door_init

  // What hardware_setup replaced, put back by hardware_restore.
  pc::Handler saved_port_vector;
  pc::Handler saved_break_vector;
  uint8_t saved_lcr = 0, saved_mcr = 0, saved_pic_mask = 0;
  // On the way out every wait of the driver shares one budget of ticks (com_limit_waits).
  bool waits_bounded = false;
  uint32_t waits_from = 0;
  uint16_t waits_budget = 0;
  // The console's look at the local keyboard during the driver's waits (hardware_setup).
  void (*local_keyboard_poll)() = nullptr;

  // What the images and the display buffer above live in, for the whole run.
  std::unique_ptr<uint8_t[]> dropfile_storage, users_storage, show_file_storage;
};

inline DoorState door;
