// Sysop keys on the local keyboard: which keys are taken for which drop files, F8 sending
// the caller back, the chat and the DOS shell.
#include "console/sysop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/localscreen.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "pc/keyboard.h"
#include "support/scenario.h"

namespace {

// The scan code is in the high byte and the low byte is zero, as the PC BIOS reports keys that
// have no character.
constexpr uint16_t F1 = 0x3B00, F3 = 0x3D00, F4 = 0x3E00, F7 = 0x4100, F8 = 0x4200, ALT_H = 0x2300,
                   ALT_N = 0x3100, ALT_X = 0x2D00, UP = 0x4800;

// An environment variable set or unset for one test.
class EnvVar {
 public:
  // The old value is copied into a string because the pointer from getenv may stop being valid
  // once setenv or unsetenv runs. Passing nullopt removes the variable instead of setting it.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the object; the tests pass
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// What a program started through DOS 4Bh saw of the door.
struct ExecSeen {
  // Taken at the moment of the 4Bh request, since the shell puts these values back before it
  // returns and they could not be checked afterwards.
  std::string program;
  uint16_t timer_busy = 0;
  int window_bottom = 0;
};

// A UART's FIFO control register, to see the shell switch the FIFO on again.
class FifoPort : public pc::PortDevice {
 public:
  uint8_t read_port(uint16_t) override { return 0; }
  // The offset is relative to the first mapped port, so a write to 0x3FA on a UART mapped at 0x3F8
  // is recorded with offset 2.
  void write_port(uint16_t offset, uint8_t value) override { writes.push_back({offset, value}); }
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};

// A local caller with PCBOARD.SYS is the starting point. Tests for another drop file set that
// kind's flag on top and leave pcboard_read at 1.
class SysopTest : public ::testing::Test {
 protected:
  SysopTest() {
    pc::set_machine(&machine);
    test::reset_globals();
    previous_video_handler = machine.get_vector(0x10);
    machine.set_vector(0x10, window_guard_video);
    previous_dos_handler = machine.get_vector(0x21);
    machine.set_vector(0x21, window_guard_dos);
    door.local_display_on = 1;
    door.local_mode = 1;
    door.ansi_mode = 1;
    local_set_attr(7);
    std::memcpy(image, "-1 0 0 0 ", 9);
    door.dropfile_image = image;
    door.pcboard_read = 1;
    std::strcpy(door.node_text, "1");
    std::strcpy(door.user_name, "JOHN SMITH");
    std::strcpy(door.user_first_name, "JOHN");
    std::strcpy(door.connect_speed, "Local");
    std::strcpy(door.today_date, "01/05/91");
    std::strcpy(door.logon_time, "11:45");
  }
  ~SysopTest() override {
    test::reset_globals();
    pc::set_machine(nullptr);
  }
  std::string row(int r) const { return machine.video().row_text(r - 1).data(); }
  void type(const std::string& chars) {
    for (unsigned char c : chars) machine.keyboard().push(uint16_t(pc::scan::for_char(c) << 8 | c));
  }
  // Answers DOS 4Bh itself (no program runs), passing every other request on.
  void catch_exec() {
    // The current handler, by now the window guard, is copied first, so requests other than 4Bh
    // still pass through it.
    pc::Handler dos = machine.get_vector(0x21);
    machine.set_vector(0x21, [this, dos](pc::Regs& r) {
      if (r.ah() != 0x4B) return dos(r);
      exec =
          ExecSeen{static_cast<const char*>(r.ptr), timer_state.timer_busy, console.window_bottom};
      // A clear carry flag is how DOS reports success, so the shell goes on as after a program
      // that ran.
      r.carry = false;
    });
  }

