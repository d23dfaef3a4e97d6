// What a running door and its watchers (`korva --attach`) say to each other over the door's
// Unix socket. Every message is a type byte, a 16-bit little-endian payload length and the
// payload. The watcher speaks first: LIST (the door answers INFO and hangs up) or ATTACH
// (the door sends FRAMEs from then on and takes KEYs). Each frame is the whole screen, so a
// watcher that missed some is right again with the next one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/terminal_keys.h"
#include "host/terminal_render.h"

namespace host::watch {

enum Type : uint8_t {
  LIST = 'L',    // watcher: what is this door doing?
  ATTACH = 'A',  // watcher: show me the screen, take my keys
  KEY = 'K',     // watcher: kind (0 key, 1 Ctrl-Break), key code low, high
  INFO = 'I',    // door: the fields of DoorInfo, tab-separated
  FRAME = 'F',   // door: 25x80 (character, attribute) pairs row by row, cursor row, column
};

constexpr size_t HEADER = 3;
constexpr size_t MAX_PAYLOAD = 8192;
constexpr size_t FRAME_PAYLOAD = ScreenFrame::ROWS * ScreenFrame::COLS * 2 + 2;

struct Message {
  uint8_t type = 0;
  std::string payload;
};

// What the listing shows of a door. The caller's name is in code page 437, as the drop
// file gave it.
struct DoorInfo {
  std::string node, caller, doing, since;
  bool operator==(const DoorInfo&) const = default;
};

void append_message(std::string& out, uint8_t type, const std::string& payload = {});
void append_frame(std::string& out, const ScreenFrame& frame);
void append_key(std::string& out, const TermKey& key);
void append_info(std::string& out, const DoorInfo& info);

// False for a payload that is not a frame, key or info.
bool parse_frame(const std::string& payload, ScreenFrame& frame);
bool parse_key(const std::string& payload, TermKey& key);
bool parse_info(const std::string& payload, DoorInfo& info);

// Cuts the bytes of a stream into messages.
class MessageReader {
 public:
  void feed(const uint8_t* bytes, size_t len);
  // The next whole message; false when none is complete yet.
  bool next(Message& message);
  // A length beyond MAX_PAYLOAD came: the peer speaks something else.
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

// The caller's name or any other text from a door for a terminal: code page 437 as UTF-8,
// control characters as '?', so nothing in it can steer the terminal.
std::string printable(const std::string& cp437);

}  // namespace host::watch
