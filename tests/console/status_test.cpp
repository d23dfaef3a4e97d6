// The sysop's status area on rows 24 and 25 of the local screen: the caller-information
// page for each kind of drop file, the column-80 wrap, the sysop flag letter, the toggles
// mirrored into the drop-file image, the help and com-port pages, and the screen switch.
#include "console/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "console/console_state.h"
#include "console/localscreen.h"
#include "door/door_state.h"
#include "support/scenario.h"

namespace {

// Blanks fill up to n columns, and resize also cuts a longer string to n. pad("", 27) therefore
// gives 27 blanks, which is how the expected rows below express gaps between columns.
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// The drop-file kinds as their readers leave DoorState.
void pcboard() {
  // error_corrected puts the E after the speed, so 9600 appears as (9600E) in row 24. The node
  // text is one character here, so the bracket opens in column 3.
  door.pcboard_read = 1;
  door.dropfile_readonly = 0;
  std::strcpy(door.node_text, "1");
  door.error_corrected = 1;
}
// The node text is two characters, digit and blank, which moves the rest of row 24 one column to
// the right. security_text is what the Sec=100 field of row 25 shows.
void dorinfo() {
  door.drop_is_dorinfo = 1;
  door.dropfile_readonly = 1;
  std::strcpy(door.node_text, "1 ");
  std::strcpy(door.security_text, "100");
}
// Both node characters are blank, and the expected row has no speed either, although the fixture
// has set connect_speed to 9600.
void generic() {
  door.drop_is_generic = 1;
  door.dropfile_readonly = 1;
  std::strcpy(door.node_text, "  ");
}

class StatusTest : public ::testing::Test {
 protected:
  // The machine is set before anything touches the screen or the vectors. Each old vector is
  // fetched before its guard replaces it; fetched afterwards, the saved handler would be the guard
  // itself.
  StatusTest() {
    pc::set_machine(&machine);
    test::reset_globals();
    previous_video_handler = machine.get_vector(0x10);
    machine.set_vector(0x10, window_guard_video);
    previous_dos_handler = machine.get_vector(0x21);
    machine.set_vector(0x21, window_guard_dos);
    door.local_display_on = 1;
    local_set_attr(7);
    // Four two-character flags stand at offsets 0, 2, 4 and 6, with -1 for on and blank-zero for
    // off, and the blank at offset 8 is the sysop's letter. Nine bytes are copied, so the rest of
    // the image stays zero.
    std::memcpy(image, "-1 0 0 0 ", 9);
    door.dropfile_image = image;
    std::strcpy(door.today_date, "01/05/91");
    std::strcpy(door.logon_time, "11:45");
    std::strcpy(door.user_name, "JOHN SMITH");
    std::strcpy(door.user_first_name, "JOHN");
    std::strcpy(door.connect_speed, "9600");
    std::strcpy(door.dte_speed, "38400");
    std::strcpy(reinterpret_cast<char*>(door.users_record + 26), "HELSINKI");
    door.users_record[117] = 20;
    // Marks to see what the status area leaves alone.
    for (int col = 0; col < 80; ++col) {
      // Video rows count from 0 here, so 22 is screen row 23, the last one above the status area.
      // A scroll would push its M marks away, and the T marks show which cells of row 25 were
      // never written.
      machine.video().at(22, col) = pc::Cell{'M', 0x07};
      machine.video().at(23, col) = pc::Cell{'S', 0x07};
      machine.video().at(24, col) = pc::Cell{'T', 0x07};
    }
    local_gotoxy(5, 10);
  }
  // This body runs before the members are destroyed, so the globals are reset while the machine
  // still exists, and the machine pointer is dropped before the machine goes.
  ~StatusTest() override {
    test::reset_globals();
    pc::set_machine(nullptr);
  }

  // Rows and columns are 1-based in these helpers, as in local_gotoxy, and are turned into the
  // 0-based cells of the video memory.
  std::string row(int r) const { return machine.video().row_text(r - 1).data(); }
  uint8_t attr(int r, int c) const { return machine.video().at(r - 1, c - 1).attr; }
  char ch(int r, int c) const { return char(machine.video().at(r - 1, c - 1).ch); }
  // Row 23 must still hold its 80 marks and the cursor must still be where the constructor put it:
  // local_gotoxy(5, 10) is row 4, column 9 counted from 0.
  bool rows_above_untouched() const {
    return row(23) == std::string(80, 'M') && machine.video().cursor_row() == 4 &&
           machine.video().cursor_col() == 9;
  }

