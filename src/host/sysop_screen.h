// What the sysop's screen and keyboard look like to the machine (pc/sysop_console.h): a
// back end that is shown the 80x25 screen and hands over the keys typed on it. The
// sysop's terminal is one; the watchers of a headless door (watch_server.h) are another.
// Times come from the caller (the machine's clock).
#pragma once
#include <cstdint>

#include "host/terminal_keys.h"
#include "host/terminal_render.h"

namespace host {

class SysopScreen {
 public:
  static constexpr uint64_t NEVER = UINT64_MAX;
  virtual ~SysopScreen() = default;

  // Nothing to draw on and no keys to come, for good.
  virtual bool headless() const = 0;
  // Readable when keys (or anything else poll() handles) come; -1 when there is none.
  virtual int wait_fd() const = 0;
  // Takes what has come in and sends what has become due.
  virtual void poll(uint64_t now_ns) = 0;
  virtual bool next_key(TermKey& key) = 0;
  // When poll() next has something to do by itself.
  virtual uint64_t next_event_ns() const = 0;
  // The machine is about to sleep until wait_fd() or next_event_ns(): the next poll() looks
  // at everything.
  virtual void about_to_sleep() {}

  // The screen to show: drawn now when a frame is due, else at the next due poll().
  virtual void show(const ScreenFrame& frame, uint64_t now_ns) = 0;
  // Whether show() would draw at once (lets callers skip building frames in between).
  virtual bool frame_due(uint64_t now_ns) const = 0;
  // The earliest time the next frame may be drawn; NEVER while nobody would see it.
  virtual uint64_t next_frame_ns() const = 0;
  // Wants a frame even though the screen has not changed (someone new is looking).
  virtual bool needs_frame() const { return false; }
  // Draws the last frame shown if it is still waiting, whatever the frame rate.
  virtual void flush(uint64_t now_ns) = 0;

  // The PC's speaker beeped (a BEL through the BIOS): sounds the screen's bell, if it has one.
  virtual void bell() {}

  // Around a child program that takes the terminal.
  virtual void suspend() {}
  virtual void resume() {}
  virtual bool suspended() const { return false; }
};

}  // namespace host
