// The output layer: what reaches the caller's line and what the local screen shows.
#include "console/output.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_state.h"
#include "console/localscreen.h"
#include "console/takeover.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "support/scenario.h"

namespace {

// Every test starts in ANSI mode with the local display on and a caller already attached when
// hardware_setup opens the port, so the same output can be checked on the line and on the screen.
class OutputTest : public ::testing::Test {
 protected:
  OutputTest() {
    s.attach_caller();
    door.com_port = 1;
    door.local_display_on = 1;
    door.ansi_mode = 1;
    hardware_setup(door.com_port);
  }
  ~OutputTest() override { hardware_restore(); }
  // What the caller received since the last look.
  std::string sent() {
    // Output leaves through the simulated serial line, so time has to pass before the bytes
    // arrive. Taking them also empties the caller's side, so each check sees only what was sent
    // since the previous one.
    s.machine.wait_ms(50);
    return s.caller.take_received();
  }
  std::string local_row(int r) { return s.row(r); }

  test::Scenario s;
};

TEST_F(OutputTest, ColourNumbersOutOfRangeFallBackToSeven) {
  for (int16_t n : {18, -1, 100}) {
    door_color(n);
    EXPECT_EQ(sent(), "\x1b[0;37;40m") << n;
    EXPECT_EQ(local_get_attr(), 7) << n;
  }
  door_color(14);
  EXPECT_EQ(sent(), "\x1b[1;33;40m");
  EXPECT_EQ(local_get_attr(), 14);
  door_color(1);
  EXPECT_EQ(sent(), "\x1b[34;40;40m");
}

TEST_F(OutputTest, WithoutAnsiColoursReachOnlyTheLocalConsole) {
  door.ansi_mode = 0;
  door.local_display_on = 0;  // the local console gets the colour whatever the display
  door_color(14);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(local_get_attr(), 7);
  EXPECT_EQ(s.machine.console().attribute(), 0x07);
  s.machine.console().output('x');  // the console is light grey on black again
  EXPECT_EQ(s.machine.console().attribute(), 0x07);
}

TEST_F(OutputTest, GotoxyInsideTheScreenOnlyAndOnlyInAnsiMode) {
  door_gotoxy(25, 80);
  EXPECT_EQ(sent(), "\x1b[25;80H");
  door_gotoxy(3, 7);
  EXPECT_EQ(sent(), "\x1b[3;7H");
  // Each pair breaks at least one limit of the 25 by 80 screen, counted from 1. Only the first
  // needs its type spelled out, as the list's element type is deduced from it.
  for (auto [row, col] : {std::pair{26, 1}, {1, 81}, {0, 5}, {5, 0}, {-1, -1}}) {
    door_gotoxy(int16_t(row), int16_t(col));
    EXPECT_EQ(sent(), "") << row << "," << col;
  }
  door.ansi_mode = 0;
  door_gotoxy(5, 5);
  EXPECT_EQ(sent(), "");
}

TEST_F(OutputTest, ClearScreenSendsFormFeedWithoutAnsiAndNothingOnceTheCallHasEnded) {
  local_puts("left on screen");
  door_cls();
  EXPECT_EQ(sent(), "\x1b[2J\x1b[H");
  EXPECT_EQ(local_row(1), std::string(80, ' '));
  door.ansi_mode = 0;
  local_puts("again");
  door_cls();
  EXPECT_EQ(sent(), "\f");
  EXPECT_EQ(local_row(1), std::string(80, ' '));
  local_puts("stays");
  // Set last, because the flag stays set for the rest of the test and door_cls then leaves both
  // the line and the screen alone.
  door.call_ended = 1;
  door_cls();
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(local_row(1).substr(0, 5), "stays");
}

TEST_F(OutputTest, EveryOperationWritesLocalThenRemote) {
  door_puts_list("a", "b", nullptr);
  door_newline();
  door_printf("%05d|%s", 42, "x");
  door_erase(2);
  // The printf gives "00042|x"; erasing two columns sends backspace, blank, backspace twice, which
  // removes the x and the bar and leaves "00042".
  EXPECT_EQ(sent(), "ab\r\n00042|x\b \b\b \b");
  EXPECT_EQ(local_row(1).substr(0, 2), "ab");
  EXPECT_EQ(local_row(2).substr(0, 8), "00042   ");  // two columns erased
}

TEST_F(OutputTest, PlainTextShowsEscapeLocallyAsAGlyph) {
  door_puts("\x1b[1m!");
  EXPECT_EQ(sent(), "\x1b[1m!");
  EXPECT_EQ(uint8_t(local_row(1)[0]), 0x1B);
  door_ansi_puts("\r\n\x1b[1;37;44mZ");
  // Bright white (15) on blue (1) makes attribute 1Fh; the leading CR LF puts the Z at row 2,
  // column 1.
  EXPECT_EQ(s.attr(2, 1), 0x1F);
}

TEST_F(OutputTest, AfterCarrierLossOnlyTheLocalSideIsWritten) {
  door.carrier_lost = 1;
  door_puts("x");
  door_ansi_puts("y");
  door_gotoxy(1, 1);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(local_row(1)[0], 'x');
  door.local_display_on = 0;
  door_puts("z");
  EXPECT_EQ(local_row(1)[1], 'y');  // the display is off: nothing more locally
}

TEST_F(OutputTest, LongPrintfResultsAreCutToTheBuffer) {
  door_printf("%s", std::string(200, 'w').c_str());
  // Of the 200 characters 81 go out, and the rest are dropped.
  EXPECT_EQ(sent(), std::string(81, 'w'));
}

}  // namespace
