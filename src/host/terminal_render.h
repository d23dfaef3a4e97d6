// Draws an 80x25 PC text screen on an ANSI terminal: code page 437 as UTF-8, the attribute
// byte as the 16-colour SGR codes (foreground bits 0-3, background bits 4-6, blink bit 7),
// and the cursor. Each frame sends only the cells that changed since the frame before.
#pragma once
#include <cstdint>
#include <string>

namespace host {

struct ScreenCell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const ScreenCell&) const = default;
};

struct ScreenFrame {
  static constexpr int ROWS = 25, COLS = 80;
  ScreenCell cells[ROWS][COLS] = {};
  int cursor_row = 0, cursor_col = 0;  // 0-based
  bool operator==(const ScreenFrame&) const = default;
};

// "\e[0;<fg>;<bg>m", with ";5" before the m for a blinking attribute. The PC's colour order
// (black, blue, green, cyan, red, magenta, brown, light grey) becomes the terminal's, and
// the bright foregrounds 8-15 use 90-97.
std::string sgr_for_attr(uint8_t attr);
// The UTF-8 bytes of a CP437 character as a PC screen shows it (00h-1Fh as their glyphs).
void append_cp437_glyph(std::string& out, uint8_t ch);

class ScreenRenderer {
 public:
  // Appends what turns the terminal from the frame drawn last into `frame`; the whole
  // screen after invalidate() or at first. Appends nothing when nothing changed.
  void draw(const ScreenFrame& frame, std::string& out);
  // The terminal's contents and colours are unknown: the next frame is drawn in full.
  void invalidate() { valid_ = false; }

 private:
  ScreenFrame last_;
  int last_pen_ = -1;  // the attribute the terminal draws in now
  bool valid_ = false;
};

}  // namespace host
