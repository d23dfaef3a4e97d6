// The BIOS and DOS services the door uses, as calls through the emulated PC's interrupt
// vectors: what goes through int 10h and int 21h here passes the window hooks.
// Rows and columns are 0-based, as the BIOS counts them.
#pragma once
#include <cstdint>

#include "pc/machine.h"
#include "pc/regs.h"

// BIOS video, int 10h.
void int10_set_cursor(int row, int col);
void int10_read_cursor(int& row, int& col);
void int10_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right);
uint16_t int10_read_cell();  // attribute << 8 | character
void int10_write_cell(uint8_t ch, uint8_t attr, uint16_t count = 1);
void int10_teletype(uint8_t ch);

// BIOS keyboard, int 16h: a key waiting (without taking it), and taking it.
bool int16_key_available(uint16_t& key);
uint16_t int16_read_key();

// DOS, int 21h.
void int21_putchar(uint8_t ch);
int int21_write(int handle, const void* buf, int count);  // bytes written, -1 on error
int int21_open(const char* name, uint8_t mode);           // handle, -1 on error
int int21_close(int handle);
int int21_read(int handle, void* buf, int count);  // bytes read, -1 on error
long int21_seek(int handle, long offset, int origin);
pc::Handler int21_get_vector(uint8_t n);
void int21_set_vector(uint8_t n, const pc::Handler& h);
void int21_get_date(int& year, int& month, int& day);
void int21_get_time(int& hour, int& minute, int& second);
int int21_exec(const char* program);  // 0 when the program ran
[[noreturn]] void int21_exit(int code);

// Open modes: access in bits 0-2, sharing in bits 4-6.
constexpr uint8_t OPEN_READ = 0x00, OPEN_WRITE = 0x01, OPEN_READ_WRITE = 0x02;
constexpr uint8_t DENY_ALL = 0x10, DENY_WRITE = 0x20, DENY_READ = 0x30, DENY_NONE = 0x40;

// Gives up the time slice (int 2Fh, AX=1680h), as wait loops do when a pass found nothing.
void release_time_slice();
// Lets `ms` milliseconds pass with interrupts served (the C library's delay()).
void delay_ms(uint32_t ms);
// The BIOS time of day in timer ticks (the count at 0040:006Ch, as biostime() reads it).
uint32_t bios_ticks();

// The processor and its ports: the serial driver makes a dozen port accesses for every
// byte it sends, so these stay inline.
inline void disable() {  // cli
  pc::machine().cli();
}
inline void enable() {  // sti
  pc::machine().sti();
}
inline uint8_t inportb(uint16_t port) {
  return pc::machine().inp(port);
}
inline void outportb(uint16_t port, uint8_t value) {
  pc::machine().outp(port, value);
}
// What the host knows of the line behind the serial port at `base` that no register shows
// (pc::HOST_LINE_HUNG_UP, pc::HOST_LINE_GONE): a socket or a pipe has no modem to tell it.
inline uint8_t host_line_state(uint16_t base) {
  return pc::machine().host_line_state(base);
}
// What a read of the port would give, without its side effects (for planning ahead).
inline uint8_t peekportb(uint16_t port) {
  return pc::machine().peek(port);
}
// Tells the platform how many coming ticks the installed tick handler would only count
// (nullptr: every tick matters).
inline void set_tick_hint(uint32_t (*quiet_ticks)()) {
  pc::machine().set_quiet_ticks(quiet_ticks ? pc::Machine::QuietTicks(quiet_ticks) : nullptr);
}
