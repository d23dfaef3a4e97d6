// A seeded random caller and sysop for whole calls on the simulated clock: keys, typed-ahead
// lines, long lines, control bytes, NUL-prefixed scan codes, XOFF with and without XON,
// Ctrl-K, idle stretches, carrier glitches and drops on the caller's side; F8, F9, F10
// chat, Alt-H, Alt-N, Alt-X and Ctrl-Break on the local keyboard. It watches the door's
// flags at every interrupt point, so it knows what reached the line after the door saw the
// carrier go.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pc/device.h"
#include "support/scenario.h"

namespace soak {

// Record n of the soak's question file asks "QUESTION n" and has the answer ANSWERS[n - 1].
extern const std::vector<std::string> ANSWERS;

struct CallerStyle {
  bool remote = true;          // on the line (else the local keyboard is the caller's)
  bool display_games = false;  // the sysop may switch the local display off (F9)
  bool generic = false;        // the name is asked at the door's prompt
  std::string typed_name;      // what the caller types there
  uint64_t acting_ns = 0;      // the caller stops acting this long after the start
  enum Finish { GO_QUIET, HANG_UP, QUIT } finish = GO_QUIET;  // and then
};

class RandomCaller : public pc::TimedDevice {
 public:
  static constexpr size_t NONE = size_t(-1);

  RandomCaller(test::Scenario& s, const CallerStyle& style, uint64_t seed);
  ~RandomCaller() override;

  void service(uint64_t now_ns) override;
  uint64_t next_event_ns(uint64_t now_ns) const override;

  // What the caller and the sysop did, and what the door did when.
  size_t carrier_mark = NONE;         // bytes received when the door first showed carrier_lost
  size_t carrier_window_mark = NONE;  // and the length of window_text then
  uint64_t ended_ns = 0;              // when the door first showed call_ended (0: never)
  uint64_t longest_quiet_ns = 0;      // the longest stretch without a key from either side
  bool dcd_went_low = false;
  bool cts_went_low = false;
  bool f8 = false;
  bool display_toggled = false;
  // The text the door drew in the window of the local screen (rows 1 to 23), without the
  // CRs of its wraps at column 80 and without line feeds (a scroll of the window swallows
  // some): the door's own text and CRs.
  std::string window_text;
  uint64_t last_input_ns() const { return last_input_ns_; }
  // Called once, when the door first asks for a guess (the caller is in a room): the soak
  // runs a sysop's chore there.
  std::function<void()> at_first_guess;

 private:
  void caller_action(uint64_t now);
  void sysop_action(uint64_t now);
  void send(const std::string& bytes, uint64_t now);
  void local_keys(const std::vector<uint16_t>& keys, uint64_t now);
  void note_input(uint64_t now);
  void watch_screen();
  uint64_t delay();
  std::string random_line(size_t min, size_t max);
  const std::string& stream() const;

  test::Scenario& s_;
  CallerStyle style_;
  std::mt19937_64 rng_;
  uint64_t next_caller_ns_ = 0, next_sysop_ns_ = 0;
  uint64_t dcd_back_ns_ = 0, cts_back_ns_ = 0, xon_ns_ = 0, chat_end_ns_ = 0, display_back_ns_ = 0;
  uint64_t last_input_ns_ = 0;
  bool hung_up_ = false;
  bool finished_ = false;  // the caller's modem dropped the carrier for good
  size_t watched_ = 0;
  int pending_question_ = 0;
  bool name_asked_ = false;
  std::deque<uint16_t> keyboard_;
  std::function<void(uint8_t)> previous_tap_;
  bool wrap_next_ = false;
};

}  // namespace soak
