// The local screen: the door's own writes (through the BIOS) and the output window that
// keeps everything away from the two status rows (the hooks in front of int 10h and DOS).
// Rows and columns here are 1-based.
#pragma once
#include <cstdint>

#include "console/console_state.h"
#include "pc/regs.h"

void local_putc(uint8_t ch);
void local_puts(const char* text);   // only while local_display_on is 1
void local_print(const char* text);  // whatever local_display_on holds
void local_ansi_puts(const char* text);
void local_gotoxy(int row, int col);
void local_where(int& row, int& col);
uint8_t local_set_attr(uint8_t attr);
uint8_t local_get_attr();
void window_full();
void window_restore();
void local_blank_screen();

// The window hooks; each chains to the handler it was installed in front of.
void window_guard_video(pc::Regs& r);
void window_guard_dos(pc::Regs& r);
// Previous handlers, saved by hardware_setup (kept in ConsoleState).
inline pc::Handler& previous_video_handler = console.previous_video_handler;
inline pc::Handler& previous_dos_handler = console.previous_dos_handler;
