// A telnet caller on the built door: the negotiation the client answers with, window-size
// reports and every form of Enter come in the middle of what the caller types, a byte at a
// time, and the game sees only the keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/child_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

constexpr char IAC = char(255), DONT = char(254), DO = char(253), WILL = char(251), SB = char(250),
               SE = char(240);
constexpr char NAWS = 31, TTYPE = 24, ECHO = 1, SGA = 3;

// The caller types slowly: each byte reaches the door in a read of its own.
void type_slowly(test::ChildDoor& door, const std::string& bytes) {
  for (char c : bytes) {
    door.send(std::string(1, c));
    usleep(2000);
  }
}

TEST(TelnetCall, NegotiationAndWindowSizeInTheMiddleOfLinesReachNoPrompt) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--telnet", "--sysop=none"});
  const std::string offers = {IAC, WILL, ECHO, IAC, WILL, SGA};
  ASSERT_TRUE(door.expect(offers));
  const std::string naws = {IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE};
  const std::string agree = {IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, NAWS, IAC, WILL, TTYPE};
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  type_slowly(door, agree + naws + std::string("\r\0", 2));
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  type_slowly(door, "\n");
  ASSERT_TRUE(door.expect("Your Choice ?? >>  "));
  type_slowly(door, "Q" + naws + "\r" + std::string{IAC, char(241)} + "\n");
  EXPECT_EQ(door.wait(), 0);  // Q alone, one Enter: the caller quit from the menu
  EXPECT_NE(door.output().find(std::string{IAC, DONT, NAWS}), std::string::npos);
  EXPECT_NE(door.output().find("Returning to "), std::string::npos);
  std::string records = dir.read("KRVAUSER.FIL");
  EXPECT_EQ(records.substr(0, 13), std::string("ALICE CALLER\0", 13));
}

}  // namespace
