#include "host/sysop_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace host {

namespace {
// Alternate screen, no autowrap (the renderer places every run itself).
constexpr char ENTER_SCREEN[] = "\x1b[?1049h\x1b[?7l";
constexpr char LEAVE_SCREEN[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
// To a child program: the terminal's own colours, wrap and cursor, on the same screen.
constexpr char HAND_OVER[] = "\x1b[0m\x1b[?7h\x1b[?25h";
constexpr int READS_PER_POLL = 16;
constexpr int WRITE_WAIT_MS = 200;

// What the process must put back if it ends without closing the terminal: at exit, or on
// a crash signal (only async-signal-safe calls in there).
struct Restore {
  volatile sig_atomic_t active = 0;
  int fd = -1;
  termios saved{};
};
Restore restore;

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_actions[std::size(CRASH_SIGNALS)];
bool handlers_installed = false;

void restore_now() {
  if (!restore.active) return;
  restore.active = 0;
  tcsetattr(restore.fd, TCSANOW, &restore.saved);
  ssize_t ignored = write(restore.fd, LEAVE_SCREEN, sizeof LEAVE_SCREEN - 1);
  (void)ignored;
}

extern "C" void restore_at_exit() {
  restore_now();
}

extern "C" void restore_on_crash(int sig) {
  restore_now();
  for (size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
    if (CRASH_SIGNALS[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
  // A fault meets the previous handler when the instruction runs again; abort is raised
  // again (it stays blocked until this handler returns).
  if (sig == SIGABRT) raise(sig);
}

// Window size changes (SIGWINCH) so far. The handler, without SA_RESTART, also ends the
// machine's sleep, so a resize is acted on at once however quiet the door is.
volatile sig_atomic_t resizes = 0;
bool resize_handler_installed = false;

extern "C" void on_resize(int) {
  resizes = resizes + 1;
}

void install_resize_handler() {
  if (resize_handler_installed) return;
  resize_handler_installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGWINCH, &sa, nullptr);
}

void install_restore_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  std::atexit(restore_at_exit);
  struct sigaction sa {};
  sa.sa_handler = restore_on_crash;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(CRASH_SIGNALS); ++i)
    sigaction(CRASH_SIGNALS[i], &sa, &previous_actions[i]);
}
}  // namespace

SysopTerminal::SysopTerminal(int in_fd, int out_fd, bool owns_fds, Size fixed)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fds_(owns_fds), fixed_(fixed) {
  if (in_fd_ >= 0 && isatty(in_fd_))
    tty_fd_ = in_fd_;
  else if (out_fd_ >= 0 && isatty(out_fd_))
    tty_fd_ = out_fd_;
  if (tty_fd_ >= 0 && tcgetattr(tty_fd_, &saved_) != 0) tty_fd_ = -1;
  if (out_fd_ < 0) return;
  size_ = ask_size();
  enter();
}

std::unique_ptr<SysopTerminal> SysopTerminal::open_controlling(std::string* error) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("/dev/tty: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<SysopTerminal>(fd, fd, true);
}

bool SysopTerminal::is_controlling_terminal(int fd) {
  if (fd < 0 || !isatty(fd)) return false;
  int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  struct stat a {
  }, b{};
  bool same = fstat(tty, &a) == 0 && fstat(fd, &b) == 0 && a.st_rdev == b.st_rdev;
  ::close(tty);
  return same;
}

SysopTerminal::~SysopTerminal() {
  close();
}

int SysopTerminal::wait_fd() const {
  return headless() || suspended_ || input_ended_ ? -1 : in_fd_;
}

std::string SysopTerminal::too_small_message() const {
  std::string text = "KORVA needs a terminal of at least " + std::to_string(NEEDED.cols) + "x" +
                     std::to_string(NEEDED.rows) + " (this one is " + std::to_string(size_.cols) +
                     "x" + std::to_string(size_.rows) +
                     "); the screen appears once it is that large.";
  if (!too_small_note_.empty()) text += "\r\n" + too_small_note_;
  return text;
}

void SysopTerminal::set_too_small_note(const std::string& note) {
  too_small_note_ = note;
  if (message_shown_) redraw();
}

void SysopTerminal::enter() {
  if (tty_fd_ >= 0) {
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;  // reads never wait
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty_fd_, TCSANOW, &raw);
    restore.fd = tty_fd_;
    restore.saved = saved_;
    restore.active = 1;
    install_restore_handlers();
    install_resize_handler();
  }
  resizes_seen_ = resizes;
  renderer_.invalidate();
  message_shown_ = false;
  dirty_ = has_frame_;  // the screen shown before is drawn again
  next_frame_ns_ = 0;
  next_size_check_ns_ = 0;
  write_all(ENTER_SCREEN);
}

void SysopTerminal::leave() {
  if (tty_fd_ >= 0) {
    if (restore.fd == tty_fd_) restore.active = 0;
    tcsetattr(tty_fd_, TCSANOW, &saved_);
  }
  if (out_fd_ >= 0) write_all(LEAVE_SCREEN);
}

