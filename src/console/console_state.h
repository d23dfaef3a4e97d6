// Console fields: the local screen's attribute and window, the status area, and the key
// poll's state. One copy for the whole run, beside DoorState; a fresh record is the start.
#pragma once
#include <cstdint>

#include "pc/regs.h"

struct ConsoleState {
  // Local screen and window (1-based rows and columns).
  uint8_t local_attr = 0;
  uint8_t window_top = 1, window_left = 1, window_bottom = 23, window_right = 80;

  // Status area.
  int16_t status_page = 1;
  int16_t status_drawing = 0;
  int16_t sysop_flag_mode = 2;
  char status_row1[81] = {};
  char status_row2[81] = {};

  // Keyboard poll.
  int16_t key_source = 0;  // 0 none, 1 local keyboard, 2 caller
  uint16_t local_key = 0;
  int16_t local_ext_key = 0;
  int16_t remote_ext_prefix = 0;
  int16_t token_pending = 0;
  int token_scan_pos = 0;  // where the next word of a typed-ahead line starts

  // The window hooks' chains: the handlers they were put in front of (hardware_setup).
  pc::Handler previous_video_handler;
  pc::Handler previous_dos_handler;

  // A DOS shell: the attribute to put back after it, the program it runs.
  uint8_t shell_saved_attr = 0;
  const char* shell_program = nullptr;

  // What the door is doing for its caller (activity.h).
  const char* activity = "at the opening screen";

  // The display's block buffer when door_init has allocated none (tests).
  uint8_t fallback_show_buffer[2048] = {};
};

extern ConsoleState console;

// The program's name at the right end of the status area.
extern const char* door_program_name;
