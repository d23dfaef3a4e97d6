// Connects the sysop's terminal to the machine: the terminal's keys go into the BIOS
// keyboard buffer (those that do not fit wait here, as a typist would), Ctrl-C is a
// Ctrl-Break, and the text screen is copied to the terminal whenever it changed, at the
// terminal's frame rate. Around a child program (DOS 4Bh) the terminal is handed over, the
// screen drawn up to date first, and taken back.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "host/sysop_screen.h"
#include "pc/device.h"

namespace pc {

class Machine;

class SysopConsole final : public TimedDevice {
 public:
  // Adds itself to the machine's devices and hooks DOS's before_exec/after_exec.
  SysopConsole(Machine& machine, host::SysopScreen& terminal);
  ~SysopConsole() override;
  SysopConsole(const SysopConsole&) = delete;
  SysopConsole& operator=(const SysopConsole&) = delete;

  void service(uint64_t now_ns) override;
  uint64_t next_event_ns(uint64_t now_ns) const override;
  int wait_fd() const override { return terminal_.wait_fd(); }
  void before_idle() override;

  // Draws what the screen shows now, whatever the frame rate (before the door ends).
  void flush();
  // Keys read from the terminal that the BIOS buffer had no room for yet.
  size_t keys_waiting() const { return waiting_.size(); }

 private:
  bool screen_changed() const;
  void show_screen(uint64_t now_ns);
  void deliver_keys();
  void sound_bells(uint64_t now_ns);
  bool bell_waiting() const;

  Machine& machine_;
  host::SysopScreen& terminal_;
  std::deque<uint16_t> waiting_;
  uint64_t shown_generation_ = 0;
  int shown_row_ = -1, shown_col_ = -1;
  bool shown_once_ = false;
  // How long one bell sounds (the BIOS's beep), and the BIOS's count of bells when the
  // terminal last sounded one.
  static constexpr uint64_t BELL_NS = 100'000'000;
  int bells_heard_ = 0;
  uint64_t bell_over_ns_ = 0;
  host::ScreenFrame frame_;
  std::function<void()> previous_before_exec_, previous_after_exec_;
};

}  // namespace pc
