// The BBS drop files, the users-file lookup and the PORT: option.
#pragma once
#include <cstdint>

int16_t read_pcboard_sys(const char* path, int size);                           // 0 read, 1 failed
int16_t read_text_dropfile(const char* path);                                   // 0 read, 1 failed
int16_t read_users_record(const char* path, int record_size, uint8_t* record);  // 1 read
// One word as a PORT:BBBB:I option (its first 15 characters, any case): 0 when it names no
// PORT, 1 with `base` and `irq` set, -1 when the option is malformed.
int parse_port_word(const char* word, uint16_t& base, int& irq);
int16_t parse_port_option(const char* third_word, const char* second_word);  // 1 ok

// A line speed as the five characters the status row has for it: up to 99999 bit/s its
// digits; a faster one in the short form a modem's display uses ("115k2" for 115 200,
// "1M" for 1 000 000), never cut to a wrong number.
void speed_text(uint64_t bits_per_second, char (&text)[6]);

// A caller's name goes into the shared player files, which are read in text mode, and onto
// other callers' screens: control bytes left in it (CR, LF, Ctrl-Z, ESC, DEL...) become
// blanks before it is used.
void blank_control_bytes(char* name);
