// The sysop's guide's recipes, each started as its BBS package starts the door: the command
// line of the guide (run through /bin/sh, in the one door directory), the drop file in the
// node's own directory, and the caller on a socket handed over through DOOR32.SYS, on a
// pseudo-terminal as standard I/O, or on a pipe pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/bbs_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

std::string door32_sys(int handle, const std::string& caller) {
  return "2\r\n" + std::to_string(handle) + "\r\n38400\r\nSynchronet 3.20\r\n1\r\n" + caller +
         "\r\n\r\n50\r\n60\r\n1\r\n1\r\n";
}

// The caller signs on and quits.
void sign_on_and_quit(test::CallerEnd& caller) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(caller.expect("Press (Enter) to continue: ")) << caller.received();
    caller.send("\r");
  }
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.send("Q\r");
  ASSERT_TRUE(caller.expect("Returning to "));
}

class SysopGuide : public ::testing::Test {
 protected:
  SysopGuide() { door_dir.copy_sample_bbs(); }
  // The guide's command with the door directory and a node directory put in.
  std::string command(std::string text, const std::string& node) const {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{door}", door_dir.path()},
                              {"{node}", nodes.path() + "/" + node}})
      for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
        text.replace(at, key.size(), value);
    return text;
  }
  bool player_stored(const std::string& name) const {
    return door_dir.read("KRVAUSER.FIL").find(name + '\0') != std::string::npos;
  }
  test::TempDir nodes;  // the BBS's node directories
  test::TempDir door_dir;
};

// Synchronet, I/O method Socket, DOOR32.SYS in each node's directory: two nodes at once. The
// socket is Synchronet's relay, which carries no telnet: nothing but the screens arrive.
TEST_F(SysopGuide, SynchronetSocketDoorOnTwoNodes) {
  const std::string recipe = "cd {door} && exec {korva} {node}/DOOR32.SYS";
  struct Node {
    int fds[2] = {-1, -1};
    std::unique_ptr<test::BbsDoor> door;
    std::unique_ptr<test::CallerEnd> caller;
  } node[2];
  for (int n = 0; n < 2; ++n) {
    const std::string name = "node" + std::to_string(n + 1);
    const int handle = 5 + n;
    nodes.write(name + "/DOOR32.SYS", door32_sys(handle, "CALLER ON " + name));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, node[n].fds), 0);
    test::Wiring w;
    w.inherit_fd = node[n].fds[1];
    w.inherit_as = handle;
    w.shell_command = command(recipe, name);
    node[n].door = std::make_unique<test::BbsDoor>(door_dir.path(), std::vector<std::string>{}, w);
    close(node[n].fds[1]);
    node[n].caller = std::make_unique<test::CallerEnd>(node[n].fds[0], node[n].fds[0]);
  }
  for (Node& n : node) ASSERT_NO_FATAL_FAILURE(sign_on_and_quit(*n.caller));
  for (Node& n : node) EXPECT_EQ(n.caller->received().find('\xFF'), std::string::npos);
  for (Node& n : node) EXPECT_EQ(n.door->wait(), 0) << n.door->errors();
  EXPECT_TRUE(player_stored("CALLER ON node1"));
  EXPECT_TRUE(player_stored("CALLER ON node2"));
  EXPECT_EQ(door_dir.read("KRVAUSER.FIL").size(), 2 * 81u);
}

enum class Wiring { Pty, Pipes };

struct Recipe {
  const char* name;
  const char* dropfile;  // where the package writes it, under the node directory
  const char* command;
  Wiring wiring;
  bool telnet = false;  // the door speaks telnet to the caller itself
};

class GuideRecipe : public SysopGuide, public ::testing::WithParamInterface<Recipe> {};

