// The door log as a sysop reads it after calls to the built door, headless as under a BBS:
// each call's start, sign-in and end; a door directory the door's user cannot write, a
// damaged player file and a node lock held past the door's wait each leave a clear line
// (and the directory a line on stderr); many nodes at once leave whole lines only; a long
// log is rotated; a log that cannot be written costs the call nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_fixture.h"
#include "support/bbs_door.h"
#include "support/child_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"
#include "sysop/door_dir.h"

namespace {

const std::vector<std::string> HEADLESS = {"DOOR.SYS", "--line=stdio", "--sysop=none"};

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of `log` whose event and text begin with `what` ("sign-in: guest: ...").
std::vector<std::string> logged(const std::string& log, const std::string& what) {
  std::vector<std::string> out;
  for (const std::string& l : lines_of(log))
    if (l.find("\": " + what) != std::string::npos || l.find("-: " + what) != std::string::npos)
      out.push_back(l);
  return out;
}

// DOOR.SYS for a remote caller on node `node`.
std::string door_sys_on_node(const std::string& name, int node) {
  std::string text = test::remote_door_sys(name);
  const size_t third = text.find("\r\n", text.find("\r\n", text.find("\r\n") + 2) + 2) + 2;
  return text.replace(third, text.find("\r\n", third) - third, std::to_string(node));
}

// The caller signs in (new or returning), reaches the menu and quits.
void sign_in_and_quit(test::ChildDoor& door) {
  ASSERT_TRUE(door.to_the_menu());
  door.send("Q\r");
}

class DoorLogCall : public ::testing::Test {
 protected:
  DoorLogCall() {
    dir.copy_sample_bbs();
    dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
  }
  test::TempDir dir;
};

TEST_F(DoorLogCall, ACallLeavesItsStartSignInAndEnd) {
  test::ChildDoor door(dir.path(), HEADLESS);
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  const std::string log = dir.read("KORVA.LOG");
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d korva\[(\d+)\] node 1 caller "ALICE CALLER": .*)");
  for (const std::string& l : lines_of(log)) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(
      logged(log, "start: drop file DOOR.SYS read as DOOR.SYS, line stdio, charset cp437").size(),
      1u)
      << log;
  EXPECT_EQ(logged(log, "sign-in: new player, record 1").size(), 1u) << log;
  ASSERT_EQ(logged(log, "end: returned to the BBS, exit code 0, ").size(), 1u) << log;
  EXPECT_NE(logged(log, "end: ")[0].find(" on line"), std::string::npos);
  EXPECT_EQ(logged(log, "warning").size(), 0u) << log;
  EXPECT_NE(log.find("korva[" + std::to_string(door.pid()) + "]"), std::string::npos);

  // The same caller again: returning, on the same log.
  test::ChildDoor again(dir.path(), HEADLESS);
  sign_in_and_quit(again);
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(logged(dir.read("KORVA.LOG"), "sign-in: returning player, record 1, ").size(), 1u);
}

// The drop file is named as the BBS gave it, whatever case the door itself sees it in.
TEST_F(DoorLogCall, TheStartNamesTheDropFileAsGiven) {
  ASSERT_EQ(mkdir((dir.path() + "/n1").c_str(), 0755), 0);
  dir.write("n1/DOOR.SYS", dir.read("DOOR.SYS"));
  test::ChildDoor door(dir.path(), {"n1/DOOR.SYS", "--line=stdio", "--sysop=none"});
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  const std::string log = dir.read("KORVA.LOG");
  EXPECT_EQ(logged(log, "start: drop file n1/DOOR.SYS read as DOOR.SYS").size(), 1u) << log;
}

TEST_F(DoorLogCall, ElsewhereOrNowhereAsTheSysopChooses) {
  {
    test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none", "--log=none"});
    sign_in_and_quit(door);
    EXPECT_EQ(door.wait(), 0);
  }
  EXPECT_FALSE(dir.exists("KORVA.LOG"));
  dir.write("logs/.keep", "");
  {
    test::ChildDoor door(dir.path(),
                         {"DOOR.SYS", "--line=stdio", "--sysop=none", "--log=logs/node1.log"});
    sign_in_and_quit(door);
    EXPECT_EQ(door.wait(), 0);
  }
  EXPECT_FALSE(dir.exists("KORVA.LOG"));
  EXPECT_EQ(logged(dir.read("logs/node1.log"), "sign-in: returning player").size(), 1u);
}

