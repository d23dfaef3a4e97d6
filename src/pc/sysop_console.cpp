#include "pc/sysop_console.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {
// Keys typed ahead beyond the BIOS buffer; a paste longer than this loses its end, as the
// PC's keyboard beeped and dropped keys.
constexpr size_t MAX_WAITING = 256;
}  // namespace

SysopConsole::SysopConsole(Machine& machine, host::SysopScreen& terminal)
    : machine_(machine), terminal_(terminal), bells_heard_(machine.video().bells()) {
  machine_.add_device(this);
  Dos& dos = machine_.dos();
  previous_before_exec_ = dos.before_exec;
  previous_after_exec_ = dos.after_exec;
  dos.before_exec = [this] {
    if (previous_before_exec_) previous_before_exec_();
    flush();  // the child starts on the screen as it is now, at the PC's cursor
    terminal_.suspend();
  };
  dos.after_exec = [this] {
    terminal_.resume();  // the child ran on the terminal: everything is drawn again
    if (!terminal_.headless()) show_screen(machine_.clock().now_ns());
    if (previous_after_exec_) previous_after_exec_();
  };
}

SysopConsole::~SysopConsole() {
  machine_.remove_device(this);
  machine_.dos().before_exec = previous_before_exec_;
  machine_.dos().after_exec = previous_after_exec_;
}

bool SysopConsole::screen_changed() const {
  return !shown_once_ || machine_.video().generation() != shown_generation_;
}

void SysopConsole::show_screen(uint64_t now_ns) {
  const Video& video = machine_.video();
  for (int row = 0; row < Video::ROWS; ++row)
    for (int col = 0; col < Video::COLS; ++col) {
      const Cell& cell = video.at(row, col);
      frame_.cells[row][col] = host::ScreenCell{cell.ch, cell.attr};
    }
  frame_.cursor_row = std::clamp(video.cursor_row(), 0, Video::ROWS - 1);
  frame_.cursor_col = std::clamp(video.cursor_col(), 0, Video::COLS - 1);
  shown_generation_ = video.generation();
  shown_once_ = true;
  terminal_.show(frame_, now_ns);
}

bool SysopConsole::bell_waiting() const {
  return machine_.video().bells() != bells_heard_;
}

// One bell at a time, as the PC's speaker beeped: the bells that come while one sounds are
// heard as one when it is over.
void SysopConsole::sound_bells(uint64_t now_ns) {
  if (!bell_waiting() || now_ns < bell_over_ns_) return;
  bells_heard_ = machine_.video().bells();
  bell_over_ns_ = now_ns + BELL_NS;
  terminal_.bell();
}

void SysopConsole::deliver_keys() {
  while (!waiting_.empty() && machine_.keyboard().push(waiting_.front())) waiting_.pop_front();
}

void SysopConsole::service(uint64_t now_ns) {
  if (terminal_.headless()) return;
  terminal_.poll(now_ns);
  host::TermKey key;
  while (terminal_.next_key(key)) {
    if (key.kind == host::TermKey::BREAK)
      machine_.request_break();
    else if (waiting_.size() < MAX_WAITING)
      waiting_.push_back(key.code);
  }
  deliver_keys();
  sound_bells(now_ns);
  if ((screen_changed() || terminal_.needs_frame()) && terminal_.frame_due(now_ns))
    show_screen(now_ns);
}

uint64_t SysopConsole::next_event_ns(uint64_t /*now_ns*/) const {
  if (terminal_.headless() || terminal_.suspended()) return NEVER;
  uint64_t next = terminal_.next_event_ns();
  if (screen_changed() || terminal_.needs_frame()) next = std::min(next, terminal_.next_frame_ns());
  if (bell_waiting()) next = std::min(next, bell_over_ns_);
  return next;
}

void SysopConsole::before_idle() {
  if (terminal_.headless()) return;
  uint64_t now = machine_.clock().now_ns();
  sound_bells(now);
  if ((screen_changed() || terminal_.needs_frame()) && terminal_.frame_due(now)) show_screen(now);
  terminal_.about_to_sleep();
}

void SysopConsole::flush() {
  if (terminal_.headless()) return;
  uint64_t now = machine_.clock().now_ns();
  sound_bells(now);
  if (screen_changed()) show_screen(now);
  terminal_.flush(now);
}

}  // namespace pc