TEST_P(GuideRecipe, ACallerSignsOnAndQuits) {
  const Recipe& r = GetParam();
  nodes.write(std::string("node1/") + r.dropfile, test::remote_door_sys("RECIPE CALLER"));
  test::Wiring w;
  w.shell_command = command(r.command, "node1");
  std::unique_ptr<test::PtyPair> pty;
  std::unique_ptr<test::CallerEnd> caller;
  std::unique_ptr<test::BbsDoor> door;
  if (r.wiring == Wiring::Pty) {
    // The caller's pseudo-terminal is the door's standard I/O and its terminal.
    pty = std::make_unique<test::PtyPair>();
    w.stdin_fd = w.stdout_fd = pty->slave;
    w.stdin_is_terminal = true;
    door = std::make_unique<test::BbsDoor>(door_dir.path(), std::vector<std::string>{}, w);
    close(pty->slave);
    pty->slave = -1;
    caller = std::make_unique<test::CallerEnd>(dup(pty->master), dup(pty->master));
  } else {
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    w.stdin_fd = to_door[0];
    w.stdout_fd = from_door[1];
    door = std::make_unique<test::BbsDoor>(door_dir.path(), std::vector<std::string>{}, w);
    close(to_door[0]);
    close(from_door[1]);
    caller = std::make_unique<test::CallerEnd>(from_door[0], to_door[1], r.telnet);
  }
  ASSERT_NO_FATAL_FAILURE(sign_on_and_quit(*caller));
  EXPECT_EQ(door->wait(), 0) << door->errors();
  EXPECT_TRUE(player_stored("RECIPE CALLER"));
  // No sysop's screen was drawn on the caller's line: its status rows never reached it.
  EXPECT_EQ(caller->received().find("ALT-H=Help"), std::string::npos);
  // The door offers to echo (IAC WILL ECHO) exactly where it speaks telnet.
  const std::string& seen = r.telnet ? caller->commands() : caller->received();
  EXPECT_EQ(seen.find("\xFF\xFB\x01") != std::string::npos, r.telnet);
  EXPECT_EQ(door->errors(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Packages, GuideRecipe,
    ::testing::Values(Recipe{"SynchronetStandardIo", "DOOR.SYS",
                             "cd {door} && exec {korva} {node}/DOOR.SYS --line=stdio", Wiring::Pty},
                      Recipe{"Mystic", "temp1/door.sys",
                             "cd {door} && exec {korva} {node}/temp1//DOOR.SYS --line=stdio",
                             Wiring::Pty},
                      Recipe{"Enigma", "DOOR.SYS",
                             "cd {door} && exec {korva} {node}/DOOR.SYS --line=stdio --sysop=none",
                             Wiring::Pipes},
                      // The guide's own telnet trial, as socat's EXEC starts it (its own
                      // drop file: TheTelnetTrialAsTheGuideWritesIt).
                      Recipe{"SocatTelnetTrial", "DOOR.SYS",
                             "cd {door} && exec {korva} {node}/DOOR.SYS --line=stdio --telnet "
                             "--sysop=none",
                             Wiring::Pipes, true}),
    [](const auto& info) { return std::string(info.param.name); });

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The guide's telnet trial from its own lines: the shell lines that write the drop file,
// run as given (in a node directory of the test's), and socat's EXEC command, with a telnet
// caller on the pipes socat would give the door. Here the door also gets a sysop's screen
// (the trial's --sysop=none taken out) to show the status row: the caller on a 38400 bit/s
// line, as the drop file says.
TEST_F(SysopGuide, TheTelnetTrialAsTheGuideWritesIt) {
  std::ifstream in(KORVA_SOURCE_DIR "/docs/SYSOP-GUIDE.md");
  const std::string guide{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t from = guide.find("    mkdir -p /tmp/node1");
  const size_t to = guide.find("\n    EOF\n", from);
  const size_t exec = guide.find("EXEC:'", to);
  const size_t exec_end = guide.find('\'', exec + 6);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && exec != std::string::npos &&
              exec_end != std::string::npos);
  std::string script = replaced("\n" + guide.substr(from, to + 8 - from), "\n    ", "\n");
  script = replaced(script, "/tmp/node1", nodes.path() + "/node1");
  ASSERT_EQ(std::system(script.c_str()), 0) << script;

  std::string exec_command = guide.substr(exec + 6, exec_end - exec - 6);
  ASSERT_NE(exec_command.find(" --sysop=none"), std::string::npos);
  exec_command = replaced(exec_command, " --sysop=none", "");
  exec_command = replaced(exec_command, "/opt/korva/korva", "{korva}");
  exec_command = replaced(exec_command, "/tmp/node1", "{node}");
  const test::LineEnds ends = test::pipe_line();
  ASSERT_GE(ends.door_in, 0);
  test::Wiring w;
  w.stdin_fd = ends.door_in;
  w.stdout_fd = ends.door_out;
  w.sysop_screen = true;
  w.shell_command = command("cd {door} && exec " + exec_command, "node1");
  test::BbsDoor door(door_dir.path(), {}, w);
  close(ends.door_in);
  close(ends.door_out);
  test::CallerEnd caller(ends.caller_in, ends.caller_out, true);
  ASSERT_TRUE(door.sysop_saw("1 (38400) Test Caller")) << door.errors() << door.sysop_row(24);
  ASSERT_NO_FATAL_FAILURE(sign_on_and_quit(caller));
  EXPECT_EQ(door.wait(), 0) << door.errors();
  EXPECT_TRUE(player_stored("Test Caller"));
  EXPECT_NE(caller.commands().find("\xFF\xFB\x01"), std::string::npos);  // it speaks telnet
  EXPECT_EQ(caller.received().find("ALT-H=Help"), std::string::npos);
}

// ENiGMA½ with DOOR32.SYS: on standard I/O, and with io: socket, where it listens on a port
// of its own and the door connects to it.
TEST_F(SysopGuide, EnigmaDoor32OnStandardIoAndThroughItsSocket) {
  for (bool socket_io : {false, true}) {
    const std::string name = socket_io ? "SOCKET CALLER" : "STDIO CALLER";
    nodes.write("node1/DOOR32.SYS", door32_sys(-1, name));
    test::Wiring w;
    std::unique_ptr<test::CallerEnd> caller;
    std::unique_ptr<test::BbsDoor> door;
    const test::LoopbackListener enigma;
    if (socket_io) {
      w.shell_command =
          command("cd {door} && exec {korva} {node}/DOOR32.SYS --line=tcp:localhost:" +
                      std::to_string(enigma.port) + " --sysop=none",
                  "node1");
      door = std::make_unique<test::BbsDoor>(door_dir.path(), std::vector<std::string>{}, w);
      const int line = enigma.accept_one();
      ASSERT_GE(line, 0) << door->errors();
      caller = std::make_unique<test::CallerEnd>(line, dup(line));
    } else {
      const test::LineEnds ends = test::pipe_line();
      ASSERT_GE(ends.door_in, 0);
      w.stdin_fd = ends.door_in;
      w.stdout_fd = ends.door_out;
      w.shell_command =
          command("cd {door} && exec {korva} {node}/DOOR32.SYS --line=stdio --sysop=none", "node1");
      door = std::make_unique<test::BbsDoor>(door_dir.path(), std::vector<std::string>{}, w);
      close(ends.door_in);
      close(ends.door_out);
      caller = std::make_unique<test::CallerEnd>(ends.caller_in, ends.caller_out);
    }
    ASSERT_NO_FATAL_FAILURE(sign_on_and_quit(*caller));
    EXPECT_EQ(door->wait(), 0) << door->errors();
    EXPECT_TRUE(player_stored(name));
    EXPECT_EQ(caller->received().find('\xFF'), std::string::npos);  // no telnet either way
    EXPECT_EQ(door->errors(), "");
  }
}

TEST_F(SysopGuide, TheLocalGameOnTheSysopsTerminal) {
  test::Wiring w;
  w.sysop_screen = true;
  w.shell_command = command("cd {door} && exec {korva} DOOR.SYS", "");
  test::BbsDoor door(door_dir.path(), {}, w);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(door.sysop_saw("Press (Enter) to continue")) << door.errors();
    door.sysop_type("\r");
  }
  ASSERT_TRUE(door.sysop_saw("Your Choice ?? >>"));
  door.sysop_type("Q\r");
  EXPECT_EQ(door.wait(), 0) << door.errors();
  EXPECT_TRUE(player_stored("SYSOP TESTPILOT"));
}

TEST_F(SysopGuide, ATerminalTooSmallGetsTheScreenOnceItIsMadeLarger) {
  test::Wiring w;
  w.sysop_screen = true;
  w.sysop_rows = 24;  // a common default window
  w.shell_command = command("cd {door} && exec {korva} DOOR.SYS", "");
  test::BbsDoor door(door_dir.path(), {}, w);
  ASSERT_TRUE(door.sysop_saw("KORVA needs a terminal of at least 80x25 (this one is 80x24)"))
      << door.errors();
  EXPECT_FALSE(door.sysop_saw("Press (Enter) to continue", 500));
  door.resize_sysop(80, 25);
  ASSERT_TRUE(door.sysop_saw("Press (Enter) to continue", 10000));
  ASSERT_TRUE(door.sysop_saw("ALT-H=Help", 10000));  // the status rows at the bottom
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(door.sysop_row(row).find("needs a terminal"), std::string::npos) << row;
}

}  // namespace
