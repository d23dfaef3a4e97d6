// The built door started the way a BBS package starts it: the caller on a socket it
// inherits, on a pseudo-terminal or pipes as standard input and output, and, when the test
// wants to see the sysop's screen, a pseudo-terminal of its own as the door's terminal.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace test {

class VtermScreen;

// The monotonic clock in milliseconds, for the helpers' deadlines.
int64_t now_ms();

struct Wiring {
  int stdin_fd = -1, stdout_fd = -1;  // -1: /dev/null
  int inherit_fd = -1;                // given to the door as descriptor `inherit_as`
  int inherit_as = -1;
  bool stdin_is_terminal = false;        // stdin, a pseudo-terminal, is the door's own terminal
  bool sysop_screen = false;             // a pseudo-terminal the test reads is the door's terminal
  int sysop_cols = 80, sysop_rows = 25;  // its window size
  // When set, the door is started through /bin/sh -c with this command (in which {korva}
  // stands for the built program), as BBS packages that run a command line do; `args` are
  // then not used.
  std::string shell_command;
};

class BbsDoor {
 public:
  BbsDoor(const std::string& dir, const std::vector<std::string>& args, const Wiring& wiring);
  ~BbsDoor();
  BbsDoor(const BbsDoor&) = delete;
  BbsDoor& operator=(const BbsDoor&) = delete;

  // Waits for the door to end: its exit code (128 + the signal when a signal ended it), -1
  // after `timeout_ms`.
  int wait(int timeout_ms = 90000);
  // True once the door has ended (it is reaped; nothing waits).
  bool ended();
  // With `sysop_screen`: true once `text` has been on the sysop's screen (read on while the
  // door runs).
  bool sysop_saw(const std::string& text, int timeout_ms = 30000);
  // With `sysop_screen`: keys typed on the sysop's terminal.
  void sysop_type(const std::string& keys);
  // With `sysop_screen`: the sysop's window takes this size (the door is told by SIGWINCH).
  void resize_sysop(int cols, int rows);
  // With `sysop_screen`: what the sysop's terminal (80x25) shows now, row by row.
  std::string sysop_row(int row) const;
  const std::string& errors();
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int err_ = -1, sysop_ = -1;
  int status_ = -1;
  std::string errors_;
  std::vector<std::string> seen_rows_;
  std::unique_ptr<VtermScreen> screen_;
};

// The caller's end of the line: reads what the door sends and types keys. With `telnet`
// it is a telnet client: commands are taken out of what it receives (kept apart), every
// WILL is answered DO and every DO is answered WONT.
class CallerEnd {
 public:
  CallerEnd(int in_fd, int out_fd, bool telnet = false);  // owns the descriptors
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // Reads until `text` has come after what earlier calls consumed; false when the line
  // ends or `timeout_ms` passes first.
  bool expect(const std::string& text, int timeout_ms = 60000);
  void send(const std::string& bytes);
  // Hangs up: both directions closed.
  void hang_up();
  // Only the line to the door ends; what it still sends can be read.
  void stop_sending();
  // Reads what has come within `timeout_ms`; false once the line has ended.
  bool read_some(int timeout_ms);
  const std::string& received() const { return received_; }
  const std::string& commands() const { return commands_; }

 private:
  void take(const unsigned char* data, size_t n);
  int in_ = -1, out_ = -1;
  bool telnet_;
  std::string received_, commands_, pending_;
  std::set<int> answered_;
  size_t seen_ = 0;
};

// The two ends of a caller's line: a pair of pipes (two descriptors each side) or a socket
// pair (one descriptor both ways). -1 everywhere when the system refused it.
struct LineEnds {
  int caller_in = -1, caller_out = -1;  // what the door sends; what the caller types
  int door_in = -1, door_out = -1;
};
LineEnds pipe_line();
LineEnds socket_line();

// A TCP port listening on the loopback, as a BBS that waits for its door to connect.
struct LoopbackListener {
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  // The connection that came, -1 when none came within `timeout_ms`.
  int accept_one(int timeout_ms = 20000) const;
  int fd = -1;
  int port = 0;  // 0 when the system refused it
};

// A pseudo-terminal pair, raw on both sides; the slave's path for --line=tty: and such.
struct PtyPair {
  PtyPair();
  ~PtyPair();
  int master = -1, slave = -1;
  std::string slave_path;
};

}  // namespace test
