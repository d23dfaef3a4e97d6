// Output to both screens: the caller's (through the serial driver) and the local one.
#pragma once
#include <cstdint>

void door_puts(const char* text);
void door_ansi_puts(const char* text);
void door_putc(uint8_t ch);
// Texts ended by a nullptr.
void door_puts_list(const char* first, ...);
void door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void door_newline();
void door_color(int16_t color);
void door_gotoxy(int16_t row, int16_t col);
void door_cls();
void door_erase(int16_t count);
void remote_puts(const char* text);

extern const char* const color_table[18];
