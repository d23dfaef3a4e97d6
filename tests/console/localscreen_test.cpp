// The local screen's output window: whatever writes, rows 24 and 25 stay the status area's.
#include "console/localscreen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_state.h"
#include "console/output.h"
#include "door/door_state.h"
#include "support/scenario.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    pc::set_machine(&machine);
    test::reset_globals();
    door.local_display_on = 1;
    local_set_attr(7);
    // The hooks as the door's hardware set-up installs them.
    previous_video_handler = machine.get_vector(0x10);
    machine.set_vector(0x10, window_guard_video);
    previous_dos_handler = machine.get_vector(0x21);
    machine.set_vector(0x21, window_guard_dos);
    // Something in the status rows to see whether it survives.
    for (int col = 0; col < 80; ++col) {
      machine.video().at(23, col) = pc::Cell{'S', 0x70};
      machine.video().at(24, col) = pc::Cell{'T', 0x70};
    }
  }
  ~WindowTest() override {
    test::reset_globals();
    pc::set_machine(nullptr);
  }
  std::string row(int r) { return machine.video().row_text(r - 1).data(); }
  bool status_rows_intact() {
    return row(24) == std::string(80, 'S') && row(25) == std::string(80, 'T');
  }

  host::SimClock clock;
  pc::Machine machine{clock};
};

TEST_F(WindowTest, ThirtyLinesScrollOnlyTheWindow) {
  for (int line = 1; line <= 30; ++line)
    local_puts(("line " + std::to_string(line) + "\r\n").c_str());
  EXPECT_TRUE(status_rows_intact());
  for (int r = 1; r <= 22; ++r)
    EXPECT_EQ(row(r).substr(0, 8), ("line " + std::to_string(r + 8) + "   ").substr(0, 8)) << r;
  EXPECT_EQ(row(23), std::string(80, ' '));
  EXPECT_EQ(machine.video().cursor_row(), 22);
  EXPECT_EQ(machine.video().cursor_col(), 0);
  EXPECT_EQ(machine.video().at(22, 0).attr, 0x07);  // scrolled-in lines are light grey
}

TEST_F(WindowTest, ClearScreenThroughTheConsoleClearsRowsOneToTwentyThree) {
  local_puts("some text");
  local_ansi_puts("\x1b[1;37;44m\x1b[2J");
  EXPECT_TRUE(status_rows_intact());
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(row(r), std::string(80, ' '));
  EXPECT_EQ(machine.video().cursor_row(), 0);
  EXPECT_EQ(machine.video().at(0, 0).attr, 0x1F);  // cleared in the current attribute
}

TEST_F(WindowTest, CursorPlacedOnRowTwentyFiveScrollsTheWindowOneLine) {
  local_puts("top line");
  local_ansi_puts("\x1b[25;10HX");
  EXPECT_TRUE(status_rows_intact());
  EXPECT_EQ(machine.video().cursor_row(), 22);
  EXPECT_EQ(row(23)[9], 'X');
  EXPECT_EQ(row(1), std::string(80, ' '));  // "top line" scrolled away
}

TEST_F(WindowTest, ColumnEightyWrapScrollsTheWindowButWrapsIntoRowTwentyFiveWhileDrawingStatus) {
  local_gotoxy(23, 80);
  local_puts("A");
  EXPECT_EQ(row(22)[79], 'A');  // row 23 moved up one line
  EXPECT_EQ(machine.video().cursor_row(), 22);
  EXPECT_EQ(machine.video().cursor_col(), 0);
  EXPECT_TRUE(status_rows_intact());

  console.status_drawing = 1;
  window_full();
  local_gotoxy(24, 80);
  local_print("B");
  EXPECT_EQ(row(24)[79], 'B');
  EXPECT_EQ(machine.video().cursor_row(), 24);
  EXPECT_EQ(machine.video().cursor_col(), 0);
  EXPECT_EQ(row(25), std::string(80, 'T'));  // no scroll
}

TEST_F(WindowTest, ProgramOutputOnStandardHandlesStaysInTheWindow) {
  pc::Regs r;
  std::string text;
  for (int i = 0; i < 100; ++i) text += "child output\r\n";
  r.set_ah(0x40);
  r.bx = 1;
  r.cx = uint16_t(text.size());
  r.ptr = text.data();
  machine.int86(0x21, r);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ax, text.size());
  EXPECT_TRUE(status_rows_intact());
  EXPECT_EQ(row(22).substr(0, 12), "child output");
}

TEST_F(WindowTest, AttributeOfAnyCellWriteBecomesTheDoorsAttribute) {
  pc::Regs r;
  r.set_ah(0x09);
  r.set_al('x');
  r.set_bl(0x1E);
  r.cx = 1;
  machine.int86(0x10, r);
  EXPECT_EQ(local_get_attr(), 0x1E);
  door.ansi_mode = 1;
  door_color(14);
  // door_color's own ANSI string passes through the console, whose writes set the attribute
  // again; with nothing written after it, the door's number stands.
  EXPECT_EQ(local_get_attr(), 14);
  EXPECT_EQ(machine.video().at(0, 0).attr, 0x1E);  // the 'x' cell
  local_gotoxy(1, 2);
  local_putc(0xDB);
  EXPECT_EQ(machine.video().at(0, 1).ch, 0xDB);
  EXPECT_EQ(machine.video().at(0, 1).attr, 14);  // high characters take local_attr too
}

TEST_F(WindowTest, BlankScreenOpensTheWindowToAllRows) {
  local_blank_screen();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), std::string(80, ' '));
  EXPECT_EQ(console.window_bottom, 25);
  EXPECT_EQ(door.minute_tick, 1);
}

}  // namespace
