// The built door run as a BBS runs it: a child process with the caller on its standard
// input and output (--line=stdio), in a directory of the test's.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

class ChildDoor {
 public:
  // Starts KORVA_BINARY with `args` in `dir`; stderr is kept apart.
  ChildDoor(const std::string& dir, const std::vector<std::string>& args);
  ~ChildDoor();
  ChildDoor(const ChildDoor&) = delete;
  ChildDoor& operator=(const ChildDoor&) = delete;

  // Reads what the door sends until `text` has come (after what earlier expects consumed);
  // false when the door ends or `timeout_ms` passes first.
  bool expect(const std::string& text, int timeout_ms = 60000);
  void send(const std::string& bytes);
  // The caller hangs up: the door's input ends.
  void hang_up();
  void signal(int sig);
  // Waits for the door to end; its exit code, or -1 after `timeout_ms`.
  int wait(int timeout_ms = 90000);
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int to_door_ = -1, from_door_ = -1, err_from_door_ = -1;
  std::string output_, errors_;
  size_t seen_ = 0;
  int status_ = -1;
};

}  // namespace test
