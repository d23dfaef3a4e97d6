/*
 * Takes a snapshot of the running call from the door's global state, turning fixed-size text
 * fields into strings without their padding spaces.
 */
#include "game/call_summary.h"

#include <cstring>
#include <string>

#include "console/activity.h"
#include "door/door_state.h"

namespace {
// `max` stops the scan in a field with no NUL; a field of nothing but spaces gives an empty
// string.
std::string trimmed(const char* text, size_t max) {
  std::string s(text, ::strnlen(text, max));
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}
}  // namespace

host::watch::DoorInfo summarise_call() {
  host::watch::DoorInfo info;
  info.node = trimmed(door.node_text, sizeof door.node_text);
  info.caller = trimmed(door.user_name, sizeof door.user_name);
  info.doing = door_activity ? door_activity : "";
  info.since = trimmed(door.start_time, 5);
  return info;
}
