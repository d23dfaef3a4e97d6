#include "console/sysop.h"

#include <cstdlib>

#include "console/activity.h"
#include "console/console_state.h"
#include "console/input.h"
#include "console/localscreen.h"
#include "console/output.h"
#include "console/status.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "platform/platform.h"

namespace {
// Sysop keys: scan code × 256, as the local keyboard poll hands them over.
constexpr uint16_t KEY_F3 = 0x3D00, KEY_F4 = 0x3E00, KEY_F5 = 0x3F00, KEY_F7 = 0x4100,
                   KEY_F8 = 0x4200, KEY_F9 = 0x4300, KEY_F10 = 0x4400, KEY_ALT_H = 0x2300,
                   KEY_ALT_X = 0x2D00, KEY_ALT_N = 0x3100;

// The drop-file image's toggle fields.
constexpr int IMAGE_PRINTER = 2, IMAGE_PAGE_BELL = 4, IMAGE_CALLER_ALARM = 6;

constexpr uint8_t ESC = 27, CR = 13, LF = 10;
constexpr uint16_t FIFO_CONTROL = 2;  // from the UART's base port
constexpr uint8_t FIFO_ON = 0x01;
constexpr uint16_t NO_FIFO_BURST = 1;

// The command interpreter: COMSPEC as on DOS, else the user's login shell, else /bin/sh.
const char* command_interpreter() {
  for (const char* name : {"COMSPEC", "SHELL"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "/bin/sh";
}

// Both parties' characters go to both screens; Enter becomes CR LF.
void chat_echo(uint8_t ch) {
  door_putc(ch);
  if (ch == CR) door_putc(LF);
}
}  // namespace

int16_t sysop_key(uint16_t key) {
  switch (key) {
    case KEY_F5:
      sysop_shell();
      return 1;
    case KEY_F8:
      door.sysop_return = 1;
      door.call_ended = 1;
      return 1;
    case KEY_F9:
      toggle_screen_display();
      return 1;
    case KEY_F10:
      sysop_chat();
      return 1;
    default:
      break;
  }
  console.sysop_flag_mode = 2;
  if (key == KEY_ALT_H) {
    status_next_page();
    return 1;
  }
  // The BBS reads none of these toggles back from these drop files.
  if (door.drop_is_other == 1 || door.drop_is_callinfo == 1) return 0;
  switch (key) {
    case KEY_ALT_X:
      status_sysop_flag(1);
      return 1;
    case KEY_ALT_N:
      status_sysop_flag(0);
      return 1;
    case KEY_F3:
      door.printer_on = toggle_drop_flag(door.printer_on, IMAGE_PRINTER);
      status_refresh();
      return 1;
    case KEY_F7:
      door.caller_alarm_on = toggle_drop_flag(door.caller_alarm_on, IMAGE_CALLER_ALARM);
      status_refresh();
      return 1;
    case KEY_F4:
      door.page_bell_on = toggle_drop_flag(door.page_bell_on, IMAGE_PAGE_BELL);
      status_refresh();
      return 1;
    default:
      return 0;
  }
}

void sysop_chat() {
  ActivityScope activity("chatting with the sysop");
  door_cls();
  format_time_text(door.now_time);
  door_puts_list("Press (ESC) to end chat mode. ", "Sysop chat active at ", door.now_time, nullptr);
  door_putc('.');
  door_newline();
  while (door.call_ended != 1) {
    uint16_t c = remote_getkey();
    if (c != 0) chat_echo(uint8_t(c));
    uint16_t k = local_getkey();
    uint8_t low = uint8_t(k & 0xFF);
    if (low == 0) {
      // Nothing from either side this pass: give the time slice away.
      if (c == 0) release_time_slice();
      continue;
    }
    if (low == ESC) break;
    chat_echo(low);
  }
  format_time_text(door.now_time);
  door_cls();
  door_puts_list("\r\nSysop chat ended at ", door.now_time, nullptr);
  door_putc('.');
}

void shell_suspend() {
  door_newline();
  disable();
  timer_state.timer_busy = 1;
  enable();
  window_full();
  console.shell_saved_attr = local_get_attr();
  console.shell_program = command_interpreter();
}

void shell_resume() {
  local_set_attr(console.shell_saved_attr);
  disable();
  timer_state.timer_busy = 0;
  // The child program may have switched the FIFO off.
  if (door.port_open && door.tx_burst != NO_FIFO_BURST)
    outportb(uint16_t(door.com_base + FIFO_CONTROL), FIFO_ON);
  enable();
  status_clear();
  status_refresh();
  door_newline();
}

void sysop_shell() {
  ActivityScope activity("waiting while the sysop is in a shell");
  door_newline();
  door_puts("Sysop has exited to DOS, please standby ...");
  shell_suspend();
  // A failed start is not reported: the door carries on.
  if (console.shell_program) int21_exec(console.shell_program);
  shell_resume();
  door_puts_list("Sysop has returned. Thanks for waiting, ", door.user_first_name, nullptr);
  door_putc('.');
  door_newline();
}
