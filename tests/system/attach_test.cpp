// Watching a headless door as a sysop does: the door serves its caller on standard I/O,
// and `korva --attach` runs in a terminal of its own (a pseudo-terminal read by an
// independent terminal emulator), sees the same screen, types as the sysop, detaches.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "host/watch_dir.h"
#include "support/child_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"
#include "support/vterm_screen.h"

namespace {

constexpr uid_t NOBODY = 65534;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// `korva --attach=WHICH` in an 80x25 pseudo-terminal.
class Watcher {
 public:
  explicit Watcher(const std::string& which) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      std::string arg = "--attach=" + which;
      execl(KORVA_BINARY, KORVA_BINARY, arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Watcher() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Reads the watcher's terminal until `done` holds; false after `timeout_ms`.
  bool until(const std::function<bool()>& done, int timeout_ms = 20000) {
    int64_t deadline = now_ms() + timeout_ms;
    while (!done()) {
      if (now_ms() > deadline) return false;
      pump(50);
    }
    return true;
  }
  void type(const std::string& bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    ASSERT_EQ(n, ssize_t(bytes.size()));
  }
  void signal(int sig) { kill(pid_, sig); }
  int wait(int timeout_ms = 20000) {
    int64_t deadline = now_ms() + timeout_ms;
    while (status_ < 0 && now_ms() < deadline) {
      pump(20);
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    pump(0);
    return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  const test::VtermScreen& screen() const { return screen_; }
  const std::string& output() const { return output_; }

 private:
  void pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[8192];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return;
    output_.append(buf, size_t(n));
    screen_.feed_utf8(std::string(buf, size_t(n)));
  }
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
  test::VtermScreen screen_;
};

class AttachCall : public ::testing::Test {
 protected:
  AttachCall() {
    dir.copy_sample_bbs();
    dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
    run_dir = dir.path() + "/run";
    mkdir(run_dir.c_str(), 0755);
    setenv("KORVA_ATTACH_DIR", run_dir.c_str(), 1);
    door = std::make_unique<test::ChildDoor>(
        dir.path(), std::vector<std::string>{"DOOR.SYS", "--line=stdio", "--sysop=none"});
  }
  ~AttachCall() override { unsetenv("KORVA_ATTACH_DIR"); }

  void to_the_menu() {
    ASSERT_TRUE(door->expect("Press (Enter) to continue: "));
    door->send("\r");
    ASSERT_TRUE(door->expect("Press (Enter) to continue: "));
    door->send("\r");
    ASSERT_TRUE(door->expect("Your Choice ?? >>  "));
  }
  // What the caller's terminal shows now.
  const test::VtermScreen& caller() {
    caller_screen.feed(door->output().substr(fed));
    fed = door->output().size();
    return caller_screen;
  }
  // The watcher shows the caller's screen above the status rows.
  bool same_screen(const Watcher& w) {
    for (int row = 1; row <= 23; ++row)
      if (w.screen().row(row) != caller().row(row)) return false;
    return true;
  }
  std::string both_screens(const Watcher& w) {
    std::string rows;
    for (int row = 1; row <= 25; ++row)
      rows += "watcher |" + w.screen().row(row) + "|\ncaller  |" + caller().row(row) + "|\n";
    return rows;
  }
  std::vector<std::string> sockets() {
    return host::watch::list_sockets(host::watch::user_dir(geteuid()), false);
  }

  test::TempDir dir;
  std::string run_dir;
  std::unique_ptr<test::ChildDoor> door;
  test::VtermScreen caller_screen;
  size_t fed = 0;
};

TEST_F(AttachCall, TheWatcherSeesTheCallChatsWithTheCallerAndDetaches) {
  to_the_menu();
  Watcher w("1");
  ASSERT_TRUE(w.until([&] { return same_screen(w) && w.screen().shows("Your Choice ?? >>"); }))
      << both_screens(w);
  EXPECT_TRUE(w.screen().row(24).find("ALICE CALLER") != std::string::npos) << w.screen().row(24);
  EXPECT_TRUE(w.screen().row(25).find("Ctrl-] detaches") != std::string::npos);  // the hint
  ASSERT_TRUE(w.until([&] { return w.screen().row(25).find("ALT-H=Help") != std::string::npos; }));

  w.type("\x1b[21~");  // F10
  ASSERT_TRUE(door->expect("Sysop chat active at "));
  w.type("hi sysop");
  ASSERT_TRUE(door->expect("hi sysop"));
  door->send("yo");
  ASSERT_TRUE(w.until([&] { return w.screen().shows("yo"); }));
  w.type("\x1b");  // a lone Esc ends the chat
  ASSERT_TRUE(door->expect("Sysop chat ended at "));
  ASSERT_TRUE(w.until([&] { return same_screen(w) && w.screen().shows("Sysop chat ended at "); }))
      << both_screens(w);

  w.type("\x1d");  // Ctrl-]
  EXPECT_EQ(w.wait(), 0);
  EXPECT_NE(w.output().find("detached from node 1; the call goes on"), std::string::npos);
  // The call goes on without the watcher.
  door->send("Q\r");
  EXPECT_EQ(door->wait(), 0);
  EXPECT_NE(door->output().find("Returning to "), std::string::npos);
  EXPECT_TRUE(sockets().empty());  // the door took its socket away
}

TEST_F(AttachCall, AStoppedOrVanishedWatcherCostsTheCallerNothing) {
  to_the_menu();
  Watcher w("1");
  ASSERT_TRUE(w.until([&] { return same_screen(w); }));
  w.signal(SIGSTOP);
  // Screen after screen while the watcher reads nothing: every one reaches the caller.
  int64_t start = now_ms();
  for (int round = 0; round < 15; ++round) {
    door->send("H\r");
    ASSERT_TRUE(door->expect("Press (Enter) to continue")) << "round " << round;
    door->send("\r");
    ASSERT_TRUE(door->expect("Your Choice ?? >>  ")) << "round " << round;
  }
  EXPECT_LT(now_ms() - start, 60000);  // a few seconds; the benchmark has the figures
  // Woken again, it catches up with the screen as it is now.
  w.signal(SIGCONT);
  ASSERT_TRUE(w.until([&] { return same_screen(w) && w.screen().shows("Your Choice ?? >>"); }));
  // Told to end, it gives its terminal back as it found it.
  w.signal(SIGTERM);
  EXPECT_EQ(w.wait(), 0);
  EXPECT_NE(w.output().find("\x1b[?1049l"), std::string::npos);  // off the alternate screen
  EXPECT_NE(w.output().find("detached from node 1"), std::string::npos);
  // One gone without a word: the door carries on.
  Watcher gone("1");
  ASSERT_TRUE(gone.until([&] { return same_screen(gone); }));
  gone.signal(SIGKILL);
  door->send("H\r");
  ASSERT_TRUE(door->expect("Press (Enter) to continue"));
  door->send("\r");
  ASSERT_TRUE(door->expect("Your Choice ?? >>  "));
  door->send("Q\r");
  EXPECT_EQ(door->wait(), 0);
}

TEST_F(AttachCall, AnotherUserCanNeitherListNorReachTheDoor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  to_the_menu();
  ASSERT_EQ(sockets().size(), 1u);
  const std::string socket = sockets()[0];
  chmod(dir.path().c_str(), 0755);  // the door's own directory stays closed
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(77);
    if (access(socket.c_str(), F_OK) == 0 || errno != EACCES) _exit(3);  // cannot even look
    execl(KORVA_BINARY, KORVA_BINARY, "--attach=1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 77) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_NE(said.find("no door on node 1"), std::string::npos) << said;
  door->send("Q\r");
  EXPECT_EQ(door->wait(), 0);
}

TEST(AttachUnsafe, ADoorWhoseSocketDirectoryIsOpenToOthersIsNotWatchableAndSaysWhy) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
  std::string run = dir.path() + "/run";
  mkdir(run.c_str(), 0755);
  std::string mine = run + "/korva-" + std::to_string(geteuid());
  mkdir(mine.c_str(), 0755);
  chmod(mine.c_str(), 0755);
  setenv("KORVA_ATTACH_DIR", run.c_str(), 1);
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none"});
  unsetenv("KORVA_ATTACH_DIR");
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Press (Enter) to continue: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("Your Choice ?? >>  "));  // the call goes on all the same
  EXPECT_TRUE(host::watch::list_sockets(mine, false).empty());
  door.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_NE(door.errors().find("cannot be watched: " + mine + " is open to other users"),
            std::string::npos)
      << door.errors();
}

}  // namespace