void SysopTerminal::suspend() {
  if (headless() || suspended_) return;
  // The child starts on the screen as drawn, at the PC's cursor, as a DOS program did;
  // the normal screen comes back only when the door ends.
  if (tty_fd_ >= 0) {
    if (restore.fd == tty_fd_) restore.active = 0;
    tcsetattr(tty_fd_, TCSANOW, &saved_);
  }
  write_all(HAND_OVER);
  decoder_.reset();
  suspended_ = true;
}

void SysopTerminal::resume() {
  if (headless() || !suspended_) return;
  suspended_ = false;
  enter();
}

void SysopTerminal::close(const std::string& farewell) {
  if (headless()) return;
  if (!suspended_) leave();
  suspended_ = false;
  if (!farewell.empty()) write_all(farewell + "\r\n");
  if (owns_fds_) {
    if (in_fd_ >= 0) ::close(in_fd_);
    if (out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
  }
  in_fd_ = out_fd_ = tty_fd_ = -1;
}

void SysopTerminal::set_fixed_size(Size size) {
  fixed_ = size;
  next_size_check_ns_ = 0;
}

SysopTerminal::Size SysopTerminal::ask_size() const {
  winsize ws{};
  if (tty_fd_ >= 0 && ioctl(tty_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
    return Size{ws.ws_col, ws.ws_row};
  return fixed_;
}

uint64_t SysopTerminal::next_event_ns() const {
  if (headless() || suspended_) return NEVER;
  if (resizes != resizes_seen_) return 0;
  uint64_t next = decoder_.deadline_ns();
  if (dirty_ && next_frame_ns_ < next) next = next_frame_ns_;
  // While the message stands the size is also asked now and then (a resize whose signal
  // came just before the machine went to sleep, a terminal that sends none).
  if (message_shown_ && next_size_check_ns_ < next) next = next_size_check_ns_;
  return next;
}

void SysopTerminal::poll(uint64_t now_ns) {
  if (headless() || suspended_) return;
  read_keys(now_ns);
  if (resizes != resizes_seen_) {
    resizes_seen_ = resizes;
    check_size(now_ns);
  } else if (now_ns >= next_size_check_ns_) {
    check_size(now_ns);
  }
  if (dirty_ && now_ns >= next_frame_ns_) draw(now_ns);
}

void SysopTerminal::read_keys(uint64_t now_ns) {
  for (int i = 0; i < READS_PER_POLL && in_fd_ >= 0 && !input_ended_; ++i) {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (!(p.revents & POLLIN)) {  // hung up with nothing left to read
      input_ended_ = true;
      break;
    }
    uint8_t buf[256];
    ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // end of the input: no more keys, but the screen stays
      input_ended_ = true;
      break;
    }
    for (ssize_t k = 0; k < n; ++k) decoder_.feed(buf[k], now_ns);
  }
  decoder_.quiet(now_ns);
}

void SysopTerminal::check_size(uint64_t now_ns) {
  next_size_check_ns_ = now_ns + SIZE_CHECK_NS;
  Size now = ask_size();
  if (now == size_) return;
  size_ = now;
  // Terminals reflow or clear on a resize: start again from a blank terminal.
  renderer_.invalidate();
  message_shown_ = false;
  dirty_ = has_frame_;
}

void SysopTerminal::show(const ScreenFrame& frame, uint64_t now_ns) {
  if (headless()) return;
  latest_ = frame;
  has_frame_ = true;
  dirty_ = true;
  if (!suspended_ && now_ns >= next_frame_ns_) draw(now_ns);
}

void SysopTerminal::flush(uint64_t now_ns) {
  if (headless() || suspended_ || !dirty_) return;
  draw(now_ns);
}

void SysopTerminal::redraw() {
  renderer_.invalidate();
  message_shown_ = false;
  dirty_ = has_frame_;
}

void SysopTerminal::draw(uint64_t now_ns) {
  std::string out;
  if (too_small()) {
    if (!message_shown_) {
      // Autowrap on for the message, so a narrow terminal shows all of it.
      out = "\x1b[0m\x1b[2J\x1b[H\x1b[?7h" + too_small_message() + "\x1b[?7l";
      message_shown_ = true;
    }
    renderer_.invalidate();  // drawn in full once there is room
  } else {
    renderer_.draw(latest_, out);
  }
  dirty_ = false;
  next_frame_ns_ = now_ns + FRAME_NS;
  if (!out.empty() && !write_all(out) && !headless()) redraw();  // half a frame went out
}

void SysopTerminal::bell() {
  // Not while a child program has the terminal: the bell is the door's, not the child's.
  if (!headless() && !suspended_) write_all("\a");
}

bool SysopTerminal::write_all(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && out_fd_ >= 0) {
    ssize_t n = write(out_fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_fd_, POLLOUT, 0};
      if (::poll(&p, 1, WRITE_WAIT_MS) <= 0) return false;  // frame lost, the next redraws
    } else {
      // The terminal went away: carry on headless.
      if (restore.fd == tty_fd_) restore.active = 0;
      if (owns_fds_) {
        if (in_fd_ >= 0 && in_fd_ != out_fd_) ::close(in_fd_);
        ::close(out_fd_);
      }
      in_fd_ = out_fd_ = tty_fd_ = -1;
      return false;
    }
  }
  return true;
}

}  // namespace host
