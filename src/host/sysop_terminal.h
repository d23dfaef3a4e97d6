// The sysop's terminal: the PC's 80x25 screen drawn on the terminal the door runs in, and
// that terminal's keys as BIOS key codes. The terminal is put in raw mode and on its
// alternate screen while the door has it, and given back (cooked mode, normal screen) when
// it closes, when the process exits and after a crash signal. A child program gets it
// (suspend/resume) in cooked mode on the screen as drawn, as a DOS program found the PC's.
// Frames are drawn at most FRAME_NS apart, each in one write, sending only what changed; a
// terminal smaller than 80x25 shows a message instead of the screen and gets the screen in
// full once it has been made large enough (told by SIGWINCH, and asked now and then).
//
// A headless terminal (the default constructor) draws nothing and reads no keys.
// Everything takes the time from the caller (the machine's clock), so tests need no sleeps.
#pragma once
#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/sysop_screen.h"
#include "host/terminal_keys.h"
#include "host/terminal_render.h"

namespace host {

class SysopTerminal final : public SysopScreen {
 public:
  struct Size {
    int cols = 0, rows = 0;
    bool operator==(const Size&) const = default;
  };
  static constexpr Size NEEDED{ScreenFrame::COLS, ScreenFrame::ROWS};
  static constexpr uint64_t FRAME_NS = 20'000'000;        // 50 frames a second at most
  static constexpr uint64_t SIZE_CHECK_NS = 250'000'000;  // window size asked this often
  // Headless.
  SysopTerminal() = default;
  // Keys from `in_fd` (-1: none), the screen to `out_fd`. A terminal among them is put in
  // raw mode and its window size is used; otherwise the size is `fixed` (set_fixed_size).
  SysopTerminal(int in_fd, int out_fd, bool owns_fds, Size fixed = NEEDED);
  // The controlling terminal (/dev/tty); nullptr, and why in `error`, when there is none.
  static std::unique_ptr<SysopTerminal> open_controlling(std::string* error = nullptr);
  // Whether `fd` is the controlling terminal itself (then it cannot also be the sysop's when
  // it carries the caller); false when there is no controlling terminal.
  static bool is_controlling_terminal(int fd);
  ~SysopTerminal() override;
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  // Headless from the start, closed, or the terminal went away (a write failed).
  bool headless() const override { return out_fd_ < 0; }
  // Readable when keys come; -1 when headless, suspended or the input has ended.
  int wait_fd() const override;

  // Reads and decodes the keys waiting, checks the window size now and then, and draws a
  // frame that has become due.
  void poll(uint64_t now_ns) override;
  bool next_key(TermKey& key) override { return decoder_.next(key); }
  // When poll() next has something to do by itself (a lone ESC ends, a frame is due).
  uint64_t next_event_ns() const override;

  // The screen to show: drawn now when a frame is due, else at the next due poll().
  void show(const ScreenFrame& frame, uint64_t now_ns) override;
  // Whether show() would draw at once (lets callers skip building frames in between).
  bool frame_due(uint64_t now_ns) const override {
    return !headless() && !suspended_ && now_ns >= next_frame_ns_;
  }
  // The earliest time the next frame may be drawn.
  uint64_t next_frame_ns() const override { return next_frame_ns_; }
  // Draws the last frame shown if it is still waiting, whatever the frame rate.
  void flush(uint64_t now_ns) override;
  void bell() override;
  // The next frame is drawn in full.
  void redraw();

  Size size() const { return size_; }
  bool too_small() const { return size_.cols < NEEDED.cols || size_.rows < NEEDED.rows; }
  // "KORVA needs a terminal of at least 80x25 (this one is WxH); ...", then the note.
  std::string too_small_message() const;
  // A line added to that message (what goes on meanwhile).
  void set_too_small_note(const std::string& note);
  // For an output that is no terminal: the size it stands for (tests, a recorded session).
  void set_fixed_size(Size size);

  // Gives the terminal to a child program (cooked mode; the screen and the cursor stay as
  // drawn), and takes it back (raw mode, the whole screen drawn again).
  void suspend() override;
  void resume() override;
  bool suspended() const override { return suspended_; }

  // Gives the terminal back for good; `farewell` (if any) is then written on the normal
  // screen, where it stays after the door has ended.
  void close(const std::string& farewell = {});

 private:
  void enter();
  void leave();
  void read_keys(uint64_t now_ns);
  void check_size(uint64_t now_ns);
  void draw(uint64_t now_ns);
  bool write_all(const std::string& bytes);
  Size ask_size() const;

  int in_fd_ = -1, out_fd_ = -1;
  bool owns_fds_ = false;
  int tty_fd_ = -1;  // the descriptor whose terminal settings are changed, or -1
  termios saved_{};
  bool suspended_ = false;
  bool input_ended_ = false;

  KeyDecoder decoder_;
  ScreenRenderer renderer_;
  ScreenFrame latest_;
  bool has_frame_ = false;  // show() has given a screen to draw
  bool dirty_ = false;
  bool message_shown_ = false;
  std::string too_small_note_;
  int resizes_seen_ = 0;  // the window size changes acted on
  uint64_t next_frame_ns_ = 0;
  uint64_t next_size_check_ns_ = 0;
  Size fixed_ = NEEDED;
  Size size_ = NEEDED;
};

}  // namespace host
