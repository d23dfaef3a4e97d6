// An independent terminal emulator (libvterm) fed the exact bytes the caller received, so
// tests can check what the caller's 80x25 ANSI terminal shows: characters (as CP437 bytes)
// and colours (as PC attributes).
#pragma once
#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

namespace test {

class VtermScreen {
 public:
  VtermScreen();
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Feeds CP437 bytes as the caller's terminal receives them.
  void feed(const std::string& cp437_bytes);
  // Feeds UTF-8 bytes as a terminal of today receives them (the sysop's screen).
  void feed_utf8(const std::string& utf8_bytes);
  // 1-based row and column. The row's text as CP437 bytes, 80 characters.
  std::string row(int row) const;
  uint8_t ch(int row, int col) const;
  // The cell's colours as a PC attribute: foreground bits 0-3, background 4-6, blink 7.
  uint8_t attr(int row, int col) const;
  int cursor_row() const;
  int cursor_col() const;
  // True when `text` (CP437) appears on some row.
  bool shows(const std::string& text) const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace test
