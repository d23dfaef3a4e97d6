// The telnet protocol on top of another line, for callers who come in by telnet. From the
// caller's bytes it strips the commands (IAC sequences, subnegotiations included), wherever
// they fall and however the reads split them, and turns CR NUL, CR LF and a lone LF into a
// lone CR, as a modem caller's Enter arrives; in what is sent, a data byte 0xFF is doubled.
// At the start it offers to echo and to suppress go-ahead (what BBS telnet clients expect:
// character at a time, the door echoing) and asks for binary in both directions, for the
// code page's 8-bit characters. Other options are refused; no reply is sent that would not
// change an option's state, so negotiation cannot loop.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/line.h"

namespace host {

namespace telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;
}  // namespace telnet

class TelnetLine final : public Line {
 public:
  explicit TelnetLine(std::unique_ptr<Line> inner);

  size_t read(uint8_t* buf, size_t max) override;
  size_t write(const uint8_t* buf, size_t len) override;
  bool dcd() const override { return inner_->dcd(); }
  bool cts() const override { return inner_->cts(); }
  bool dsr() const override { return inner_->dsr(); }
  void set_dtr(bool on) override;
  void set_rts(bool on) override { inner_->set_rts(on); }
  bool gone() const override { return inner_->gone(); }
  void hang_up() override { inner_->hang_up(); }
  uint64_t char_time_ns() const override { return inner_->char_time_ns(); }
  int wait_fd() const override { return inner_->wait_fd(); }
  void flush() override;
  void service(uint64_t now_ns) override;
  uint64_t next_event_ns(uint64_t now_ns) const override;

  Line& inner() { return *inner_; }
  // Whether an option is on for our side (WILL agreed) and for the caller's (DO agreed).
  bool local_option(uint8_t opt) const { return us_[opt]; }
  bool remote_option(uint8_t opt) const { return him_[opt]; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  // Decodes one received byte; true with `out` set when it is data for the door.
  bool decode(uint8_t b, uint8_t& out);
  void negotiate(uint8_t verb, uint8_t opt);
  void send_command(uint8_t verb, uint8_t opt);
  bool push_pending();

  std::unique_ptr<Line> inner_;
  State state_ = State::Data;
  bool after_cr_ = false;  // the last data byte was a CR: a NUL or LF after it is dropped
  uint8_t verb_ = 0;
  std::array<bool, 256> us_{}, him_{}, us_asked_{}, him_asked_{};
  std::vector<uint8_t> pending_;  // encoded output (and replies) the inner line has not taken
  size_t pending_pos_ = 0;
  std::vector<uint8_t> raw_;
};

}  // namespace host