  host::SimClock clock;  // 12:00:00
  pc::Machine machine{clock};
  test::ScriptedKeyboard keyboard{machine};
  uint8_t image[144] = {};
  // Stays empty until a 4Bh request arrives, which lets a test tell a shell that never started a
  // program from one that did.
  std::optional<ExecSeen> exec;
};

// The key is taken and only flags are raised: the run itself ends later, when the door sees
// call_ended.
TEST_F(SysopTest, F8SendsTheCallerBack) {
  EXPECT_EQ(sysop_key(F8), 1);
  EXPECT_EQ(door.sysop_return, 1);
  EXPECT_EQ(door.call_ended, 1);
}

struct KeyCase {
  const char* name;
  int16_t DoorState::*kind;  // nullptr: PCBOARD.SYS
  uint16_t key;
  int16_t taken;
};

class SysopKeyTable : public SysopTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SysopKeyTable, TakenOrPassedOnByDropFile) {
  const KeyCase& c = GetParam();
  // pcboard_read is still 1 from the fixture, so the results for the other kinds show that the
  // kind's own flag decides before it.
  if (c.kind) door.*c.kind = 1;
  // Starting from 1 makes the reset to 2 visible, as well as the change to 0 by Alt-N.
  console.sysop_flag_mode = 1;
  EXPECT_EQ(sysop_key(c.key), c.taken);
  // Alt-N and Alt-X choose the letter when they are taken; every other key resets the choice.
  int16_t mode = !c.taken ? 2 : c.key == ALT_N ? 0 : c.key == ALT_X ? 1 : 2;
  EXPECT_EQ(console.sysop_flag_mode, mode);
  EXPECT_EQ(door.call_ended, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SysopKeyTable,
    ::testing::Values(KeyCase{"F1_Pcboard", nullptr, F1, 0}, KeyCase{"Up_Pcboard", nullptr, UP, 0},
                      KeyCase{"AltH_Pcboard", nullptr, ALT_H, 1},
                      KeyCase{"AltH_Callinfo", &DoorState::drop_is_callinfo, ALT_H, 1},
                      KeyCase{"F3_Pcboard", nullptr, F3, 1},
                      KeyCase{"F3_Dorinfo", &DoorState::drop_is_dorinfo, F3, 1},
                      KeyCase{"F3_Callinfo", &DoorState::drop_is_callinfo, F3, 0},
                      KeyCase{"F4_Lines52", &DoorState::drop_is_other, F4, 0},
                      KeyCase{"F7_Lines52", &DoorState::drop_is_other, F7, 0},
                      KeyCase{"AltN_Pcboard", nullptr, ALT_N, 1},
                      KeyCase{"AltX_Generic", &DoorState::drop_is_generic, ALT_X, 1},
                      KeyCase{"AltX_Callinfo", &DoorState::drop_is_callinfo, ALT_X, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The three keys are pressed in turn, each on a flag that starts off, so all three marks stand in
// row 25 at the end. The second F3 then clears only the printer's.
TEST_F(SysopTest, ToggleKeysFlipTheirFlagAndImageField) {
  struct {
    uint16_t key;
    int16_t DoorState::*flag;
    int offset;
  } toggles[] = {{F3, &DoorState::printer_on, 2},
                 {F4, &DoorState::page_bell_on, 4},
                 {F7, &DoorState::caller_alarm_on, 6}};
  for (auto& t : toggles) {
    ASSERT_EQ(sysop_key(t.key), 1);
    EXPECT_EQ(door.*t.flag, 1) << t.offset;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + t.offset, 2), "-1");
  }
  EXPECT_EQ(row(25).substr(18, 9), "(A)(B)(P)");
  sysop_key(F3);
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 2, 2), " 0");
}

TEST_F(SysopTest, F3WithCallinfoLeavesThePrinterFlag) {
  door.drop_is_callinfo = 1;
  EXPECT_EQ(sysop_key(F3), 0);
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image) + 2, 2), " 0");
}

// The chat clears the screen on its way out, so the typed text is looked for in the transcript,
// which keeps what the screen has lost. Enter comes back as CR LF, and Esc must be consumed and
// not left for the door.
TEST_F(SysopTest, ChatEchoesTheSysopsTypingAndEndsOnEsc) {
  type("ab\r\x1b");
  sysop_chat();
  // The local screen: cleared at the end, the closing line with the time and a full stop.
  EXPECT_EQ(row(1), std::string(80, ' '));
  EXPECT_EQ(row(2).substr(0, 30), "Sysop chat ended at 12:00:00. ");
  const std::string& shown = keyboard.transcript();
  EXPECT_NE(shown.find("Press (ESC) to end chat mode. Sysop chat active at 12:00:00.\r\nab\r\n"),
            std::string::npos);
  EXPECT_TRUE(machine.keyboard().empty());
  EXPECT_EQ(door.call_ended, 0);
}

TEST_F(SysopTest, ChatEndsWhenTheCallEnds) {
  type("x");
  // The script fires when the typed x is echoed. No Esc follows, so the raised call_ended is what
  // has to end the chat.
  keyboard.when_do("x", [] { door.call_ended = 1; });
  sysop_chat();
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_NE(keyboard.transcript().find("x"), std::string::npos);
}

TEST_F(SysopTest, ChatServesSysopKeysFromInside) {
  machine.keyboard().push(F8);
  sysop_chat();  // F8 ends the call, and with it the chat
  EXPECT_EQ(door.sysop_return, 1);
}

// nullopt leaves the variable unset for the case; program is the path that DOS must be asked to
// start.
struct ShellCase {
  const char* name;
  std::optional<std::string> comspec, shell;
  std::string program;
};

