// The DOS console's ANSI driver, fed bytes, read back as cells.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"

namespace {

// Registers its machine as the current one for the length of a test and clears the pointer
// afterwards, so no later code sees a destroyed machine. A new fixture is built for every test, so
// cursor, colours and screen start fresh.
struct AnsiTest : ::testing::Test {
  AnsiTest() { pc::set_machine(&m); }
  ~AnsiTest() override { pc::set_machine(nullptr); }
  void out(const std::string& s) {
    // The loop variable is unsigned so that bytes above 0x7F do not reach the console as negative
    // values.
    for (unsigned char c : s) m.console().output(c);
  }
  // The video side counts from 0 and ANSI from 1, so both helpers add one.
  int row() { return m.video().cursor_row() + 1; }
  int col() { return m.video().cursor_col() + 1; }
  host::SimClock clock;
  // Must stay below clock: members are built in order, and the machine is handed a reference to
  // it.
  pc::Machine m{clock};
};

TEST_F(AnsiTest, CursorPositionIsOneBasedDefaultsToOneAndIgnoresPositionsOffTheScreen) {
  struct Case {
    const char* seq;
    int row, col;
  } cases[] = {
      {"\x1b[5;10H", 5, 10},   {"\x1b[H", 1, 1},  {"\x1b[0;0f", 1, 1},
      {"\x1b[25;80H", 25, 80}, {"\x1b[7H", 7, 1}, {"\x1b[;12H", 1, 12},
  };
  for (const Case& c : cases) {
    out(c.seq);
    EXPECT_EQ(row(), c.row) << c.seq;
    EXPECT_EQ(col(), c.col) << c.seq;
  }
  // Row 26 does not exist, so the whole move is ignored rather than clamped, and the cursor stays
  // at 3;4. The column check below still sees that 4.
  out("\x1b[3;4H\x1b[26;1H");
  EXPECT_EQ(row(), 3);
  out("\x1b[1;81H");
  EXPECT_EQ(col(), 4);
}

TEST_F(AnsiTest, RelativeMovesStopAtTheEdges) {
  out("\x1b[2;2H\x1b[5A\x1b[9D");
  EXPECT_EQ(row(), 1);
  EXPECT_EQ(col(), 1);
  out("\x1b[99B\x1b[99C");
  EXPECT_EQ(row(), 25);
  EXPECT_EQ(col(), 80);
  // A missing count means one: column 80 - 2 = 78, row 25 - 1 = 24.
  out("\x1b[2D\x1b[A");
  EXPECT_EQ(row(), 24);
  EXPECT_EQ(col(), 78);
}

TEST_F(AnsiTest, GraphicRenditionMapsAnsiColoursToPcAttributes) {
  // ANSI numbers red 1 and blue 4, the PC the other way round. In 1;5;31, bold gives 0x08, blink
  // 0x80 and red 0x04, together 0x8C.
  struct Case {
    const char* seq;
    uint8_t attr;
  } cases[] = {
      {"\x1b[0m", 0x07},        {"\x1b[1;37;44m", 0x1F}, {"\x1b[1;5;31m", 0x8C},
      {"\x1b[0;30;46m", 0x30},  {"\x1b[1;33;44m", 0x1E}, {"\x1b[0;5;31;46m", 0xB4},
      {"\x1b[34;40;40m", 0x01}, {"\x1b[m", 0x07},        {"\x1b[0;7m", 0x70},
  };
  for (const Case& c : cases) {
    out(std::string("\x1b[0m") + c.seq + "x");
    EXPECT_EQ(m.console().attribute(), c.attr) << c.seq + 1;
  }
  out("\x1b[1;37;44m\x1b[1;1HZ");
  EXPECT_EQ(m.video().at(0, 0).ch, 'Z');
  EXPECT_EQ(m.video().at(0, 0).attr, 0x1F);
}

TEST_F(AnsiTest, ColumnEightyWrapsAtOnceAndTheLastRowScrolls) {
  out("\x1b[1;80HA");
  EXPECT_EQ(row(), 2);
  EXPECT_EQ(col(), 1);
  // B fills the last cell, the wrap scrolls the screen, and B ends one row up, at index 23.
  out("\x1b[25;80HB");
  EXPECT_EQ(row(), 25);
  EXPECT_EQ(m.video().at(23, 79).ch, 'B');  // scrolled up with the screen
}

TEST_F(AnsiTest, EraseDisplayHomesEraseLineClearsToTheEnd) {
  out("hello world\x1b[1;7H\x1b[K");
  EXPECT_EQ(std::string(m.video().row_text(0).data()).substr(0, 11), "hello      ");
  // The erase fills with the current attribute: grey 7 on blue 1 makes 0x17.
  out("\x1b[44m\x1b[2J");
  EXPECT_EQ(row(), 1);
  EXPECT_EQ(col(), 1);
  EXPECT_EQ(m.video().at(12, 40).attr, 0x17);  // ANSI blue is PC blue, nibble 1
  EXPECT_EQ(m.video().at(0, 0).ch, ' ');
}

TEST_F(AnsiTest, SaveRestoreAndStatusReport) {
  out("\x1b[10;20H\x1b[s\x1b[1;1H\x1b[u");
  EXPECT_EQ(row(), 10);
  EXPECT_EQ(col(), 20);
  out("\x1b[6n");
  std::string reply;
  // The report arrives as keystrokes, fetched one by one through INT 16h; testing for empty first
  // avoids a read that has no key to return.
  while (!m.keyboard().empty()) {
    pc::Regs r;
    r.ax = 0x0000;
    m.int86(0x16, r);
    reply += char(r.al());
  }
  EXPECT_EQ(reply, "\x1b[10;20R");
}

TEST_F(AnsiTest, ControlsAndStrayEscapes) {
  // Backspace only moves the cursor, so c overwrites b.
  out("ab\bc\r\n");
  EXPECT_EQ(std::string(m.video().row_text(0).data()).substr(0, 2), "ac");
  EXPECT_EQ(row(), 2);
  out("\x1bX");  // not a sequence: both shown
  EXPECT_EQ(m.video().at(1, 0).ch, 0x1B);
  EXPECT_EQ(m.video().at(1, 1).ch, 'X');
  std::string garbage = "\x1b[" + std::string(200, '1') + "m";
  out(garbage + "ok");  // an endless sequence is dropped, text resumes
  std::string all;
  for (int r = 0; r < 25; ++r) all += m.video().row_text(r).data();
  EXPECT_NE(all.find("ok"), std::string::npos);
}

TEST_F(AnsiTest, TeletypeFollowsTheBios) {
  pc::Regs r;
  auto tty = [&](uint8_t c) {
    r.ax = uint16_t(0x0E00 | c);
    m.int86(0x10, r);
  };
  tty('\b');  // nothing at column 0
  EXPECT_EQ(col(), 1);
  m.video().at(0, 0).attr = 0x1E;
  tty('Q');  // written in the attribute already there
  EXPECT_EQ(m.video().at(0, 0).ch, 'Q');
  EXPECT_EQ(m.video().at(0, 0).attr, 0x1E);
  tty('\a');
  EXPECT_EQ(m.video().bells(), 1);
  // Q moved the cursor to column 2 and the bell left it there.
  EXPECT_EQ(col(), 2);
}

TEST_F(AnsiTest, ScrollUpMovesOnlyItsWindowAndBlanksTheNewLinesInTheAttributeGiven) {
  auto fill = [&] {
    // Each row gets its own letter, A to Y, so a moved line shows where it came from.
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) m.video().at(r, c) = pc::Cell{uint8_t('A' + r), 0x07};
  };
  auto scroll = [&](int lines, int top, int left, int bottom, int right) {
    pc::Regs r;
    r.ax = uint16_t(0x0600 | lines);
    r.bx = 0x1F00;
    r.set_ch(uint8_t(top));
    r.set_cl(uint8_t(left));
    r.set_dh(uint8_t(bottom));
    r.set_dl(uint8_t(right));
    m.int86(0x10, r);
  };
  struct Case {
    int lines, top, left, bottom, right;
  } cases[] = {{1, 2, 0, 5, 79}, {2, 0, 0, 24, 79}, {0, 3, 0, 6, 79},
               {9, 3, 0, 6, 79}, {1, 2, 10, 5, 20}, {0, 0, 0, 24, 79}};
  for (const Case& k : cases) {
    fill();
    scroll(k.lines, k.top, k.left, k.bottom, k.right);
    int height = k.bottom - k.top + 1;
    // Zero lines, or more than the window holds, blanks it all: 9 lines on rows 3 to 6 become 4.
    int moved = k.lines == 0 || k.lines > height ? height : k.lines;
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        pc::Cell want{uint8_t('A' + r), 0x07};
        // For one line on rows 2 to 5, row 2 expects row 3's D and row 5 a blank in 0x1F.
        if (r >= k.top && r <= k.bottom && c >= k.left && c <= k.right)
          want = r + moved <= k.bottom ? pc::Cell{uint8_t('A' + r + moved), 0x07}
                                       : pc::Cell{' ', 0x1F};
        ASSERT_EQ(m.video().at(r, c), want) << "lines " << k.lines << " top " << k.top << " left "
                                            << k.left << " at " << r << "," << c;
      }
    }
  }
}

}  // namespace
