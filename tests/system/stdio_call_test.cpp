// The built door as a Linux BBS runs a native door: the caller on standard input and
// output, the sample door directory, and exit codes and files checked afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bbs_door.h"
#include "support/child_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

class StdioCall : public ::testing::Test {
 protected:
  StdioCall() {
    dir.copy_sample_bbs();
    dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
  }
  test::TempDir dir;
};

TEST_F(StdioCall, ACallerSignsUpPlaysTheAcademyAndQuits) {
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none"});
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));  // the new player's welcome
  EXPECT_NE(door.output().find("ALICE CALLER"), std::string::npos);
  // The sample directory's empty player file: a fresh install's first caller sees no error.
  EXPECT_EQ(door.output().find("ERROR opening file"), std::string::npos);
  door.send("\r");
  ASSERT_TRUE(door.expect("Your Choice ?? >>  "));
  door.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_NE(door.output().find("Returning to "), std::string::npos);
  std::string records = dir.read("KRVAUSER.FIL");
  ASSERT_EQ(records.size(), 81u);
  EXPECT_EQ(records.substr(0, 13), std::string("ALICE CALLER\0", 13));
  EXPECT_EQ(records.substr(78), "Q\r\n");
  EXPECT_EQ(door.errors(), "");  // nothing strays onto stderr during a call
}

TEST_F(StdioCall, AHangUpAtTheMenuEndsWithCodeOne) {
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none"});
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Your Choice ?? >>  "));
  door.hang_up();
  EXPECT_EQ(door.wait(), 1);
  EXPECT_EQ(door.output().find("CARRIER LOST"), std::string::npos);
}

TEST_F(StdioCall, TerminationEndsTheCallThroughTheDoorsExit) {
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none"});
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Your Choice ?? >>  "));
  door.signal(SIGTERM);
  // Ctrl-Break at the menu prompt: the normal return text, code 1.
  EXPECT_EQ(door.wait(), 1);
  EXPECT_NE(door.output().find("Returning to "), std::string::npos);
}

// The command line as Linux users expect it: --help on standard output, a command line the
// door cannot run (no drop file, an unknown option, a bad value) refused with the usage and
// an exit code of its own, before anything starts.
TEST(StdioStart, HelpAndUsageErrorsAreToldApartFromTheDoorsOwnCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string on_stdout, on_stderr;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: korva DROPFILE", ""},
      {{"-h"}, 0, "usage: korva DROPFILE", ""},
      {{"DOOR.SYS", "--help"}, 0, "--log=PATH|none", ""},
      {{}, 2, "", "korva: no drop file given\nusage: korva DROPFILE"},
      {{"--sysop=none"}, 2, "", "korva: no drop file given"},
      {{"DOOR.SYS", "--line=serial"}, 2, "", "--line must be"},
      {{"DOOR.SYS", "--line=tcp:localhost:0"}, 2, "", "--line must be"},
      {{"DOOR.SYS", "--line=tcp:localhost:99999"}, 2, "", "--line must be"},
      {{"DOOR.SYS", "--line=fd:-3"}, 2, "", "--line must be"},
      {{"DOOR.SYS", "--frobnicate"}, 2, "", "unknown or ambiguous option \"--frobnicate\""},
      {{"DOOR.SYS", "--name=handle"}, 2, "", "--name must be real or alias"},
      {{"DOOR.SYS", "--log="}, 2, "", "--log must be"},
      {{"DOOR.SYS", "--telnet=yes"}, 2, "", "--telnet takes no value"},
      {{"DOOR.SYS", "--line"}, 2, "", "--line needs a value"},
      {{"--attach=pid:x"}, 2, "", "--attach must be"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::ChildDoor door(dir.path(), c.args);
    const std::string what = c.args.empty() ? "(no arguments)" : c.args.back();
    EXPECT_EQ(door.wait(), c.code) << what;
    if (c.on_stdout.empty())
      EXPECT_EQ(door.output(), "") << what;
    else
      EXPECT_NE(door.output().find(c.on_stdout), std::string::npos) << what << door.output();
    if (c.on_stderr.empty())
      EXPECT_EQ(door.errors(), "") << what;
    else
      EXPECT_NE(door.errors().find(c.on_stderr), std::string::npos) << what << door.errors();
  }
}

// A BBS logs the door's standard error: each start-up failure is a line of its own there.
TEST(StdioStart, AStartUpFailureIsAWholeLineOnStderr) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {{{"", "--sysop=none"}, "ERROR: Unable to open: "},
                        {{"NOSUCH.SYS", "--sysop=none"}, "ERROR: Unable to open: NOSUCH.SYS"},
                        {{"DOOR32.SYS", "--sysop=none"}, "Error reading: DOOR32.SYS"}};
  for (const Case& c : cases) {
    test::TempDir dir;
    dir.write("DOOR32.SYS", "2\r\n");
    test::ChildDoor door(dir.path(), c.args);
    EXPECT_EQ(door.wait(), 1);
    EXPECT_NE(door.errors().find(c.message + "\n"), std::string::npos) << door.errors();
    EXPECT_EQ(door.errors().back(), '\n') << door.errors();
  }
}

