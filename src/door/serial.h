// The interrupt-driven UART driver: receive ring with XON/XOFF, transmit queue with CTS
// and the caller's XOFF, Ctrl-K abort, modem status, draining and hang-up.
#pragma once
#include <cstdint>

#include "pc/regs.h"

// The driver's part of taking the PC over for the call (hardware_setup, console/takeover.h,
// does the whole): the serial port when the call is remote, the timer tick and Ctrl-Break;
// and giving them back, the queue drained first.
void driver_setup(int16_t com_port);
void driver_restore();
// How the driver's waits look at the local keyboard (the sysop's keys); set by the console.
void set_local_keyboard_poll(void (*poll)());
void com_send_char(uint8_t ch);
void com_send_string(const char* s);
uint16_t com_read_char();
uint16_t com_rx_count();
uint16_t com_tx_free();
uint16_t com_modem_status();
uint16_t com_drain();
void com_flush_tx();
void com_send_direct(const char* s);
void com_hang_up();
// From now on (the way out) every wait of the driver gives up once `ticks` timer ticks
// have passed; the modem's own hang-up timings come on top. hardware_setup lifts it.
void com_limit_waits(uint16_t ticks);
void com_drop_dtr();
void com_raise_dtr();
uint16_t com_carrier();
void uart_reset();
void com_isr(pc::Regs& r);
