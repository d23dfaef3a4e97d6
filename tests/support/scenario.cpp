/*
 * Runs the door inside the test process on a simulated PC, which the door reaches through global
 * state; so only one Scenario can be live at a time. The globals are reset when it starts and when
 * it ends, which keeps one test's state out of the next. The scripted keyboard is a device of that
 * PC: characters drawn on the screen grow its transcript, and its service call matches waiting
 * steps against that text and feeds their keys.
 */
#include "support/scenario.h"

#include "console/console_state.h"
#include "console/localscreen.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "game/game_state.h"
#include "game/korva_main.h"
#include "pc/keyboard.h"

namespace test {

void reset_globals() {
  door = DoorState{};
  console = ConsoleState{};
  game = GameState{};
  timer_state = TimerState{};
  previous_video_handler = nullptr;
  previous_dos_handler = nullptr;
}

ScriptedKeyboard::ScriptedKeyboard(pc::Machine& m) : m_(m) {
  m_.add_device(this);
  m_.video().text_tap = [this](uint8_t ch) { transcript_ += char(ch); };
}

// The tap captures this object, so it must be cleared before the object goes, or the next
// character drawn would reach a dead keyboard.
ScriptedKeyboard::~ScriptedKeyboard() {
  m_.remove_device(this);
  m_.video().text_tap = nullptr;
}

namespace {
std::vector<uint16_t> keys_of(const std::string& chars) {
  std::vector<uint16_t> keys;
  // Scan code in the high byte, character in the low one. The unsigned loop variable keeps a
  // character from 0x80 up from sign-extending over the scan code.
  for (unsigned char c : chars) keys.push_back(uint16_t((pc::scan::for_char(c) << 8) | c));
  return keys;
}
}  // namespace

ScriptedKeyboard& ScriptedKeyboard::type(const std::string& chars) {
  steps_.push_back(Step{"", keys_of(chars), nullptr});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::key(uint16_t bios_code) {
  steps_.push_back(Step{"", {bios_code}, nullptr});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::when(const std::string& text, const std::string& chars) {
  steps_.push_back(Step{text, keys_of(chars), nullptr});
  return *this;
}

ScriptedKeyboard& ScriptedKeyboard::when_do(const std::string& text, std::function<void()> action) {
  steps_.push_back(Step{text, {}, std::move(action)});
  return *this;
}

// Loads steps only while no key is pending, then pushes keys until the BIOS buffer refuses one;
// the rest wait for a later call.
void ScriptedKeyboard::service(uint64_t) {
  // A step waits until the keys before it have been read.
  while (pending_.empty() && !steps_.empty()) {
    Step& step = steps_.front();
    if (!step.expect.empty()) {
      // The search starts just after the last match, so one drawing of a prompt cannot satisfy two
      // steps: a six-letter text found at 100 moves the start to 106.
      size_t at = transcript_.find(step.expect, seen_from_);
      if (at == std::string::npos) break;
      seen_from_ = at + step.expect.size();
    }
    for (uint16_t k : step.keys) pending_.push_back(k);
    // The action is moved out because popping the step destroys it; it then runs with its own step
    // already gone from the queue.
    auto action = std::move(step.action);
    steps_.pop_front();
    if (action) action();
  }
  while (!pending_.empty() && m_.keyboard().push(pending_.front())) pending_.pop_front();
}

Scenario::Scenario(host::WallTime start) : clock(start), machine(clock), keyboard(machine) {
  pc::set_machine(&machine);
  reset_globals();
}

Scenario::~Scenario() {
  // The UART was built on this machine, so it goes while the machine is still installed.
  uart.reset();
  reset_globals();
  pc::set_machine(nullptr);
}

int Scenario::run(const std::vector<std::string>& words) {
  // The argument pointers need writable strings that outlive the call, hence a copy that does not
  // grow once they are taken.
  std::vector<std::string> storage = words;
  std::vector<char*> argv;
  static char program[] = "korva";
  argv.push_back(program);
  for (std::string& w : storage) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The door's exit arrives as an exception, so the test process lives on and gets the code.
  try {
    korva_main(int(argv.size() - 1), argv.data());
  } catch (const pc::ProcessExit& e) {
    return e.code;
  }
}

std::string Scenario::row(int r) const {
  return machine.video().row_text(r - 1).data();
}

uint8_t Scenario::attr(int r, int c) const {
  return machine.video().at(r - 1, c - 1).attr;
}

// Rows are searched one at a time, so a text that wraps onto the next row is not found.
bool Scenario::screen_shows(const std::string& text) const {
  for (int r = 1; r <= 25; ++r)
    if (row(r).find(text) != std::string::npos) return true;
  return false;
}

void Scenario::attach_caller(uint16_t base, int irq, pc::UartModel model) {
  uart = std::make_unique<pc::Uart>(machine, base, irq, caller, model);
}

namespace {
std::string door_sys(const std::string& port, const std::string& speed, const std::string& name,
                     bool ansi, int minutes_left, int page_length) {
  std::vector<std::string> lines(52, "");
  lines[0] = port;
  lines[1] = speed;
  lines[2] = "8";
  lines[3] = "1";
  lines[4] = "38400";
  lines[5] = "Y";
  lines[6] = "N";
  lines[7] = "N";
  lines[8] = "N";
  lines[9] = name;
  lines[10] = "Springfield, ZZ";
  lines[11] = "555-1212";
  lines[12] = "555-1212";
  lines[13] = "SECRET";
  lines[14] = "100";
  lines[15] = "12";
  lines[16] = "01/01/91";
  lines[17] = std::to_string(minutes_left * 60);
  lines[18] = std::to_string(minutes_left);
  lines[19] = ansi ? "GR" : "NG";
  lines[20] = std::to_string(page_length);
  lines[21] = "N";
  lines[25] = "7";
  lines[37] = "N";
  lines[41] = "0";
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}
}  // namespace

std::string local_door_sys(const std::string& name, bool ansi, int minutes_left, int page_length) {
  return door_sys("COM0:", "0", name, ansi, minutes_left, page_length);
}

std::string remote_door_sys(const std::string& name, bool ansi, int minutes_left, int page_length) {
  return door_sys("COM1:", "38400", name, ansi, minutes_left, page_length);
}

}  // namespace test
