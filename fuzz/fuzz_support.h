// What every drop-file fuzz target shares: one emulated PC on a simulated clock, a
// temporary directory for the input file, and the checks that every reader must pass.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/console_state.h"
#include "console/platform.h"
#include "door/door_state.h"
#include "host/clock.h"
#include "pc/machine.h"

namespace fuzz {

inline pc::Machine& machine() {
  static host::SimClock clock;
  static pc::Machine m(clock);
  static bool installed = [] {
    pc::set_machine(&m);
    return true;
  }();
  (void)installed;
  return m;
}

// A directory of this run, removed when the fuzzer exits. The name lives in a plain array,
// which no destructor takes away before the exit handler runs.
inline const char* temp_dir() {
  static char dir[] = "/tmp/korva-fuzz-XXXXXX";
  static bool made = [] {
    if (!mkdtemp(dir)) abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)made;
  return dir;
}

// Writes the input as a file in the temporary directory; returns its path.
inline std::string write_input(const char* name, const uint8_t* data, size_t size) {
  std::string path = std::string(temp_dir()) + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
  return path;
}

// A fresh call: the records as at program start.
inline void reset() {
  machine();
  door = DoorState{};
  console = ConsoleState{};
}

// What door_exit would close and what the process end would free.
inline void release() {
  if (door.dropfile_handle >= 0) int21_close(door.dropfile_handle);
  if (door.users_handle >= 0) int21_close(door.users_handle);
  door = DoorState{};
}

template <size_t N>
inline void check_terminated(const char (&field)[N]) {
  if (!std::memchr(field, 0, N)) __builtin_trap();
}

// Every text field a reader fills ends inside its size; the port stays a digit's value.
inline void check_fields() {
  check_terminated(door.user_name);
  check_terminated(door.user_first_name);
  check_terminated(door.node_text);
  check_terminated(door.security_text);
  check_terminated(door.connect_speed);
  check_terminated(door.dte_speed);
  check_terminated(door.logon_time);
  check_terminated(door.event_time);
  check_terminated(door.protocol_text);
  if (!std::memchr(door.users_record + 26, 0, 25)) __builtin_trap();
  if (door.com_port < 0 || door.com_port > 9) __builtin_trap();
}

}  // namespace fuzz