// A PORT option whose UART the door could not drive (its registers past the end of the I/O
// space, or on the PC's interrupt controller) is a start-up failure; one that can be driven,
// however high, is a line whose hang-up ends the door.
TEST(StdioStart, APortOptionTheDoorCannotDriveIsAStartUpFailure) {
  for (const char* port : {"PORT:FFFF:7", "PORT:FFF9:4", "PORT:0020:4", "PORT:001C:3"}) {
    test::TempDir dir;
    dir.copy_sample_bbs();
    dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
    test::ChildDoor door(dir.path(), {"DOOR.SYS", port, "--line=stdio", "--sysop=none"});
    EXPECT_EQ(door.wait(5000), 1) << port;
    EXPECT_EQ(door.output(), "") << port;
    EXPECT_NE(
        door.errors().find(std::string("korva: ") + port + " puts the serial port's registers at "),
        std::string::npos)
        << door.errors();
    EXPECT_EQ(door.errors().back(), '\n') << port;
    EXPECT_EQ(dir.read("KRVAUSER.FIL"), "") << port;  // nobody signed in
  }
}

// A caller who hung up before the door started (what a BBS or socat hands over when the
// call dropped first): standard input already at its end is no carrier at the start, said
// on stderr and in the log, and nobody signs in, so no new player's day is spent on it.
TEST(StdioStart, AStandardInputAlreadyHungUpIsAStartUpFailure) {
  struct Case {
    const char* name;
    const char* drop_file;
    int (*make_stdin)();  // -1: /dev/null
    const char* why;
  };
  const auto none = [] { return -1; };
  const auto closed_pipe = [] {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[1]);
    return fds[0];
  };
  const auto closed_socket = [] {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    return fds[0];
  };
  const auto empty_file = [] {
    FILE* f = std::tmpfile();
    const int fd = f ? dup(fileno(f)) : -1;
    if (f) std::fclose(f);
    return fd;
  };
  const std::string gone = "the other end has hung up already";
  const Case cases[] = {
      {"/dev/null", "DOOR.SYS", none, "/dev/null, no caller behind it"},
      {"closed pipe", "DOOR.SYS", closed_pipe, gone.c_str()},
      {"closed socket", "DOOR.SYS", closed_socket, gone.c_str()},
      {"empty file", "DOOR.SYS", empty_file, "a file read to its end, no caller behind it"},
      // A DOOR32.SYS handle that is no socket: the caller is on standard I/O.
      {"DOOR32.SYS, closed pipe", "DOOR32.SYS", closed_pipe, gone.c_str()},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    dir.copy_sample_bbs();
    dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
    dir.write("DOOR32.SYS",
              "2\r\n0\r\n38400\r\nSomeBBS 1.0\r\n7\r\nAlice Caller\r\nALICE\r\n"
              "100\r\n60\r\n1\r\n3\r\n");
    test::Wiring w;
    w.stdin_fd = c.make_stdin();
    std::vector<std::string> args = {c.drop_file, "--sysop=none"};
    if (std::string(c.drop_file) == "DOOR.SYS") args.push_back("--line=stdio");
    test::BbsDoor door(dir.path(), args, w);
    if (w.stdin_fd >= 0) close(w.stdin_fd);
    EXPECT_EQ(door.wait(10000), 1) << c.name;
    const std::string said = std::string("standard input can carry no call: ") + c.why;
    EXPECT_NE(door.errors().find("korva: " + said + "\n"), std::string::npos)
        << c.name << ": " << door.errors();
    const std::string log = dir.read("KORVA.LOG");
    EXPECT_NE(log.find(said), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(log.find("sign-in"), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(dir.read("KRVAUSER.FIL"), "") << c.name;  // nobody signed in
  }
}

// A SIGHUP that comes just as the door goes to sleep at a prompt still wakes it.
TEST(StdioStart, OnAnyPortTheDoorCanDriveAHangUpOrSighupEndsIt) {
  for (const char* port : {"PORT:FFF8:7", "PORT:0400:4", "PORT:03F8:4"}) {
    for (bool by_signal : {false, true}) {
      test::TempDir dir;
      dir.copy_sample_bbs();
      dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
      test::ChildDoor door(dir.path(), {"DOOR.SYS", port, "--line=stdio", "--sysop=none"});
      ASSERT_TRUE(door.expect("Press (Enter) to continue: ")) << port << door.errors();
      if (by_signal)
        door.signal(SIGHUP);
      else
        door.hang_up();
      EXPECT_NE(door.wait(5000), -1) << port << (by_signal ? " SIGHUP" : " hang-up");
    }
  }
}

}  // namespace