  // The machine is built with a reference to the clock, so the clock has to be declared first.
  host::SimClock clock;  // 12:00:00 on 01/05/1991
  pc::Machine machine{clock};
  uint8_t image[144] = {};
};

// One drop-file kind with the two rows it must produce. setup runs after the fixture's constructor
// and before the first refresh, so it can override the fixture's door fields.
struct CallerPage {
  const char* name;
  void (*setup)();
  std::string row24;
  std::string row25;  // 79 columns: column 80 is not written
  uint8_t node_attr;
};

class CallerPageTest : public StatusTest, public ::testing::WithParamInterface<CallerPage> {};

TEST_P(CallerPageTest, RowsHoldTheCallerTimesAndFlagsEndingInColumnEighty) {
  const CallerPage& p = GetParam();
  p.setup();
  status_refresh();
  EXPECT_EQ(row(24), p.row24);
  EXPECT_EQ(row(24).substr(68, 5), "12:00");  // columns 69-73
  EXPECT_EQ(row(24).substr(74, 5), "11:45");  // columns 75-79
  EXPECT_EQ(row(25), p.row25 + "T");          // column 80 is not written
  EXPECT_EQ(attr(24, 1), p.node_attr);
  EXPECT_EQ(attr(24, 2), p.node_attr);  // the node field's space too
  EXPECT_EQ(attr(24, 4), 0x70);
  EXPECT_EQ(attr(24, 80), 0x70);
  EXPECT_EQ(attr(25, 1), 0x70);
  // The write in column 80 went on at row 25, column 1, without scrolling the screen.
  EXPECT_TRUE(rows_above_untouched());
  // Drawing leaves the window at rows 1 to 23, the drawing flag down and the caller's colour as it
  // was, so door output can go on as if nothing had been drawn.
  EXPECT_EQ(console.window_bottom, 23);
  EXPECT_EQ(console.status_drawing, 0);
  EXPECT_EQ(local_get_attr(), 7);
}

// Follows an 18-column date field: 27 blanks reach column 45, the help hint fills 46 to 55, four
// blanks follow, and the 20-character title ends in column 79.
const std::string ROW25_TAIL =
    pad("", 45 - 18) + "ALT-H=Help" + pad("", 59 - 55) + "KORVA Trivia ver 2.1";

INSTANTIATE_TEST_SUITE_P(
    DropFiles, CallerPageTest,
    ::testing::Values(CallerPage{"PcboardSys", &pcboard,
                                 "1 " + pad("(9600E) JOHN SMITH - HELSINKI", 66) + "12:00 11:45 ",
                                 // Sec= is left out: PCBOARD.SYS without the users file.
                                 pad("01/05/91", 18) + ROW25_TAIL, 0x0B},
                      CallerPage{"Dorinfo", &dorinfo,
                                 "1  " + pad("(9600) JOHN SMITH - HELSINKI", 65) + "12:00 11:45 ",
                                 pad("01/05/91  Sec=100", 27) + pad("", 45 - 27) + "ALT-H=Help" +
                                     pad("", 4) + "KORVA Trivia ver 2.1",
                                 0x0B},
                      CallerPage{"GenericSys", &generic,
                                 "   " + pad("JOHN SMITH - HELSINKI", 65) + "12:00 11:45 ",
                                 pad("01/05/91", 18) + ROW25_TAIL, 0x70}),
    [](const auto& info) { return std::string(info.param.name); });

// The node takes 3 columns, the speed 8, the name 25, the dash 3 and the city 24, which makes 63.
// Five blanks then lead to column 69, where the clock starts, so the longest fields still leave
// the times in place.
TEST_F(StatusTest, LongestNameAndCityStillEndInColumnEighty) {
  pcboard();
  std::strcpy(door.node_text, "12");
  std::strcpy(door.user_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");                                  // 25
  std::strcpy(reinterpret_cast<char*>(door.users_record + 26), "ABCDEFGHIJKLMNOPQRSTUVWX");  // 24
  status_refresh();
  EXPECT_EQ(row(24),
            "12 (9600E) ABCDEFGHIJKLMNOPQRSTUVWXY - ABCDEFGHIJKLMNOPQRSTUVWX     12:00 11:45 ");
  EXPECT_EQ(row(25).substr(0, 8), "01/05/91");
  EXPECT_TRUE(rows_above_untouched());
}

// The letter sits in column 74, between the two times. Asking for the letter already set clears
// it, asking for the other one replaces it, and image byte 8 follows each step.
TEST_F(StatusTest, SysopFlagLettersToggleOnImageByteEight) {
  pcboard();
  status_refresh();
  status_sysop_flag(0);  // Alt-N
  EXPECT_EQ(ch(24, 74), 'N');
  EXPECT_EQ(attr(24, 74), 0xF0);
  EXPECT_EQ(image[8], 'N');
  status_sysop_flag(1);  // Alt-X replaces it
  EXPECT_EQ(ch(24, 74), 'X');
  EXPECT_EQ(image[8], 'X');
  status_sysop_flag(1);  // and clears it
  EXPECT_EQ(ch(24, 74), ' ');
  EXPECT_EQ(attr(24, 74), 0x70);
  EXPECT_EQ(image[8], ' ');
  status_sysop_flag(0);
  // The next refresh shows the stored letter, whatever the mode says.
  console.sysop_flag_mode = 1;
  status_refresh();
  EXPECT_EQ(ch(24, 74), 'N');
  EXPECT_EQ(attr(24, 74), 0xF0);
  EXPECT_EQ(image[8], 'N');
  EXPECT_TRUE(rows_above_untouched());
}

// Here both calls must leave the row and image byte 8 as they were; the fixture's blank at offset
// 8 is the value compared.
TEST_F(StatusTest, SysopFlagLettersChangeNothingInADorinfoRun) {
  dorinfo();
  status_refresh();
  std::string before = row(24);
  status_sysop_flag(0);
  status_sysop_flag(1);
  EXPECT_EQ(row(24), before);
  EXPECT_EQ(image[8], ' ');
}

struct PrinterCase {
  const char* name;
  void (*setup)();
  bool shown;
};
class PrinterToggleTest : public StatusTest, public ::testing::WithParamInterface<PrinterCase> {};

// toggle_drop_flag returns the new state and writes the image, but the caller must store the
// result in the door flag, or the next refresh would draw the old state. The generic case sets
// dropfile_readonly too and still shows the mark, so that flag alone does not hide it.
TEST_P(PrinterToggleTest, F3TwiceFlipsTheFlagAndTheImageAndTheMarkComesAndGoes) {
  GetParam().setup();
  status_refresh();
  door.printer_on = toggle_drop_flag(door.printer_on, 2);
  status_refresh();
  EXPECT_EQ(door.printer_on, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 2, 2), "-1");
  EXPECT_EQ(row(25).find("(P)") != std::string::npos, GetParam().shown);
  door.printer_on = toggle_drop_flag(door.printer_on, 2);
  status_refresh();
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 2, 2), " 0");
  EXPECT_EQ(row(25).find("(P)"), std::string::npos);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 9), "-1 0 0 0 ");  // nothing else moved
}

