#include "host/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// Bits per second of a termios speed code; 0 when unknown.
uint32_t speed_bps(speed_t s) {
  struct Entry {
    speed_t code;
    uint32_t bps;
  };
  static constexpr Entry table[] = {
      {B300, 300},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Entry& e : table)
    if (e.code == s) return e.bps;
  return 0;
}

}  // namespace

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, std::string& error,
                                       bool ignore_dcd) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    error = path + " is not a serial port: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  termios raw = saved;
  // cfmakeraw keeps the speed; the door does its own XON/XOFF, and keeps DTR up at close.
  cfmakeraw(&raw);
  raw.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~tcflag_t(HUPCL);
  // VMIN 1: the descriptor is non-blocking, so an empty read is EAGAIN; with VMIN 0 it would
  // return 0, which reads as the line closing.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = "cannot set up " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TtyLine>(new TtyLine(fd, saved, ignore_dcd));
}

TtyLine::TtyLine(int fd, const termios& saved, bool ignore_dcd)
    : FdLine(fd, fd), saved_(saved), ignore_dcd_(ignore_dcd) {
  uint32_t bps = speed_bps(cfgetospeed(&saved_));
  char_time_ns_ = bps ? 10'000'000'000ull / bps : 0;
  // A port that cannot report its modem lines at open never will (ENOTTY, EINVAL).
  int bits = 0;
  no_modem_lines_ = ioctl(in_fd_, TIOCMGET, &bits) != 0;
  read_modem_lines();
}

TtyLine::~TtyLine() {
  flush_before_close();
  restore_terminal(in_fd_, saved_);
  ::close(in_fd_);
  forget_descriptors();
}

void TtyLine::read_modem_lines() {
  if (no_modem_lines_) return;
  int bits = 0;
  if (ioctl(in_fd_, TIOCMGET, &bits) == 0) {
    modem_bits_ = bits;
    modem_ok_ = true;
  } else {
    modem_ok_ = false;  // the port is gone: no carrier
    modem_bits_ = 0;
  }
}

void TtyLine::service(uint64_t now_ns) {
  if (now_ns < next_modem_poll_ns_) return;
  next_modem_poll_ns_ = now_ns + MODEM_POLL_NS;
  read_modem_lines();
}

void TtyLine::set_modem_bit(int bit, bool on) {
  if (no_modem_lines_) return;
  ioctl(in_fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
  read_modem_lines();
}

}  // namespace host
