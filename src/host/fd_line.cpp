#include "host/fd_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace host {

namespace {

bool is_socket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Sockets get MSG_DONTWAIT per call; anything else is switched to non-blocking here, and
// the old flags are returned so the descriptor can be handed back as it was found.
int make_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

FdLine::FdLine(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  out_.reserve(BUFFER_SIZE);
  in_socket_ = is_socket(in_fd_);
  out_socket_ = is_socket(out_fd_);
  if (!in_socket_) in_flags_ = make_nonblocking(in_fd_);
  if (!out_socket_) out_flags_ = out_fd_ == in_fd_ ? in_flags_ : make_nonblocking(out_fd_);
}

FdLine::~FdLine() {
  flush_before_close();
  if (in_flags_ >= 0) fcntl(in_fd_, F_SETFL, in_flags_);
  if (out_flags_ >= 0 && out_fd_ != in_fd_) fcntl(out_fd_, F_SETFL, out_flags_);
}

void FdLine::lose_connection() {
  connected_ = false;
  out_.clear();
  out_pos_ = 0;
  throttled_ = false;
}

size_t FdLine::read(std::span<uint8_t> into) {
  if (!connected_ || into.empty()) return 0;
  ssize_t n = in_socket_ ? recv(in_fd_, into.data(), into.size(), MSG_DONTWAIT)
                         : ::read(in_fd_, into.data(), into.size());
  if (n > 0) return size_t(n);
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) lose_connection();
  return 0;
}

size_t FdLine::write(std::span<const uint8_t> bytes) {
  const size_t len = bytes.size();
  // Bytes for a caller who is gone go nowhere, as they would on a modem without carrier.
  if (!connected_) return len;
  if (out_pos_ > 0 && out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  if (out_.size() + len > BUFFER_SIZE) flush();
  if (!connected_) return len;
  if (out_pos_ > 0 && out_.size() + len > BUFFER_SIZE) {
    out_.erase(out_.begin(), out_.begin() + long(out_pos_));
    out_pos_ = 0;
  }
  size_t take = std::min(len, BUFFER_SIZE - out_.size());
  out_.insert(out_.end(), bytes.begin(), bytes.begin() + long(take));
  if (buffered() >= HIGH_WATER) throttled_ = true;
  return take;
}

void FdLine::flush() {
  while (connected_ && out_pos_ < out_.size()) {
    const uint8_t* p = out_.data() + out_pos_;
    size_t len = out_.size() - out_pos_;
    ssize_t n =
        out_socket_ ? send(out_fd_, p, len, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out_fd_, p, len);
    if (n > 0) {
      out_pos_ += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    lose_connection();  // EPIPE, a reset, or a descriptor that takes nothing
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  if (throttled_ && buffered() <= LOW_WATER) throttled_ = false;
}

void FdLine::flush_for(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    flush();
    if (!connected_ || buffered() == 0) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{out_fd_, POLLOUT, 0};
    if (poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return;
  }
}

void FdLine::flush_before_close() {
  if (close_flushed_) return;
  close_flushed_ = true;
  close_deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(CLOSE_FLUSH_MS);
  if (connected_) flush_for(CLOSE_FLUSH_MS);
}

void FdLine::restore_terminal(int fd, const termios& settings) const {
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < close_deadline_)
    usleep(5000);
  tcsetattr(fd, TCSANOW, &settings);
}

void FdLine::set_dtr(bool on) {
  if (dtr_ && !on && connected_ && !closed_by_dtr_) {
    // Hanging up: what was sent goes out first, then the connection is closed.
    flush_for(CLOSE_FLUSH_MS);
    closed_by_dtr_ = true;
    if (out_socket_) shutdown(out_fd_, SHUT_RDWR);
    if (in_socket_ && in_fd_ != out_fd_) shutdown(in_fd_, SHUT_RDWR);
    if (!out_socket_) {
      // A pipe or terminal: its reader sees end of file once our end is gone.
      int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_fd >= 0) {
        dup2(null_fd, out_fd_);
        close(null_fd);
      }
    }
    lose_connection();
  }
  dtr_ = on;
}

uint64_t FdLine::next_event_ns(uint64_t now_ns) const {
  // Output the host would not take yet: try again shortly (the machine waits only for
  // input, not for room to write).
  return connected_ && buffered() > 0 ? now_ns + 2'000'000 : UINT64_MAX;
}

namespace {

// Why nothing can come from `fd` any more, with nothing left to read on it (keys typed
// ahead are still a call); empty while it may still bring a caller's bytes. Nothing is read.
std::string already_ended(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && at >= st.st_size ? "a file read to its end, no caller behind it" : "";
  }
  // /dev/null is always readable, and always at its end (a terminal hung up may no longer
  // answer as a terminal: what marks /dev/null is its device number).
  struct stat null {};
  if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
      null.st_rdev == st.st_rdev)
    return "/dev/null, no caller behind it";
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return "";  // a live line with nothing typed yet
  const std::string gone = "the other end has hung up already";
  if (p.revents & (POLLERR | POLLNVAL)) return gone;
  if (S_ISSOCK(st.st_mode)) {
    // A socket stays readable after its peer's end of file: a look that takes nothing.
    if (!(p.revents & (POLLHUP | POLLRDHUP))) return "";
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ? gone
                                                                                          : "";
  }
  // A pipe or a terminal: hung up, and no byte waits.
  return (p.revents & POLLHUP) && !(p.revents & POLLIN) ? gone : "";
}

}  // namespace

bool carries_a_call(int fd, std::string& why) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = "not open";
    return false;
  }
  if (S_ISSOCK(st.st_mode)) {
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
      why = type == SOCK_DGRAM ? "a datagram socket, not a connection" : "not a stream socket";
      return false;
    }
    len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
      why = "a listening socket, not a connection";
      return false;
    }
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      why = "a socket connected to nobody";
      return false;
    }
  }
  why = already_ended(fd, st);
  return why.empty();
}

namespace {

// One address, connected within what is left of `deadline`; -1 with errno set otherwise.
int connect_by(const addrinfo& a, std::chrono::steady_clock::time_point deadline) {
  int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0 && errno != EINPROGRESS) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    int n = left.count() > 0 ? poll(&p, 1, int(left.count())) : 0;
    if (n < 0 && errno == EINTR) continue;
    int e = n == 0 ? ETIMEDOUT : 0;
    socklen_t len = sizeof e;
    if (n > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
    if (n < 0) e = errno;
    if (e == 0) break;
    close(fd);
    errno = e;
    return -1;
  }
  int on = 1;  // a caller's keys go out as typed
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

std::unique_ptr<SocketLine> SocketLine::connect(const std::string& host, const std::string& port,
                                                std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = host + " port " + port;
  if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    error = "cannot find " + where + ": " + gai_strerror(e);
    return nullptr;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
  int fd = -1, last_error = 0;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = connect_by(*a, deadline);
    if (fd < 0) last_error = errno;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot connect to " + where + ": " + std::strerror(last_error);
    return nullptr;
  }
  return std::unique_ptr<SocketLine>(new SocketLine(fd));
}

SocketLine::~SocketLine() {
  flush_before_close();
  forget_descriptors();
  close(fd_);
}

}  // namespace host
