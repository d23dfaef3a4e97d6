// The BBS drop files, the users-file lookup and the PORT: option.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "door/door_state.h"

// The DoorState fields a drop file gives or that decide how it is read (its kind, the
// --name rule, whether --line named the caller's line), by the names DoorState gives them.
// clang-format off
#define KORVA_DROP_FIELDS(X)                                                                \
  X(drop_is_callinfo) X(drop_is_dorinfo) X(drop_is_generic) X(drop_is_door32)              \
  X(name_choice) X(line_given)                                                              \
  X(com_port) X(connect_speed) X(dte_speed) X(user_name) X(user_first_name)                 \
  X(security_text) X(users_record) X(minutes_left) X(minutes_allowed)                       \
  X(minutes_used_before) X(credit_minutes) X(page_length) X(ansi_mode) X(user_record_no)    \
  X(error_corrected) X(node_text) X(door32_comm_type) X(door32_handle) X(local_display_on)  \
  X(printer_on) X(page_bell_on) X(caller_alarm_on) X(dropfile_lines) X(pcboard_read)        \
  X(pcboard_old_layout) X(use_users_file) X(logon_time) X(event_time) X(event_active)       \
  X(event_slide)
// clang-format on

// What a drop file says, as a value: the readers below turn bytes into one, and
// apply_drop_info puts it into DoorState.
struct DropInfo {
#define KORVA_DROP_FIELD(name) decltype(DoorState::name) name{};
  KORVA_DROP_FIELDS(KORVA_DROP_FIELD)
#undef KORVA_DROP_FIELD
};

// The fields as DoorState holds them now: the start a reader works from.
DropInfo drop_info_of(const DoorState& state);
// Puts a drop file's fields into DoorState.
void apply_drop_info(const DropInfo& info);

// PCBOARD.SYS's bytes (a short file reads as if padded with zeros to 144): the fields it
// gives, `start` otherwise; nothing when the file is empty or its name fields are blank.
std::optional<DropInfo> parse_pcboard_sys(std::span<const uint8_t> bytes, DropInfo start);
// A text drop file's bytes, of the kind `start` names (CALLINFO.BBS, DORINFOn.DEF,
// GENERIC.SYS, DOOR32.SYS, else the 52-line file); only its first 4095 bytes are read.
// Nothing when the file is empty, or is a DOOR32.SYS that is longer or not well formed.
std::optional<DropInfo> parse_text_dropfile(std::span<const uint8_t> bytes, DropInfo start);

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
