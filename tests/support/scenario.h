// Whole-program scenarios in-process: a PC on a simulated clock, in a fresh temporary
// directory, with a scripted local keyboard (the sysop's, or a local caller's). A test reads
// like a call: "when the screen shows 'Your Choice', type K and Enter".
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/scripted_line.h"
#include "pc/device.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "support/temp_dir.h"

namespace test {

// Resets every global record of the door and the game to its start values.
void reset_globals();

// Keys typed on the PC's keyboard. Steps run in order; a step may wait until a text has
// been drawn on the local screen since the previous step ran. Keys go into the BIOS buffer
// as it has room.
class ScriptedKeyboard : public pc::TimedDevice {
 public:
  explicit ScriptedKeyboard(pc::Machine& m);
  ~ScriptedKeyboard() override;

  // Typed at once (after the steps before it).
  ScriptedKeyboard& type(const std::string& chars);
  // An extended key by scan code (F1-F10, Alt+letter, cursor keys).
  ScriptedKeyboard& key(uint16_t bios_code);
  ScriptedKeyboard& scan(uint8_t scan_code) { return key(uint16_t(scan_code << 8)); }
  // Waits until `text` (CP437) has been drawn since the last step, then types `chars`.
  ScriptedKeyboard& when(const std::string& text, const std::string& chars);
  // Waits for `text`, then runs `action` (for example, dropping the carrier).
  ScriptedKeyboard& when_do(const std::string& text, std::function<void()> action);
  bool finished() const { return steps_.empty() && pending_.empty(); }
  // Everything drawn on the local screen, character by character, since the start.
  const std::string& transcript() const { return transcript_; }

  void service(uint64_t now_ns) override;

 private:
  struct Step {
    std::string expect;
    std::vector<uint16_t> keys;
    std::function<void()> action;
  };
  pc::Machine& m_;
  std::deque<Step> steps_;
  std::deque<uint16_t> pending_;
  std::string transcript_;
  size_t seen_from_ = 0;
};

class Scenario {
 public:
  explicit Scenario(host::WallTime start = host::WallTime{1991, 1, 5, 12, 0, 0, 0});
  ~Scenario();

  // Runs the door with these command-line words (argv[1]...); returns the exit code.
  int run(const std::vector<std::string>& words);
  // 1-based row of the local screen as CP437 text, and one cell's attribute.
  std::string row(int r) const;
  uint8_t attr(int r, int c) const;
  bool screen_shows(const std::string& text) const;

  // Wires the caller's scripted line to a UART at a COM port's address (COM1 unless told),
  // as a remote call's drop file names it.
  void attach_caller(uint16_t base = 0x3F8, int irq = 4,
                     pc::UartModel model = pc::UartModel::Uart16550A);

  host::SimClock clock;
  pc::Machine machine;
  TempDir dir;
  ScriptedKeyboard keyboard;
  host::ScriptedLine caller;
  std::unique_ptr<pc::Uart> uart;
};

// A 52-line drop file (DOOR.SYS) for a local caller, and for a caller on COM1 at 38400.
std::string local_door_sys(const std::string& name = "JOHN SMITH", bool ansi = true,
                           int minutes_left = 60, int page_length = 23);
std::string remote_door_sys(const std::string& name = "JOHN SMITH", bool ansi = true,
                            int minutes_left = 60, int page_length = 23);

}  // namespace test
