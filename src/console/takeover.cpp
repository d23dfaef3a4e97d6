/*
 * Puts the console's window guards in front of int 10h and DOS after the serial driver's own
 * takeover, and undoes both.
 */
#include "console/takeover.h"

#include "console/input.h"
#include "console/localscreen.h"
#include "door/hardware.h"
#include "door/serial.h"
#include "platform/platform.h"

void hardware_setup(int16_t com_port) {
  set_local_keyboard_poll([] { local_getkey(); });
  driver_setup(com_port);
  previous_video_handler = int21_get_vector(vec::VIDEO);
  int21_set_vector(vec::VIDEO, pc::Handler(window_guard_video));
  previous_dos_handler = int21_get_vector(vec::DOS);
  int21_set_vector(vec::DOS, pc::Handler(window_guard_dos));
}

void hardware_restore() {
  // Comes first, since draining the queue can still poll the local keyboard, with the guards in
  // place.
  driver_restore();
  disable();
  int21_set_vector(vec::VIDEO, previous_video_handler);
  int21_set_vector(vec::DOS, previous_dos_handler);
  enable();
}
