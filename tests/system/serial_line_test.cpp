// The built door on --line=tty: with a serial line that is a pseudo-terminal, as ser2net,
// socat and terminal-server bridges present a port: there are no modem-control lines to
// read, so the line has carrier while it is open and the call ends when the other side
// closes it. A line that cannot be opened ends the door before anyone signs up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/bbs_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

const char* const ANSWERS[] = {"ALPHA", "BRAVO", "CHARLIE"};

class SerialLine : public ::testing::Test {
 protected:
  SerialLine() {
    dir.copy_sample_bbs();
    std::string dat;
    for (int i = 0; i < 3; ++i) {
      std::string q = "QUESTION " + std::to_string(i + 1), a = ANSWERS[i];
      q.resize(50, ' ');
      a.resize(28, ' ');
      dat += q + a + "\r\n";
    }
    dir.write("KORVA.DAT", dat);
    dir.write("DOOR.SYS", test::remote_door_sys("SERIAL CALLER"));
  }
  // The caller signs on and reaches the menu.
  static void sign_on(test::CallerEnd& caller) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << caller.received();
      caller.send("\r");
    }
    ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  }
  test::TempDir dir;
  test::PtyPair pty;
};

TEST_F(SerialLine, ACallerPlaysAWholeGameOnAPseudoTerminal) {
  for (const std::string& form : {"tty:" + pty.slave_path, "tty:" + pty.slave_path + ",nocd"}) {
    std::remove((dir.path() + "/KRVAUSER.FIL").c_str());
    dir.write("KRVAUSER.FIL", "");
    test::BbsDoor door(dir.path(), {"DOOR.SYS", "--line=" + form, "--sysop=none"}, {});
    const int master = dup(pty.master);
    test::CallerEnd caller(master, master);
    ASSERT_NO_FATAL_FAILURE(sign_on(caller)) << form;
    caller.send("K\r");
    ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
    caller.send("\r");
    for (const char* answer : ANSWERS) {
      ASSERT_TRUE(caller.expect("Enter your guess"));
      caller.send(std::string(answer) + "\r");
    }
    ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
    caller.send("\r");
    ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
    caller.send("Q\r");
    EXPECT_EQ(door.wait(), 0) << form << door.errors();
    EXPECT_TRUE(caller.expect("Returning to ", 5000));
    const std::string records = dir.read("KRVAUSER.FIL");
    ASSERT_EQ(records.size(), 81u) << form;
    EXPECT_EQ(records.substr(40, 5), std::string("9000\0", 5)) << form;
  }
}

TEST_F(SerialLine, TheCallEndsWhenTheOtherSideCloses) {
  test::Wiring w;
  w.sysop_screen = true;
  test::BbsDoor door(dir.path(), {"DOOR.SYS", "--line=tty:" + pty.slave_path, "--sysop=tty"}, w);
  {
    test::CallerEnd caller(pty.master, pty.master);
    pty.master = -1;
    ASSERT_NO_FATAL_FAILURE(sign_on(caller));
  }  // the bridge closes its side
  close(pty.slave);
  pty.slave = -1;
  EXPECT_TRUE(door.sysop_saw("CARRIER LOST!!"));
  EXPECT_EQ(door.wait(), 1);  // the call ended at the menu prompt
}

TEST_F(SerialLine, ALineThatCannotBeOpenedIsAStartUpFailure) {
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {"/nonexistent/ttyS9", "korva: cannot open /nonexistent/ttyS9: "},
      {"/dev/null", "korva: /dev/null is not a serial port: "},
  };
  for (const Case& c : cases) {
    dir.write("KRVAUSER.FIL", "");
    test::BbsDoor door(dir.path(), {"DOOR.SYS", "--line=tty:" + c.path, "--sysop=none"}, {});
    EXPECT_EQ(door.wait(), 1) << c.path << door.errors();
    const std::string& errors = door.errors();
    const size_t at = errors.find(c.message);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(c.message, at + 1), std::string::npos) << errors;  // said once
    EXPECT_EQ(errors.find("no carrier"), std::string::npos) << errors;
    EXPECT_EQ(dir.read("KRVAUSER.FIL"), "") << c.path;  // nobody signed up
  }
}

}  // namespace
