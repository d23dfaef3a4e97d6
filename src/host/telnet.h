// The telnet protocol on top of another line, for callers who come in by telnet. From the
// caller's bytes it strips the commands (IAC sequences, subnegotiations included), wherever
// they fall and however the reads split them, and turns CR NUL, CR LF and a lone LF into a
// lone CR, as a modem caller's Enter arrives, and Erase Character into BS; in what is sent,
// a data byte 0xFF is doubled.
// At the start it offers to echo and to suppress go-ahead (what BBS telnet clients expect:
// character at a time, the door echoing) and asks for binary in both directions, for the
// code page's 8-bit characters. Other options are refused. Each side of an option is kept
// as RFC 1143's Q method keeps it: no reply is sent to a request that changes nothing, so
// negotiation cannot loop. Replies wait in a queue of their own, bounded: a caller who
// sends requests and never reads what comes back finds the excess dropped (and counted),
// never a door that grows.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/line.h"

namespace host {

namespace telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
// Erase Character: how some clients send Backspace in their line modes.
constexpr uint8_t EC = 247;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;
}  // namespace telnet

class TelnetLine final : public Line {
 public:
  // Whether the door opens the negotiation itself. A door that is the telnet server offers
  // its options at once; behind a BBS that has negotiated the session already, it stays
  // quiet and only answers what arrives.
  enum class Start { Negotiate, Quiet };
  explicit TelnetLine(std::unique_ptr<Line> inner, Start start = Start::Negotiate);

  using Line::read;
  using Line::write;
  size_t read(std::span<uint8_t> into) override;
  size_t write(std::span<const uint8_t> bytes) override;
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

  // Bytes of negotiation replies held back while the inner line takes nothing: enough for
  // any real client's opening negotiation many times over.
  static constexpr size_t MAX_QUEUED_REPLIES = 1024;
  // Received bytes one read() looks at, however many the caller keeps sending.
  static constexpr size_t MAX_READ_SCAN = 16 * 1024;

  Line& inner() { return *inner_; }
  // Whether an option is on for our side (WILL agreed) and for the caller's (DO agreed).
  bool local_option(uint8_t opt) const { return us_[opt] == Side::Yes; }
  bool remote_option(uint8_t opt) const { return him_[opt] == Side::Yes; }
  // Replies waiting for the inner line, and those dropped because too many were waiting.
  size_t queued_replies() const { return replies_.size() - replies_pos_; }
  uint64_t dropped_replies() const { return dropped_replies_; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  // One side of an option (RFC 1143). WANTNO never arises: the door turns nothing off by
  // itself, it only answers the caller.
  enum class Side : uint8_t { No, Yes, WantYes };
  // Decodes one received byte; true with `out` set when it is data for the door.
  bool decode(uint8_t b, uint8_t& out);
  void negotiate(uint8_t verb, uint8_t opt);
  // A request of the caller's for one side: `on` (WILL or DO) or off; the reply verbs.
  void answer(Side& side, bool on, bool agree, uint8_t yes, uint8_t no, uint8_t opt);
  void send_command(uint8_t verb, uint8_t opt);
  bool push_pending();

  std::unique_ptr<Line> inner_;
  State state_ = State::Data;
  bool after_cr_ = false;  // the last data byte was a CR: a NUL or LF after it is dropped
  uint8_t verb_ = 0;
  std::array<Side, 256> us_{}, him_{};
  std::vector<uint8_t> pending_;  // encoded output the inner line has not taken
  size_t pending_pos_ = 0;
  std::vector<uint8_t> replies_;  // negotiation replies the inner line has not taken
  size_t replies_pos_ = 0;
  uint64_t dropped_replies_ = 0;
  std::vector<uint8_t> raw_;
};

}  // namespace host
