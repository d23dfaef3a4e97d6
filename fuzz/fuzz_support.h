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
#include <vector>

#include "console/console_state.h"
#include "door/door_state.h"
#include "host/clock.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "platform/platform.h"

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

// The game opens its files in the current directory: make it the temporary one.
inline void enter_temp_dir() {
  static bool entered = [] { return chdir(temp_dir()) == 0; }();
  if (!entered) abort();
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

// A sound 81-byte player record as the door writes it (tested on 01/01/91, at question 3).
inline std::string player_record(const char* name, int number, const char* points) {
  std::string r(81, '\0');
  std::memcpy(&r[0], name, std::strlen(name));
  std::memcpy(&r[26], "    ", 4);
  const std::string n = std::to_string(number);
  std::memcpy(&r[26], n.c_str(), n.size() + 1);
  std::memcpy(&r[31], "01/01/91 ", 9);
  std::memcpy(&r[40], points, std::strlen(points));
  std::memcpy(&r[73], "3   ", 4);
  r[78] = 'Q', r[79] = '\r', r[80] = '\n';
  return r;
}

inline void write_file(const char* name, const std::string& bytes) {
  write_input(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A file of the temporary directory as the run left it ("" when there is none).
inline std::string read_file(const char* name) {
  std::string path = std::string(temp_dir()) + "/" + name;
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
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

// A name holds no control byte: those become blanks before a name is used.
template <size_t N>
inline void check_name(const char (&field)[N]) {
  for (size_t i = 0; i < N && field[i]; ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  }
}

// Every text field a reader fills ends inside its size; the port stays a digit's value.
inline void check_fields() {
  check_name(door.user_name);
  check_name(door.user_first_name);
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

// Keys for the BIOS keyboard as it has room: the input's, then `tail` over and over (Esc and
// Enter, say, to leave a chat and end a line), so a waiting door always gets a key.
class KeyFeeder : public pc::TimedDevice {
 public:
  KeyFeeder(pc::Machine& m, std::vector<uint16_t> keys, std::vector<uint16_t> tail)
      : m_(m), keys_(std::move(keys)), tail_(std::move(tail)) {
    m_.add_device(this);
  }
  ~KeyFeeder() override { m_.remove_device(this); }
  void service(uint64_t) override {
    while (m_.keyboard().size() < pc::Keyboard::CAPACITY) {
      uint16_t key;
      if (next_ < keys_.size()) {
        key = keys_[next_++];
      } else if (!tail_.empty()) {
        key = tail_[tail_next_++ % tail_.size()];
      } else {
        return;
      }
      m_.keyboard().push(key);
    }
  }

 private:
  pc::Machine& m_;
  std::vector<uint16_t> keys_, tail_;
  size_t next_ = 0, tail_next_ = 0;
};

// A key the sysop would not press in a fuzz run: F5 starts a real shell.
inline bool shell_key(uint16_t key) {
  return key == 0x3F00;
}

}  // namespace fuzz
