/*
 * Joins a BbsDoor and a CallerEnd by two pipes and walks the program through its screens. The
 * screen helpers must be called in the order the prompts appear, since each expect() consumes the
 * output up to its match. wait() keeps reading both the caller's line and stderr until the door
 * ends.
 */
#include "support/child_door.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace test {

ChildDoor::ChildDoor(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& shell_command) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe(in) != 0 || pipe(out) != 0) {
    for (int fd : {in[0], in[1]})
      if (fd >= 0) close(fd);
    // With every end at -1 the door gets /dev/null and expect() fails at once.
    in[0] = in[1] = out[0] = out[1] = -1;
  }
  Wiring w;
  w.stdin_fd = in[0];
  w.stdout_fd = out[1];
  w.shell_command = shell_command;
  door_ = std::make_unique<BbsDoor>(dir, args, w);
  // Unless the test closes its copy of out[1], the caller never sees the door's output end.
  for (int fd : {in[0], out[1]})
    if (fd >= 0) close(fd);
  caller_ = std::make_unique<CallerEnd>(out[0], in[1]);
}

// Members go in reverse order of declaration, so door_ kills a running child before caller_ closes
// the line.
ChildDoor::~ChildDoor() = default;

bool ChildDoor::expect(const std::string& text, int timeout_ms) {
  return caller_->expect(text, timeout_ms);
}

bool ChildDoor::to_the_menu() {
  for (int screen = 0; screen < 8; ++screen) {
    if (!expect("Press (Enter) to continue: ")) return false;
    send("\r");
    if (output().find("WELCOME To AEROLANCE ACADEMY") != std::string::npos ||
        output().find("WELCOME Back,") != std::string::npos)
      return expect("Your Choice ?? >>  ");
  }
  return false;
}

bool ChildDoor::to_the_first_guess() {
  send("K\r");
  if (!expect("Press (Enter) to continue: ")) return false;  // the room's introduction
  send("\r");
  return expect("Enter your guess");
}

bool ChildDoor::quit_after_the_test() {
  if (!expect("Press (Enter) to continue: ")) return false;
  send("\r");
  if (!expect("Your Choice ?? >>  ")) return false;
  send("Q\r");
  return true;
}

void ChildDoor::send(const std::string& bytes) {
  caller_->send(bytes);
}

void ChildDoor::hang_up() {
  caller_->stop_sending();
}

void ChildDoor::signal(int sig) {
  // A pid of -1 would make kill() signal every process it may reach.
  if (door_->pid() > 0 && sig > 0) kill(door_->pid(), sig);
}

int ChildDoor::wait(int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  bool line_open = true;
  while (!door_->ended()) {
    if (now_ms() > deadline) return -1;
    door_->errors();  // keeps stderr from filling up
    if (line_open) line_open = caller_->read_some(50);
    // Once the line has ended, read_some() returns immediately, so this pause prevents a busy
    // loop.
    if (!line_open) poll(nullptr, 0, 20);
  }
  // Whatever the door wrote before it ended.
  for (int i = 0; i < 10 && caller_->read_some(0); ++i) {
  }
  return door_->wait(0);
}

}  // namespace test