INSTANTIATE_TEST_SUITE_P(DropFiles, PrinterToggleTest,
                         ::testing::Values(PrinterCase{"PcboardSys", &pcboard, true},
                                           PrinterCase{"GenericSys", &generic, true},
                                           PrinterCase{"Dorinfo", &dorinfo, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusTest, AlarmBellAndPrinterMarksStandInThatOrder) {
  pcboard();
  door.caller_alarm_on = door.page_bell_on = door.printer_on = 1;
  status_refresh();
  EXPECT_EQ(row(25).substr(18, 9), "(A)(B)(P)");
}

// The pages go 1, 2, 3 and back to 1. A local call has no UART to name, so the com-port page says
// N/A, and with error_corrected at 0 the speed loses its E.
TEST_F(StatusTest, AltHCyclesHelpComPortAndCallerPages) {
  pcboard();
  std::strcpy(door.connect_speed, "Local");
  door.local_mode = 1;
  door.error_corrected = 0;
  status_refresh();

  status_next_page();
  EXPECT_EQ(console.status_page, 2);
  EXPECT_EQ(row(24), pad("1  Alt ->  N=Next X=DOS H=Com port status", 80));
  EXPECT_EQ(row(25),
            pad("   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat", 80));

  status_next_page();
  EXPECT_EQ(console.status_page, 3);
  EXPECT_EQ(row(24).substr(0, 18), "1  DTE Baud: 38400");
  EXPECT_EQ(row(24).substr(19, 13), " ErrCorr: No ");
  EXPECT_EQ(row(24).substr(49, 6), " CTS: ");
  EXPECT_EQ(row(24).substr(56, 6), " DCD: ");
  EXPECT_EQ(row(25).substr(2, 16), " Carrier : Local");
  EXPECT_EQ(row(25).substr(19, 14), " Uart   : N/A ");
  EXPECT_EQ(row(25).substr(49, 6), " DSR: ");
  EXPECT_EQ(row(25).substr(56, 7), " DTR: 1");

  status_next_page();
  EXPECT_EQ(console.status_page, 1);
  EXPECT_EQ(row(24).substr(0, 17), "1 (Local) JOHN SM");
  EXPECT_EQ(row(24).substr(68, 5), "12:00");
  EXPECT_TRUE(rows_above_untouched());
}

// The page is drawn directly, without status_refresh, so the test lowers status_drawing itself.
// The burst of 15 gives the 16550A text, the held XOFF gives FLOW, and the overflow count gives
// the queue warning.
TEST_F(StatusTest, ComPortPageNamesTheUartAndWarnsOfFlowAndOverflow) {
  pcboard();
  door.tx_burst = 15;
  door.tx_xoff_held = 1;
  door.tx_overflows = 3;
  console.status_page = 3;
  status_draw();
  console.status_drawing = 0;
  EXPECT_EQ(row(25).substr(19, 29), " Uart   : 16550A FIFO enabled");
  EXPECT_EQ(row(25).substr(66, 4), "FLOW");
  EXPECT_EQ(attr(25, 67), 0xF0);
  EXPECT_EQ(row(24).substr(66, 11), "TQUEUE FULL");
  EXPECT_EQ(attr(24, 77), 0xF0);
}

// Unlike a normal draw, clearing does reach column 80 of row 25, so the T mark there must go, and
// still nothing may scroll.
TEST_F(StatusTest, ClearBlanksBothRowsWithoutScrolling) {
  pcboard();
  status_refresh();
  status_clear();
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(row(25), std::string(80, ' '));
  EXPECT_EQ(attr(25, 80), 0x70);
  EXPECT_EQ(console.status_row1[0], 0);
  EXPECT_EQ(console.status_page, 1);
  EXPECT_TRUE(rows_above_untouched());
}

// Switching off blanks all 25 rows and widens the window to the full screen. Switching on must
// narrow it to 23 rows again before output goes on, or text could run into the status area.
TEST_F(StatusTest, F9BlanksTheScreenAndF9AgainRedrawsIt) {
  pcboard();
  status_refresh();
  toggle_screen_display();
  EXPECT_EQ(door.local_display_on, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 2), " 0");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(attr(24, 1), 0x07);
  EXPECT_EQ(console.window_bottom, 25);
  status_refresh();  // drawing does nothing while the display is off
  EXPECT_EQ(row(24), std::string(80, ' '));

  toggle_screen_display();
  EXPECT_EQ(door.local_display_on, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 2), "-1");
  EXPECT_EQ(row(1).substr(0, 20), "<Screen Display On> ");
  EXPECT_EQ(row(24).substr(68, 5), "12:00");
  EXPECT_EQ(row(25).substr(0, 8), "01/05/91");
  EXPECT_EQ(console.window_bottom, 23);
}

// The Z just behind the field shows a write of more than two bytes. Any nonzero state counts as
// on, so 5 is toggled to 0.
TEST_F(StatusTest, ToggleDropFlagWritesTwoBytesOnly) {
  image[10] = 'Z';
  EXPECT_EQ(toggle_drop_flag(0, 8), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 8, 3), "-1Z");
  EXPECT_EQ(toggle_drop_flag(5, 8), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 8, 3), " 0Z");
}

}  // namespace
