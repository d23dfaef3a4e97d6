// The sysop's shell during a remote call: the caller's line keeps being served while the
// command interpreter runs (what was queued goes out, what the caller types is received,
// with XOFF when the receive ring fills), and a caller who hangs up meanwhile ends the call
// once the shell is left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "door/door_state.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

constexpr uint8_t SCAN_F5 = 0x3F;
constexpr char XOFF = 0x13, XON = 0x11;
const std::string STANDBY = "\r\nSysop has exited to DOS, please standby ...\r\n";

class SysopShellCall : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::remote_call(s);
    s.attach_caller();
    // The interpreter stays until the test lets it go (at most 30 s, should the test fail).
    go = s.dir.path() + "/go";
    s.dir.write("shell.sh", "#!/bin/sh\ni=0\nwhile [ ! -e '" + go +
                                "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n");
    chmod((s.dir.path() + "/shell.sh").c_str(), 0755);
    const char* old = std::getenv("COMSPEC");
    if (old) saved_comspec = old;
    setenv("COMSPEC", (s.dir.path() + "/shell.sh").c_str(), 1);
  }
  void TearDown() override {
    if (saved_comspec)
      setenv("COMSPEC", saved_comspec->c_str(), 1);
    else
      unsetenv("COMSPEC");
  }
  // The sysop presses F5 once `text` has been drawn locally.
  void shell_at(const std::string& text) { s.keyboard.when(text, "").scan(SCAN_F5); }
  void end_shell() { s.dir.write("go", ""); }

  test::Scenario s;
  std::string go;
  std::optional<std::string> saved_comspec;
};

TEST_F(SysopShellCall, TheLineIsServedDuringTheShellAndTheRingsBytesReachTheLineInput) {
  std::string typed;
  for (int i = 0; i < 200; ++i) typed.push_back(char('0' + i % 10));  // no command
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r");
  shell_at("Your Choice ?? >>  ");
  // Simulated time moves only while the shell runs: the bytes arrive during it.
  s.caller.when(STANDBY, typed, 200);
  s.caller.when_do(std::string(1, XOFF), [this] { end_shell(); });
  // The door reads the ring down after the shell and lets the caller go on.
  s.caller.when(std::string(1, XON), "\r").when("Your Choice ?? >>  ", "Q\r");
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  EXPECT_EQ(door.exit_reason, EXIT_NORMAL);

  const std::string& got = s.caller.received();
  size_t standby = got.find(STANDBY), xoff = got.find(XOFF),
         back = got.find("Sysop has returned. Thanks for waiting, JOHN.\r\n");
  ASSERT_NE(standby, std::string::npos) << "both line ends reached the caller";
  ASSERT_NE(xoff, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  EXPECT_LT(standby, xoff);
  EXPECT_LT(xoff, back) << "XOFF went out while the shell ran";
  EXPECT_EQ(got.find(XOFF, xoff + 1), std::string::npos);
  // The ring kept the first 48 bytes; the line input echoes them in order (the XON that
  // reading them sent goes ahead of the echo still queued).
  std::string echoed = got.substr(back + 47, 49);
  EXPECT_EQ(std::count(echoed.begin(), echoed.end(), XON), 1);
  std::erase(echoed, XON);
  EXPECT_EQ(echoed, typed.substr(0, 48));
}

TEST_F(SysopShellCall, ACallerWhoHangsUpDuringTheShellEndsTheCallAfterItWithThePointsSaved) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r").when("Your Choice", "K\r");
  s.caller.when("Press (Enter)", "\r").when("Enter your guess", "K-9 UNIT\r");
  s.keyboard.when("Enter your guess", "");
  shell_at("Enter your guess");
  s.caller.when_do(
      STANDBY,
      [this] {
        s.caller.set_dcd(false);
        end_shell();
      },
      200);
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  EXPECT_EQ(door.exit_reason, EXIT_CARRIER_LOST);
  EXPECT_NE(s.keyboard.transcript().find("CARRIER LOST!!"), std::string::npos);
  const std::string records = s.dir.read("KRVAUSER.FIL");
  EXPECT_EQ(records.substr(40, 5), std::string("3000\0", 5));
}

}  // namespace
