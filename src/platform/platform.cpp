/*
 * Turns plain function calls into the software interrupts a DOS program would raise. Most
 * functions load a Regs, pass it to the machine's int86 and read the answer back from the same
 * Regs, so registers and flags are the only channel between caller and service. Where a DOS call
 * reports failure here, the carry flag becomes -1. The delay and the tick count skip the
 * interrupts and ask the machine directly.
 */
#include "platform/platform.h"

#include "host/door_log.h"
#include "pc/machine.h"

using pc::machine;
using pc::Regs;

namespace {
constexpr uint8_t INT_VIDEO = 0x10, INT_KEYBOARD = 0x16, INT_DOS = 0x21, INT_MULTIPLEX = 0x2F;

Regs video(uint8_t function) {
  Regs r;
  r.set_ah(function);
  return r;
}
}  // namespace

// Rows and columns count from 0. The BIOS handler in Video ignores a position off the screen: row
// -1 becomes 255 in DH, fails the check against 25, and the cursor stays put.
void int10_set_cursor(int row, int col) {
  Regs r = video(0x02);
  r.set_dh(uint8_t(row));
  r.set_dl(uint8_t(col));
  machine().int86(INT_VIDEO, r);
}

void int10_read_cursor(int& row, int& col) {
  Regs r = video(0x03);
  machine().int86(INT_VIDEO, r);
  row = r.dh();
  col = r.dl();
}

void int10_scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right) {
  Regs r = video(0x06);
  r.set_al(uint8_t(lines));
  r.set_bh(attr);
  r.set_ch(uint8_t(top));
  r.set_cl(uint8_t(left));
  r.set_dh(uint8_t(bottom));
  r.set_dl(uint8_t(right));
  machine().int86(INT_VIDEO, r);
}

uint16_t int10_read_cell() {
  Regs r = video(0x08);
  machine().int86(INT_VIDEO, r);
  return r.ax;
}

// A count of 1 with no text_tap set takes the short inline path in Video::bios_int10; other counts
// go through other_function. The cursor does not advance on that short path.
void int10_write_cell(uint8_t ch, uint8_t attr, uint16_t count) {
  Regs r = video(0x09);
  r.set_al(ch);
  r.set_bl(attr);
  r.cx = count;
  machine().int86(INT_VIDEO, r);
}

void int10_teletype(uint8_t ch) {
  Regs r = video(0x0E);
  r.set_al(ch);
  machine().int86(INT_VIDEO, r);
}

// The zero flag means no key is waiting, and `key` is then left untouched. Function 01h only
// peeks: the key stays queued until int16_read_key takes it.
bool int16_key_available(uint16_t& key) {
  Regs r;
  r.set_ah(0x01);
  machine().int86(INT_KEYBOARD, r);
  if (r.zero) return false;
  key = r.ax;
  return true;
}

uint16_t int16_read_key() {
  Regs r;
  r.set_ah(0x00);
  machine().int86(INT_KEYBOARD, r);
  return r.ax;
}

void int21_putchar(uint8_t ch) {
  Regs r;
  r.set_ah(0x02);
  r.set_dl(ch);
  machine().int86(INT_DOS, r);
}

int int21_write(int handle, const void* buf, int count) {
  // What the door tells the local screen's console (its warnings) also reaches the log.
  if ((handle == 1 || handle == 2) && buf && count > 0)
    host::log_screen_message({static_cast<const char*>(buf), size_t(count)});
  Regs r;
  r.set_ah(0x40);
  r.bx = uint16_t(handle);
  r.cx = uint16_t(count);
  r.ptr = const_cast<void*>(buf);
  machine().int86(INT_DOS, r);
  return r.carry ? -1 : r.ax;
}

int int21_open(const char* name, uint8_t mode) {
  Regs r;
  r.set_ah(0x3D);
  r.set_al(mode);
  r.ptr = const_cast<char*>(name);
  machine().int86(INT_DOS, r);
  return r.carry ? -1 : r.ax;
}

int int21_close(int handle) {
  Regs r;
  r.set_ah(0x3E);
  r.bx = uint16_t(handle);
  machine().int86(INT_DOS, r);
  return r.carry ? -1 : 0;
}

int int21_read(int handle, void* buf, int count) {
  Regs r;
  r.set_ah(0x3F);
  r.bx = uint16_t(handle);
  r.cx = uint16_t(count);
  r.ptr = buf;
  machine().int86(INT_DOS, r);
  return r.carry ? -1 : r.ax;
}

long int21_seek(int handle, long offset, int origin) {
  Regs r;
  r.set_ah(0x42);
  r.set_al(uint8_t(origin));
  r.bx = uint16_t(handle);
  // The offset travels as two 16-bit halves, high in CX: 0x12345 gives CX 0x0001 and DX 0x2345.
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(uint32_t(offset));
  machine().int86(INT_DOS, r);
  if (r.carry) return -1;
  // Widening DX to unsigned before the shift keeps a high word of 0x8000 or more from overflowing
  // a signed int.
  return long((uint32_t(r.dx) << 16) | r.ax);
}

pc::Handler int21_get_vector(uint8_t n) {
  Regs r;
  r.set_ah(0x35);
  r.set_al(n);
  machine().int86(INT_DOS, r);
  return r.vector_out ? *r.vector_out : pc::Handler();
}

void int21_set_vector(uint8_t n, const pc::Handler& h) {
  Regs r;
  r.set_ah(0x25);
  r.set_al(n);
  // Only the address of `h` is passed, so it must stay alive until int86 returns.
  r.vector_in = &h;
  machine().int86(INT_DOS, r);
}

void int21_get_date(int& year, int& month, int& day) {
  Regs r;
  r.set_ah(0x2A);
  machine().int86(INT_DOS, r);
  year = r.cx;
  month = r.dh();
  day = r.dl();
}

void int21_get_time(int& hour, int& minute, int& second) {
  Regs r;
  r.set_ah(0x2C);
  machine().int86(INT_DOS, r);
  hour = r.ch();
  minute = r.cl();
  second = r.dh();
}

// Returns 0 when DOS reports success, not the exit code of the program that ran.
int int21_exec(const char* program) {
  Regs r;
  r.set_ah(0x4B);
  r.set_al(0);
  r.ptr = const_cast<char*>(program);
  machine().int86(INT_DOS, r);
  return r.carry ? -1 : 0;
}

void int21_exit(int code) {
  Regs r;
  r.set_ah(0x4C);
  r.set_al(uint8_t(code));
  machine().int86(INT_DOS, r);
  throw pc::ProcessExit{code};  // a DOS that did not end the program
}

void release_time_slice() {
  Regs r;
  r.ax = 0x1680;
  machine().int86(INT_MULTIPLEX, r);
}

void delay_ms(uint32_t ms) {
  machine().wait_ms(ms);
}
uint32_t bios_ticks() {
  return machine().bios_ticks();
}
