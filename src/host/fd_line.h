// The caller on host descriptors: standard input and output (`stdio`, as Linux BBSes run
// native doors) or an inherited socket (`fd:N`). There is no modem, so the connection is
// the carrier: end of file, a hang-up or a failed write drops DCD for good. CTS is "the
// host can take more bytes": it falls when the output buffer passes its high-water mark and
// rises when it has drained below the low one. Dropping DTR closes the connection.
#pragma once
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/line.h"

namespace host {

class FdLine : public Line {
 public:
  static constexpr size_t BUFFER_SIZE = 64 * 1024;
  static constexpr size_t HIGH_WATER = 48 * 1024, LOW_WATER = 16 * 1024;
  static constexpr int CLOSE_FLUSH_MS = 2000;

  // The descriptors stay open; their file status flags are put back at destruction.
  FdLine(int in_fd, int out_fd);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  using Line::read;
  using Line::write;
  size_t read(std::span<uint8_t> into) override;
  size_t write(std::span<const uint8_t> bytes) override;
  bool dcd() const override { return connected_; }
  bool cts() const override { return !connected_ || !throttled_; }
  bool dsr() const override { return connected_; }
  void set_dtr(bool on) override;
  void set_rts(bool) override {}
  bool gone() const override { return !connected_; }
  void hang_up() override { lose_connection(); }
  int wait_fd() const override { return connected_ ? in_fd_ : -1; }
  void flush() override;
  uint64_t next_event_ns(uint64_t now_ns) const override;

  // Writes what is still buffered, waiting at most `timeout_ms` for the host to take it.
  void flush_for(int timeout_ms);
  size_t buffered() const { return out_.size() - out_pos_; }

 protected:
  void lose_connection();
  // Before the line closes: what is still buffered gets CLOSE_FLUSH_MS to go out, once for
  // the whole close (a subclass that puts settings back afterwards calls it first).
  void flush_before_close();
  // Puts a terminal's settings back once what was sent has left it, as TCSADRAIN does, but
  // never later than the close's time allows: a stalled port must not hold the door.
  void restore_terminal(int fd, const termios& settings) const;
  // The descriptors are closed by a subclass: nothing is to be put back on them.
  void forget_descriptors() {
    lose_connection();
    in_flags_ = out_flags_ = -1;
  }
  int in_fd_, out_fd_;
  bool connected_ = true;

 private:
  bool in_socket_ = false, out_socket_ = false;
  int in_flags_ = -1, out_flags_ = -1;
  std::vector<uint8_t> out_;
  size_t out_pos_ = 0;
  bool throttled_ = false;
  bool closed_by_dtr_ = false;
  bool close_flushed_ = false;
  std::chrono::steady_clock::time_point close_deadline_{};
  bool dtr_ = true;
};

// A descriptor handed over as the caller's line must still have a caller on it: false, and
// why in `why`, for a socket that listens, one of datagrams or one never connected, and for
// any line already hung up with nothing left to read (a closed connection or pipe, a
// terminal hung up, a file at its end, /dev/null). Keys typed ahead stay unread. A live line
// with nothing typed yet carries a call.
bool carries_a_call(int fd, std::string& why);

// A connection the door makes itself (`tcp:HOST:PORT`) and closes at the end.
class SocketLine final : public FdLine {
 public:
  static constexpr int CONNECT_TIMEOUT_MS = 10000;
  // nullptr, and why in `error`, when no address of `host` takes the connection in time.
  static std::unique_ptr<SocketLine> connect(const std::string& host, const std::string& port,
                                             std::string& error);
  ~SocketLine() override;

 private:
  explicit SocketLine(int fd) : FdLine(fd, fd), fd_(fd) {}
  int fd_;
};

}  // namespace host
