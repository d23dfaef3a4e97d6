// A caller's line for tests, on simulated time. The test plays the caller: it pushes the
// bytes the caller types, reads what the caller received, and drops or raises DCD, CTS and
// DSR. A script of steps answers the door: "when the output shows `Your Choice`, send K".
// Steps run in order; a step waits for its text to appear in what was received since the
// previous step fired, then (after an optional delay) delivers its bytes or runs its action.
//
// Time comes only from service(now_ns), which the UART calls at interrupt points with the
// machine's clock, so the line works on a SimClock. next_event_ns() tells an idle machine
// when a delayed step falls due. With a character time set, the UART paces both directions
// at that rate (a simulated 38400 bit/s line, for instance).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "host/line.h"

namespace host {

class ScriptedLine : public Line {
 public:
  ScriptedLine() = default;

  // --- the caller's side -------------------------------------------------------------
  // Bytes the caller types, readable at once (after what is already queued).
  void push(std::string_view bytes);
  // Everything the caller has received since the start, and since the last take.
  const std::string& received() const { return received_; }
  std::string take_received();
  // Bytes pushed that the UART has not taken yet.
  size_t pending_input() const { return input_.size(); }

  void set_dcd(bool on) { dcd_ = on; }
  void set_cts(bool on) { cts_ = on; }
  void set_dsr(bool on) { dsr_ = on; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  // Times DTR went from on to off (a hang-up by the door).
  int dtr_drops() const { return dtr_drops_; }
  // The host line ends for good, as a socket or a pipe does at end of file: DCD drops and
  // the line is gone. What the door still sends is kept in received() all the same.
  void close() {
    gone_ = true;
    dcd_ = false;
  }
  // Without a modem (a socket, a pipe) a hang-up signal closes the line; with one (the
  // default, a serial port) the line stays open for the door to hang the modem up.
  void set_modem(bool on) { modem_ = on; }

  // When false, write() takes nothing (a host that cannot take more bytes now).
  void set_accepting(bool on) { accepting_ = on; }
  // Pace of the simulated wire; 0 (the default) has no pace of its own.
  void set_char_time_ns(uint64_t ns) { char_time_ns_ = ns; }
  // 10 bits a character, as on an 8N1 line.
  void set_bits_per_second(uint32_t bps) { char_time_ns_ = bps ? 10'000'000'000ull / bps : 0; }

  // --- the script ----------------------------------------------------------------------
  // Sends `bytes` once `text` has been received (an empty text matches at once), `delay_ms`
  // after the match.
  ScriptedLine& when(std::string text, std::string bytes, uint32_t delay_ms = 0);
  // Runs `action` (dropping DCD, say) once `text` has been received, `delay_ms` after it.
  ScriptedLine& when_do(std::string text, std::function<void()> action, uint32_t delay_ms = 0);
  // Sends `bytes` `delay_ms` after the previous step fired.
  ScriptedLine& after_ms(uint32_t delay_ms, std::string bytes) {
    return when("", std::move(bytes), delay_ms);
  }
  bool script_finished() const { return steps_.empty(); }
  size_t steps_left() const { return steps_.size(); }

  // --- Line --------------------------------------------------------------------------
  using Line::read;
  using Line::write;
  size_t read(std::span<uint8_t> into) override;
  size_t write(std::span<const uint8_t> bytes) override;
  bool dcd() const override { return dcd_; }
  bool cts() const override { return cts_; }
  bool dsr() const override { return dsr_; }
  void set_dtr(bool on) override;
  void set_rts(bool on) override { rts_ = on; }
  bool gone() const override { return gone_; }
  void hang_up() override {
    if (!modem_) close();
  }
  uint64_t char_time_ns() const override { return char_time_ns_; }
  void service(uint64_t now_ns) override;
  uint64_t next_event_ns(uint64_t now_ns) const override;

 private:
  struct Step {
    std::string expect;
    std::string bytes;
    std::function<void()> action;
    uint64_t delay_ns = 0;
    bool matched = false;
    uint64_t due_ns = 0;
  };
  void run_steps();

  std::deque<uint8_t> input_;
  std::string received_;
  size_t taken_ = 0;
  size_t seen_from_ = 0;
  std::deque<Step> steps_;
  uint64_t now_ns_ = 0;
  uint64_t char_time_ns_ = 0;
  bool dcd_ = true, cts_ = true, dsr_ = true;
  bool dtr_ = false, rts_ = false;
  int dtr_drops_ = 0;
  bool accepting_ = true;
  bool gone_ = false, modem_ = true;
  bool running_ = false;
};

}  // namespace host