// A door that fails to start says why in the log as well as on stderr.
TEST_F(DoorLogCall, AStartUpFailureIsLogged) {
  test::ChildDoor door(dir.path(), {"NOSUCH.SYS", "--line=stdio", "--sysop=none"});
  EXPECT_EQ(door.wait(), 1);
  const std::string log = dir.read("KORVA.LOG");
  EXPECT_EQ(logged(log, "error: ERROR: Unable to open: NOSUCH.SYS").size(), 1u) << log;
  EXPECT_EQ(logged(log, "end: the door did not start, exit code 1").size(), 1u) << log;
}

// A door directory (and player file) the door's user may not write: the sysop reads which
// file, why and what is lost, on stderr and in the log, before the caller plays. Root may
// write anything, so as root the door runs as nobody, as a BBS's own user would.
struct Unwritable {
  const char* name;
  bool records_writable;
  const char* said;
  const char* signed_in;
  size_t records_size;
};

class UnwritableDoorDir : public DoorLogCall, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritableDoorDir, IsSaidAtSignIn) {
  const Unwritable& c = GetParam();
  dir.write("KORVA.LOG", "");
  chmod("KORVA.LOG", 0666);
  std::string command;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    chmod(dir.path().c_str(), 0755);
    if (c.records_writable) chmod("KRVAUSER.FIL", 0666);
    command =
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups {korva} DOOR.SYS "
        "--line=stdio --sysop=none";
  } else {
    if (!c.records_writable) chmod("KRVAUSER.FIL", 0444);
    chmod(dir.path().c_str(), 0555);
  }
  test::ChildDoor door(dir.path(), HEADLESS, command);
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  chmod(dir.path().c_str(), 0700);
  EXPECT_NE(door.errors().find(std::string("korva: ") + c.said + "\n"), std::string::npos)
      << door.errors();
  const std::string log = dir.read("KORVA.LOG");
  EXPECT_EQ(logged(log, std::string("warning: ") + c.said).size(), 1u) << log;
  EXPECT_EQ(log.find("plays as a guest"), std::string::npos) << log;  // said once
  EXPECT_EQ(logged(log, c.signed_in).size(), 1u) << log;
  EXPECT_EQ(dir.read("KRVAUSER.FIL").size(), c.records_size);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableDoorDir,
    ::testing::Values(
        Unwritable{"NeitherTheDirectoryNorThePlayerFile", false,
                   "KRVAUSER.FIL cannot be written (Permission denied): ALICE CALLER's score will "
                   "not be saved",
                   "sign-in: guest: cannot be opened for writing (Permission denied)", 0},
        Unwritable{"TheDirectoryButNotThePlayerFile", true,
                   "The door directory cannot be written (Permission denied): index.hs, KORVA.HS "
                   "and KORVA.JNL cannot be replaced; the bulletin will not change",
                   "sign-in: new player, record 1", 81}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory at the player file's name is said as what it is, once.
TEST_F(DoorLogCall, ADirectoryAtThePlayerFileIsSaidAsOne) {
  const std::string records = dir.path() + "/KRVAUSER.FIL";
  std::remove(records.c_str());
  ASSERT_EQ(mkdir(records.c_str(), 0755), 0);
  test::ChildDoor door(dir.path(), HEADLESS);
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  const std::string log = dir.read("KORVA.LOG");
  const std::string said =
      "KRVAUSER.FIL cannot be written (it is a directory): ALICE CALLER's score will not be saved";
  EXPECT_NE(door.errors().find(said), std::string::npos) << door.errors();
  EXPECT_EQ(logged(log, "warning: " + said).size(), 1u) << log;
  EXPECT_EQ(logged(log, "sign-in: guest: cannot be opened for writing (it is a directory)").size(),
            1u)
      << log;
  EXPECT_EQ(log.find("Permission denied"), std::string::npos) << log;
  EXPECT_EQ(log.find("plays as a guest"), std::string::npos) << log;
}

TEST_F(DoorLogCall, ADamagedPlayerFileIsLogged) {
  dir.write("KRVAUSER.FIL", std::string(100, 'x'));
  test::ChildDoor door(dir.path(), HEADLESS);
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  const std::string log = dir.read("KORVA.LOG");
  const std::string why = "the record at byte 0 is damaged";
  EXPECT_EQ(logged(log, "warning: KRVAUSER.FIL: " + why).size(), 1u) << log;
  EXPECT_EQ(logged(log, "warning: ALICE CALLER plays as a guest: nothing is saved").size(), 1u)
      << log;
  EXPECT_EQ(logged(log, "sign-in: guest: " + why).size(), 1u) << log;
}

// The sysop's tool holds the node lock longer than the door waits for it (30 s).
TEST_F(DoorLogCall, ALockWaitGivenUpIsLogged) {
  sysop::DoorDir door_dir(dir.path());
  sysop::NodeLock held(door_dir, 0, false);
  ASSERT_TRUE(held.held()) << held.error();
  test::ChildDoor door(dir.path(), HEADLESS);
  ASSERT_TRUE(door.to_the_menu());
  door.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  const std::string log = dir.read("KORVA.LOG");
  EXPECT_EQ(logged(log, "warning: KRVAUSER.FIL: other nodes kept it locked").size(), 1u) << log;
  EXPECT_EQ(logged(log, "sign-in: guest: other nodes kept it locked").size(), 1u) << log;
}

// The lock held past the door's wait when the test ends: the test is logged as not saved.
TEST_F(DoorLogCall, ATestTheLockKeptFromSavingIsLoggedAsNotSaved) {
  std::string dat;
  for (int i = 0; i < 8; ++i) dat += game_test::dat_line("WHAT IS THE WORD?", "ALPHA");
  dir.write("KORVA.DAT", dat);
  test::ChildDoor door(dir.path(), HEADLESS);
  ASSERT_TRUE(door.to_the_menu());
  {
    // Taken after the sign-in: only the test's end waits for it.
    sysop::DoorDir door_dir(dir.path());
    sysop::NodeLock held(door_dir, 0, false);
    ASSERT_TRUE(held.held()) << held.error();
    door.send("K\r");
    ASSERT_TRUE(door.expect("Press (Enter) to continue: "));  // the room's introduction
    door.send("\r");
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(door.expect("Enter your guess"));
      door.send("ALPHA\r");
    }
    ASSERT_TRUE(door.expect("Please wait while I update the High Score Bulletin"));
    ASSERT_TRUE(door.expect("Press (Enter) to continue: ", 60000));
  }
  door.send("\r");
  ASSERT_TRUE(door.expect("Your Choice ?? >>  "));
  door.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  const std::string log = dir.read("KORVA.LOG");
  const auto tests = logged(log, "test: ");
  ASSERT_EQ(tests.size(), 1u) << log;
  EXPECT_NE(tests[0].find(" points earned, not saved: other nodes kept KRVAUSER.FIL locked"),
            std::string::npos)
      << log;
  EXPECT_EQ(tests[0].find("total"), std::string::npos) << log;
}

