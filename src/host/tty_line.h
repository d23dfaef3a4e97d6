// A real serial port (`tty:PATH`): raw mode for the door's run, the speed and data format
// left as the BBS set them, DCD/CTS/DSR read and DTR/RTS set with the modem-control ioctls.
// The port is opened with CLOCAL so that a missing carrier never blocks or ends the reads:
// the door watches DCD itself. The settings found at open are put back at close.
//
// A line whose modem-control lines cannot be read at all (a pseudo-terminal, as ser2net,
// socat and terminal-server bridges present a port) has carrier while it is open and CTS
// up; the call ends when the line does (EIO, a hang-up). A port whose cable carries no
// DCD can be opened with `ignore_dcd` (",nocd"): carrier while open, the rest as read.
#pragma once
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/fd_line.h"

namespace host {

class TtyLine final : public FdLine {
 public:
  static constexpr uint64_t MODEM_POLL_NS = 10'000'000;
  static constexpr uint64_t IDLE_MODEM_POLL_NS = 490'000'000;

  // nullptr with a message in `error` when the port cannot be opened or set up.
  static std::unique_ptr<TtyLine> open(const std::string& path, std::string& error,
                                       bool ignore_dcd = false);
  ~TtyLine() override;

  bool dcd() const override {
    if (no_modem_lines_ || ignore_dcd_) return connected_;
    return connected_ && modem_ok_ && (modem_bits_ & TIOCM_CAR);
  }
  bool cts() const override {
    return FdLine::cts() && (no_modem_lines_ || (modem_bits_ & TIOCM_CTS));
  }
  bool dsr() const override { return no_modem_lines_ ? connected_ : (modem_bits_ & TIOCM_DSR); }
  bool has_modem_lines() const { return !no_modem_lines_; }
  void set_dtr(bool on) override { set_modem_bit(TIOCM_DTR, on); }
  void set_rts(bool on) override { set_modem_bit(TIOCM_RTS, on); }
  // A port with modem lines keeps its modem to hang up; one without has nothing behind it.
  void hang_up() override {
    if (no_modem_lines_ || !modem_ok_) FdLine::hang_up();
  }
  uint64_t char_time_ns() const override { return char_time_ns_; }
  void service(uint64_t now_ns) override;
  // The modem lines change without the descriptor saying so: a sleeping machine looks at
  // them twice a second (as often as the door's carrier checks come).
  uint64_t next_event_ns(uint64_t now_ns) const override {
    return std::min(FdLine::next_event_ns(now_ns), now_ns + IDLE_MODEM_POLL_NS);
  }

 private:
  TtyLine(int fd, const termios& saved, bool ignore_dcd);
  void read_modem_lines();
  void set_modem_bit(int bit, bool on);

  termios saved_;
  int modem_bits_ = 0;
  bool modem_ok_ = true;
  bool no_modem_lines_ = false;
  bool ignore_dcd_ = false;
  uint64_t char_time_ns_ = 0;
  uint64_t next_modem_poll_ns_ = 0;
};

}  // namespace host
