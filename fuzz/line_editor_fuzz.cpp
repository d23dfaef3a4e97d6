// The line editor over a key stream of any content from the local keyboard (sysop keys
// included): byte 0 is the line's length limit, then each key is two bytes (character, scan
// code). The line holds only what the editor accepts (blank to DEL, no more than the limit),
// and the typed-ahead words taken from it are words.
#include "console/console_state.h"
#include "console/input.h"
#include "door/timekeeping.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  host::SimClock clock;
  pc::Machine m(clock);
  pc::set_machine(&m);
  door = DoorState{};
  console = ConsoleState{};
  timer_state = TimerState{};
  door.local_mode = 1;
  door.local_display_on = 1;
  door.minutes_left = 600;
  std::strcpy(door.start_time, "12:00:00");
  std::strcpy(door.now_time, "12:00:00");

  std::vector<uint16_t> keys;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint16_t key = uint16_t(data[i + 1] << 8 | data[i]);
    if (!fuzz::shell_key(key)) keys.push_back(key);
  }
  fuzz::KeyFeeder feeder(m, keys, {0x011B, 0x1C0D});
  const int16_t limit = int16_t(data[0] % 128);
  door_input_line(door.InputLine, limit);
  const size_t length = strnlen(door.InputLine, sizeof door.InputLine);
  if (length > size_t(limit)) __builtin_trap();
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(door.InputLine[i]) < 32 ||
        static_cast<unsigned char>(door.InputLine[i]) > 127)
      __builtin_trap();

  int words = 0;
  while (door_next_token()) {
    const size_t n = strnlen(door.next_token_buf, sizeof door.next_token_buf);
    if (n == 0 || n > length || std::strpbrk(door.next_token_buf, " ;")) __builtin_trap();
    if (++words > 64) __builtin_trap();
  }
  pc::set_machine(nullptr);
  return 0;
}