TEST_F(DoorLogCall, TwentyNodesAtOnceLeaveWholeLinesOnly) {
  constexpr int NODES = 20;
  std::vector<std::unique_ptr<test::ChildDoor>> doors;
  for (int n = 1; n <= NODES; ++n) {
    const std::string drop = "NODE" + std::to_string(n) + ".SYS";
    dir.write(drop, door_sys_on_node("CALLER " + std::to_string(n), n));
    doors.push_back(std::make_unique<test::ChildDoor>(
        dir.path(), std::vector<std::string>{drop, "--line=stdio", "--sysop=none"}));
  }
  for (auto& d : doors) ASSERT_TRUE(d->expect("Press (Enter) to continue: "));
  for (auto& d : doors) d->send("\r");
  for (auto& d : doors) ASSERT_TRUE(d->expect("Press (Enter) to continue: "));
  for (auto& d : doors) d->send("\r");
  for (auto& d : doors) ASSERT_TRUE(d->expect("Your Choice ?? >>  "));
  for (auto& d : doors) d->send("Q\r");
  for (auto& d : doors) EXPECT_EQ(d->wait(), 0);

  const std::regex whole(
      R"re(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d korva\[\d+\] node (\d+) caller "CALLER (\d+)": ([a-z-]+): [ -~]+)re");
  std::map<int, std::map<std::string, int>> events;  // node: event: count
  for (const std::string& l : lines_of(dir.read("KORVA.LOG"))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    EXPECT_EQ(m[1], m[2]) << l;
    ++events[std::stoi(m[1])][m[3]];
  }
  ASSERT_EQ(events.size(), size_t(NODES));
  for (auto& [node, counts] : events) {
    EXPECT_EQ(counts["start"], 1) << node;
    EXPECT_EQ(counts["sign-in"], 1) << node;
    EXPECT_EQ(counts["end"], 1) << node;
  }
}