class ShellTest : public SysopTest, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(ShellTest, RunsTheCommandInterpreterWithTheTimerHeldAndTheWholeScreen) {
  EnvVar comspec("COMSPEC", GetParam().comspec), shell("SHELL", GetParam().shell);
  catch_exec();
  // A colour other than the fixture's 7, so that the check after the shell proves the colour was
  // restored and not merely reset.
  local_set_attr(0x1E);
  sysop_shell();
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->program, GetParam().program);
  EXPECT_EQ(exec->timer_busy, 1);
  EXPECT_EQ(exec->window_bottom, 25);
  // Afterwards: the timer works again, the window is rows 1-23, the status area is back.
  EXPECT_EQ(timer_state.timer_busy, 0);
  EXPECT_TRUE(machine.interrupt_flag());
  EXPECT_EQ(console.window_bottom, 23);
  EXPECT_EQ(local_get_attr(), 0x1E);
  EXPECT_EQ(row(24).substr(0, 10), "1 (Local) ");
  EXPECT_EQ(row(22).substr(0, 46), "Sysop has returned. Thanks for waiting, JOHN. ");
  const std::string& shown = keyboard.transcript();
  // The second search starts where the first message was found, which proves the order of the two
  // and not just that both were shown.
  size_t left = shown.find("Sysop has exited to DOS, please standby ...\r\n");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(shown.find("Sysop has returned. Thanks for waiting, JOHN.\r", left), std::string::npos);
}

// COMSPEC wins over SHELL when both are set, SHELL is used when COMSPEC is unset, and /bin/sh is
// the last resort.
INSTANTIATE_TEST_SUITE_P(
    Interpreters, ShellTest,
    ::testing::Values(ShellCase{"Comspec", "/bin/true", "/bin/bash", "/bin/true"},
                      ShellCase{"ShellWhenNoComspec", std::nullopt, "/bin/bash", "/bin/bash"},
                      ShellCase{"EmptyComspecIsNone", "", "/bin/dash", "/bin/dash"},
                      ShellCase{"BinShLast", std::nullopt, std::nullopt, "/bin/sh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SysopTest, ShellRunsTheInterpreterThroughDosAndTheDoorCarriesOn) {
  EnvVar comspec("COMSPEC", "/bin/true");
  sysop_shell();  // a real child program, started and awaited by DOS
  EXPECT_EQ(timer_state.timer_busy, 0);
  EXPECT_EQ(console.window_bottom, 23);
  EXPECT_EQ(row(22).substr(0, 45), "Sysop has returned. Thanks for waiting, JOHN.");
}

// A failed start must still run the whole way back: timer released, and the same thanks to the
// caller as after a shell that worked.
TEST_F(SysopTest, ShellThatCannotStartIsNotReported) {
  EnvVar comspec("COMSPEC", "/nonexistent/command"), shell("SHELL", std::nullopt);
  sysop_shell();  // through DOS itself
  EXPECT_EQ(timer_state.timer_busy, 0);
  EXPECT_EQ(row(22).substr(0, 45), "Sysop has returned. Thanks for waiting, JOHN.");
}

TEST_F(SysopTest, TimerHandlerRestsDuringTheShellAndWorksAgainAfterIt) {
  previous_timer_handler = machine.get_vector(0x08);
  machine.set_vector(0x08, timer_isr);
  // 0xFF can't be mistaken for the expected 0, so the check also proves that the handler below
  // ran.
  uint8_t idle_minutes_in_shell = 0xFF;
  pc::Handler dos = machine.get_vector(0x21);
  machine.set_vector(0x21, [&](pc::Regs& r) {
    if (r.ah() != 0x4B) return dos(r);
    // Three minutes of ticks reach timer_isr while the shell holds the timer, and none of them may
    // count as idle time.
    machine.wait_ms(3 * 60 * 1000);  // a long shell: three minutes of ticks
    idle_minutes_in_shell = timer_state.idle_minutes;
  });
  sysop_shell();
  EXPECT_EQ(idle_minutes_in_shell, 0);
  EXPECT_EQ(door.minute_tick, 0);
  // At about 18.2 ticks a second, 1121 ticks take some 61.6 seconds, so 62 seconds hold exactly
  // one full minute.
  machine.wait_ms(62 * 1000);  // a minute of 1121 ticks
  EXPECT_EQ(timer_state.idle_minutes, 1);
  EXPECT_EQ(door.minute_tick, 1);
  previous_timer_handler = nullptr;
}

TEST_F(SysopTest, ShellSwitchesTheFifoOnAgain) {
  FifoPort uart;
  machine.map_ports(0x3F8, 8, &uart);
  door.com_base = 0x3F8;
  door.port_open = 1;
  door.tx_burst = 15;
  catch_exec();
  sysop_shell();
  // Exactly one write is allowed: the value 1 to the FIFO control register at offset 2. A burst of
  // 15 marks a UART whose FIFO was in use.
  EXPECT_EQ(uart.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{2, 0x01}}));
}

TEST_F(SysopTest, ShellLeavesAUartWithoutFifoAlone) {
  FifoPort uart;
  machine.map_ports(0x3F8, 8, &uart);
  door.com_base = 0x3F8;
  door.port_open = 1;
  // With a burst of 1 there is no FIFO to switch on, so the list of writes must stay empty.
  door.tx_burst = 1;
  catch_exec();
  sysop_shell();
  EXPECT_TRUE(uart.writes.empty());
}

}  // namespace
