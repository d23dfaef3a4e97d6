// The built door run as a BBS runs it: a child process with the caller on its standard
// input and output (--line=stdio), in a directory of the test's.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/bbs_door.h"

namespace test {

class ChildDoor {
 public:
  // Starts KORVA_BINARY with `args` in `dir`; stderr is kept apart. With `shell_command`
  // the door is started through /bin/sh -c with it instead ({korva} is the program).
  ChildDoor(const std::string& dir, const std::vector<std::string>& args,
            const std::string& shell_command = "");
  ~ChildDoor();
  ChildDoor(const ChildDoor&) = delete;
  ChildDoor& operator=(const ChildDoor&) = delete;

  // Reads what the door sends until `text` has come (after what earlier expects consumed);
  // false when the door ends or `timeout_ms` passes first.
  bool expect(const std::string& text, int timeout_ms = 60000);
  void send(const std::string& bytes);
  // Through the opening screens (any notice among them) and the welcome to the menu prompt,
  // as a caller signs in or up; false when a screen does not come.
  bool to_the_menu();
  // From the menu prompt into the Testing room, past its introduction, to the first guess.
  bool to_the_first_guess();
  // After the bulletin's update at a test's end: Enter back to the menu and Q to the BBS.
  bool quit_after_the_test();
  // The caller hangs up: the door's input ends.
  void hang_up();
  void signal(int sig);
  // Waits for the door to end (reading what it sends meanwhile): its exit code, 128 + the
  // signal when a signal ended it, or -1 after `timeout_ms`.
  int wait(int timeout_ms = 90000);
  const std::string& output() const { return caller_->received(); }
  const std::string& errors() { return door_->errors(); }
  pid_t pid() const { return door_->pid(); }

 private:
  std::unique_ptr<CallerEnd> caller_;
  std::unique_ptr<BbsDoor> door_;
};

}  // namespace test