TEST_F(DoorLogCall, ALogPastItsSizeIsRotated) {
  std::string old;
  while (old.size() < (1u << 20)) old += std::string(99, 'o') + "\n";
  dir.write("KORVA.LOG", old);
  test::ChildDoor door(dir.path(), HEADLESS);
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  EXPECT_TRUE(dir.read("KORVA.LOG.1") == old);
  const auto now = lines_of(dir.read("KORVA.LOG"));
  ASSERT_FALSE(now.empty());
  EXPECT_NE(now[0].find(": start: "), std::string::npos) << now[0];
}

// A log that is a link: never followed, said once on stderr, and the call is as ever.
TEST_F(DoorLogCall, ALogThatCannotBeWrittenCostsTheCallNothing) {
  dir.write("elsewhere", "keep");
  ASSERT_EQ(symlink("elsewhere", "KORVA.LOG"), 0);
  test::ChildDoor door(dir.path(), HEADLESS);
  sign_in_and_quit(door);
  EXPECT_EQ(door.wait(), 0);
  EXPECT_EQ(dir.read("elsewhere"), "keep");
  EXPECT_EQ(dir.read("KRVAUSER.FIL").size(), 81u);
  const std::string& errors = door.errors();
  EXPECT_NE(errors.find("korva: the log KORVA.LOG is a link"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("KORVA.LOG"), errors.rfind("KORVA.LOG")) << errors;  // once
}

// With a sysop's terminal, what the sysop must read at sign-in stays on the sysop's screen
// while the welcome waits: the player file that cannot be written, the log that cannot be.
TEST_F(DoorLogCall, TheSignInNoticesStayOnTheSysopsScreen) {
  dir.write("elsewhere", "keep");
  ASSERT_EQ(symlink("elsewhere", "KORVA.LOG"), 0);
  test::Wiring w;
  test::LineEnds line = test::pipe_line();
  w.stdin_fd = line.door_in;
  w.stdout_fd = line.door_out;
  w.sysop_screen = true;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    chmod(dir.path().c_str(), 0755);
    w.shell_command =
        "exec setpriv --reuid=65534 --regid=65534 --clear-groups {korva} DOOR.SYS "
        "--line=stdio --sysop=tty";
  } else {
    chmod("KRVAUSER.FIL", 0444);
  }
  test::BbsDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=tty"}, w);
  close(line.door_in);
  close(line.door_out);
  test::CallerEnd caller(line.caller_in, line.caller_out);
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Press (Enter) to continue: "));
  EXPECT_TRUE(door.sysop_saw("KRVAUSER.FIL cannot be written (Permission denied)"));
  EXPECT_TRUE(door.sysop_saw("the log KORVA.LOG is a link"));
  caller.send("\r");
  ASSERT_TRUE(caller.expect("Your Choice ?? >>  "));
  caller.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_EQ(caller.received().find("KRVAUSER.FIL cannot"), std::string::npos);  // the sysop's
  EXPECT_EQ(dir.read("elsewhere"), "keep");
}

}  // namespace
