/*
 * Runs the built program in a forked child whose descriptors are wired to the test, and plays the
 * caller at the other end of the line. wait(), sysop_saw() and errors() drain stderr and the
 * sysop's terminal through pump(), so the door isn't left blocked on a full pipe while they wait.
 * status_ stays -1 until wait() or ended() reaps the child. On the caller's side, read_some()
 * passes bytes through take() into received_, which expect() searches from the end of its last
 * match.
 */
#include "support/bbs_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/own_watch_dir.h"
#include "support/vterm_screen.h"

namespace test {

namespace {

// Raw mode turns off echo, line editing and newline translation, so bytes cross the terminal
// unchanged.
void make_raw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  cfsetspeed(&t, B115200);
  tcsetattr(fd, TCSANOW, &t);
}

// Moves `fd` out of the way of the descriptors the child sets up.
int lift(int fd) {
  // F_DUPFD picks the lowest free descriptor from 100 up, so the child's dup2 calls onto 0, 1 and
  // 2 can't overwrite a source that is still needed.
  return fd < 0 ? -1 : fcntl(fd, F_DUPFD, 100);
}

// take() tests WILL to DONT as one range, which relies on these four being consecutive, 251 to
// 254.
constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

}  // namespace

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

BbsDoor::BbsDoor(const std::string& dir, const std::vector<std::string>& args, const Wiring& w) {
  use_own_watch_dir();
  int err[2];
  if (pipe(err) != 0) return;
  int sysop_master = -1, sysop_slave = -1;
  if (w.sysop_screen) {
    winsize ws{};
    ws.ws_row = uint16_t(w.sysop_rows);
    ws.ws_col = uint16_t(w.sysop_cols);
    if (openpty(&sysop_master, &sysop_slave, nullptr, nullptr, &ws) != 0) return;
    screen_ = std::make_unique<VtermScreen>();
  }
  pid_ = fork();
  if (pid_ == 0) {
    // TIOCSCTTY works only for a session leader that has no controlling terminal yet, so the new
    // session must come first.
    setsid();
    int in = lift(w.stdin_fd), out = lift(w.stdout_fd), inherit = lift(w.inherit_fd);
    int errw = lift(err[1]), sysop = lift(sysop_slave);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(in >= 0 ? in : null_fd, 0);
    dup2(out >= 0 ? out : null_fd, 1);
    dup2(errw, 2);
    if (sysop >= 0)
      ioctl(sysop, TIOCSCTTY, 0);
    else if (w.stdin_is_terminal)
      ioctl(0, TIOCSCTTY, 0);
    if (inherit >= 0 && w.inherit_as >= 0) dup2(inherit, w.inherit_as);
    // This also closes the test's own pipe ends that fork copied: a door holding the write end of
    // its own input would never see that input end.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != w.inherit_as && fd != sysop) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!w.shell_command.empty()) {
      std::string command = w.shell_command;
      const std::string program = KORVA_BINARY;
      // Stepping past the inserted path keeps the search from looking inside it, so the loop ends
      // even if the path contained the marker.
      for (size_t at = 0; (at = command.find("{korva}", at)) != std::string::npos;
           at += program.size())
        command.replace(at, 7, program);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::vector<char*> argv;
    static char program[] = KORVA_BINARY;
    argv.push_back(program);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVA_BINARY, argv.data());
    _exit(127);
  }
  // The parent gives up the child's ends, so that err_ and sysop_ can report an end once the door
  // has closed its own.
  close(err[1]);
  err_ = err[0];
  if (sysop_slave >= 0) close(sysop_slave);
  sysop_ = sysop_master;
}

BbsDoor::~BbsDoor() {
  // While status_ is negative the child hasn't been reaped, so its pid can't have passed to
  // another process.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_ >= 0) close(err_);
  if (sysop_ >= 0) close(sysop_);
}

void BbsDoor::pump(int timeout_ms) {
  pollfd fds[2] = {{err_, POLLIN, 0}, {sysop_, POLLIN, 0}};
  if (poll(fds, sysop_ >= 0 ? 2 : 1, timeout_ms) <= 0) return;
  char buf[8192];
  if (fds[0].revents) {
    ssize_t n = read(err_, buf, sizeof buf);
    if (n > 0) errors_.append(buf, size_t(n));
  }
  if (sysop_ >= 0 && fds[1].revents) {
    ssize_t n = read(sysop_, buf, sizeof buf);
    if (n > 0) {
      screen_->feed_utf8(std::string(buf, size_t(n)));
      // Rows are kept after each read because later output may overwrite them before sysop_saw()
      // searches.
      for (int r = 1; r <= 25; ++r) seen_rows_.push_back(screen_->row(r));
    } else {
      close(sysop_);  // the door closed its terminal
      sysop_ = -1;
    }
  }
}

int BbsDoor::wait(int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  while (status_ < 0) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    if (now_ms() > deadline) return -1;
    pump(20);
  }
  // Output written just before the end may still be buffered; 20 rounds take up to 163840 bytes
  // from each descriptor.
  for (int i = 0; i < 20; ++i) pump(0);
  // An exit code of 3 is returned as 3, and a death by SIGKILL, signal 9, as 137.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

bool BbsDoor::ended() {
  int st;
  // The status is stored because a child can be reaped only once; a later wait() then skips its
  // loop.
  if (status_ < 0 && pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
  return status_ >= 0;
}

bool BbsDoor::sysop_saw(const std::string& text, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    for (const std::string& row : seen_rows_)
      if (row.find(text) != std::string::npos) return true;
    seen_rows_.clear();
    // Tested after the search, so rows from the last pump() are still looked at before giving up.
    if (now_ms() > deadline || (sysop_ < 0 && status_ >= 0)) return false;
    pump(50);
    ended();
  }
}

void BbsDoor::sysop_type(const std::string& keys) {
  if (sysop_ >= 0 && write(sysop_, keys.data(), keys.size()) < 0) return;
}

void BbsDoor::resize_sysop(int cols, int rows) {
  winsize ws{};
  ws.ws_row = uint16_t(rows);
  ws.ws_col = uint16_t(cols);
  if (sysop_ >= 0) ioctl(sysop_, TIOCSWINSZ, &ws);  // the foreground group gets SIGWINCH
}

std::string BbsDoor::sysop_row(int row) const {
  return screen_ ? screen_->row(row) : std::string();
}

const std::string& BbsDoor::errors() {
  pump(0);
  return errors_;
}

CallerEnd::CallerEnd(int in_fd, int out_fd, bool telnet)
    : in_(in_fd), out_(out_fd), telnet_(telnet) {
  // Process-wide: writing to a door that has gone then fails with an error, which ends send(),
  // instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
}

CallerEnd::~CallerEnd() {
  hang_up();
}

void CallerEnd::hang_up() {
  if (in_ >= 0) close(in_);
  // On a socket line both members hold one descriptor, which must be closed only once.
  if (out_ >= 0 && out_ != in_) close(out_);
  in_ = out_ = -1;
}

void CallerEnd::stop_sending() {
  if (out_ >= 0 && out_ != in_) close(out_);
  out_ = -1;
}

void CallerEnd::send(const std::string& bytes) {
  for (size_t done = 0; out_ >= 0 && done < bytes.size();) {
    ssize_t n = write(out_, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += size_t(n);
    else if (errno != EINTR)
      return;
  }
}

void CallerEnd::take(const unsigned char* data, size_t n) {
  if (!telnet_) {
    received_.append(reinterpret_cast<const char*>(data), n);
    return;
  }
  // A telnet command may be split between reads, so an incomplete one stays in pending_ until the
  // next call completes it.
  pending_.append(reinterpret_cast<const char*>(data), n);
  size_t i = 0;
  while (i < pending_.size()) {
    unsigned char c = uint8_t(pending_[i]);
    if (c != IAC) {
      received_ += char(c);
      ++i;
      continue;
    }
    if (i + 1 >= pending_.size()) break;
    unsigned char cmd = uint8_t(pending_[i + 1]);
    if (cmd == IAC) {
      received_ += char(IAC);
      i += 2;
    } else if (cmd >= WILL && cmd <= DONT) {
      if (i + 2 >= pending_.size()) break;
      unsigned char opt = uint8_t(pending_[i + 2]);
      commands_.append(pending_, i, 3);
      // Each command and option pair is answered once, which stops endless negotiation; WILL with
      // option 1 has the key 251 * 256 + 1 = 64257.
      if ((cmd == WILL || cmd == DO) && answered_.insert(cmd * 256 + opt).second)
        send(std::string{char(IAC), char(cmd == WILL ? DO : WONT), char(opt)});
      i += 3;
    } else if (cmd == SB) {
      size_t end = pending_.find(std::string{char(IAC), char(SE)}, i + 2);
      if (end == std::string::npos) break;
      commands_.append(pending_, i, end + 2 - i);
      i = end + 2;
    } else {
      commands_.append(pending_, i, 2);
      i += 2;
    }
  }
  pending_.erase(0, i);
}

bool CallerEnd::read_some(int timeout_ms) {
  if (in_ < 0) return false;
  pollfd p{in_, POLLIN, 0};
  // A timeout counts as an open line; false is kept for end of input or a real read error.
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  unsigned char buf[4096];
  ssize_t n = read(in_, buf, sizeof buf);
  if (n > 0) take(buf, size_t(n));
  return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
}

bool CallerEnd::expect(const std::string& text, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    size_t at = received_.find(text, seen_);
    if (at != std::string::npos) {
      // With "abcab" received, expecting "ab" twice matches at 0 and then at 3, leaving seen_ at 2
      // and then 5.
      seen_ = at + text.size();
      return true;
    }
    int64_t left = deadline - now_ms();
    if (left <= 0 || !read_some(int(std::min<int64_t>(left, 100)))) return false;
  }
}

LineEnds pipe_line() {
  int to_door[2], to_caller[2];
  if (pipe(to_door) != 0) return {};
  if (pipe(to_caller) != 0) {
    close(to_door[0]);
    close(to_door[1]);
    return {};
  }
  // Index 0 of a pipe is its read end and 1 its write end, so each side gets one of each.
  return {to_caller[0], to_door[1], to_door[0], to_caller[1]};
}

LineEnds socket_line() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  return {fds[0], fds[0], fds[1], fds[1]};
}

LoopbackListener::LoopbackListener() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return;
  // The port was left 0 in bind(), so the system chose a free one, and getsockname() has put it in
  // `at`.
  port = ntohs(at.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd >= 0) close(fd);
}

int LoopbackListener::accept_one(int timeout_ms) const {
  pollfd p{fd, POLLIN, 0};
  // poll() ignores a negative descriptor, so a listener that failed to open just times out to -1.
  return poll(&p, 1, timeout_ms) == 1 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
  make_raw(slave);
  slave_path = name;
}

PtyPair::~PtyPair() {
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
}

}  // namespace test
