/*
 * Plays one caller and one sysop against the door by random draws from a single seeded generator.
 * The constructor hooks into the machine as a timed device and as a tap on the screen text. From
 * then on service does the work: it records the door's flags, feeds queued keys, undoes what is
 * due, reads the new output, then lets caller and sysop act when their times come. next_event_ns
 * reports the next such time. All draws share rng_, so adding or reordering one changes the rest
 * of a replayed call.
 */
#include "soak/random_caller.h"

#include <stdexcept>
#include <utility>

#include "door/door_state.h"
#include "pc/keyboard.h"

namespace soak {

const std::vector<std::string> ANSWERS = {"ALPHA",       "BRAVO TWO", "C-3PO",  "1991",
                                          "DELTA FORCE", "ECHO",      "FOX'S",  "G.O.L.F.",
                                          "HOTEL 9",     "INDIA",     "JULIET", "KILO!"};

namespace {

constexpr uint64_t MS = 1000000ull, S = 1000 * MS;
// No call lives this long: the caller's time, the idle time-out and the exit all come sooner.
constexpr uint64_t STUCK_NS = 4 * 3600 * S;

// A key word holds the scan code in the high byte and the character in the low one: ESC_KEY is
// scan 01h with character 1Bh. Function and Alt keys have no character, so their low byte is zero.
constexpr uint16_t F8 = pc::scan::F8 << 8, F9 = pc::scan::F9 << 8, F10 = pc::scan::F10 << 8,
                   ALT_H = 0x2300, ALT_N = 0x3100, ALT_X = 0x2D00, ESC_KEY = 0x011B;
const std::string MENU_TOKENS[] = {"A", "K", "B", "H", "S", "Q", "NS", "Y", "N", "X", "HELP", "7"};

uint16_t key_of(uint8_t c) {
  return uint16_t(pc::scan::for_char(c) << 8 | c);
}

}  // namespace

RandomCaller::RandomCaller(test::Scenario& s, const CallerStyle& style, uint64_t seed)
    : s_(s), style_(style), rng_(seed) {
  next_caller_ns_ = delay();
  next_sysop_ns_ = std::uniform_int_distribution<uint64_t>(1 * S, 40 * S)(rng_);
  s_.machine.add_device(this);
  pc::Video& video = s_.machine.video();
  previous_tap_ = video.text_tap;
  // The tap captures this and passes each byte on to the tap it replaced, so the destructor has to
  // put the old one back before the object goes.
  video.text_tap = [this, &video](uint8_t ch) {
    if (previous_tap_) previous_tap_(ch);
    constexpr int STATUS_ROW = 23, LAST_COL = 79;  // 0-based
    if (video.cursor_row() >= STATUS_ROW) return;
    // A character written in the last column is followed by the wrap's own CR LF.
    const bool wrap = wrap_next_;
    // The 80th character of a row sets the flag; the CR that follows is dropped and clears it, the
    // LF is dropped anyway, and a second CR counts as the door's own. Bytes for the status rows
    // return earlier and leave the flag alone.
    wrap_next_ = ch >= 32 && video.cursor_col() == LAST_COL;
    if (ch == '\n' || (ch == '\r' && wrap)) return;
    window_text += char(ch);
  };
}

RandomCaller::~RandomCaller() {
  s_.machine.video().text_tap = previous_tap_;
  s_.machine.remove_device(this);
}

// Of 100 draws about 70 give up to 600 ms, 20 up to 8 s, 8 between 10 and 70 s, and 2 between 90
// and 330 s.
uint64_t RandomCaller::delay() {
  const int pick = std::uniform_int_distribution<int>(0, 99)(rng_);
  auto between = [&](uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_);
  };
  if (pick < 70) return between(20 * MS, 600 * MS);
  if (pick < 90) return between(600 * MS, 8 * S);
  if (pick < 98) return between(10 * S, 70 * S);
  return between(90 * S, 330 * S);  // past the bells, sometimes past the time-out
}

const std::string& RandomCaller::stream() const {
  return style_.remote ? s_.caller.received() : s_.keyboard.transcript();
}

// The first gap counts from time 0. The stretch after the last key is not in longest_quiet_ns;
// whoever needs it must add it from last_input_ns().
void RandomCaller::note_input(uint64_t now) {
  if (now - last_input_ns_ > longest_quiet_ns) longest_quiet_ns = now - last_input_ns_;
  last_input_ns_ = now;
}

void RandomCaller::send(const std::string& bytes, uint64_t now) {
  if (bytes.empty() || hung_up_) return;
  note_input(now);
  if (style_.remote) {
    s_.caller.push(bytes);
  } else {
    // Queued here and not pushed straight to the machine: service hands over words while the
    // keyboard accepts them, so a long line waits its turn instead of losing its end.
    for (char c : bytes) keyboard_.push_back(key_of(uint8_t(c)));
  }
}

// Does not look at hung_up_, so the sysop's keys still work after the caller has gone.
void RandomCaller::local_keys(const std::vector<uint16_t>& keys, uint64_t now) {
  note_input(now);
  for (uint16_t k : keys) keyboard_.push_back(k);
}

std::string RandomCaller::random_line(size_t min, size_t max) {
  const size_t n = std::uniform_int_distribution<size_t>(min, max)(rng_);
  std::string line;
  for (size_t i = 0; i < n; ++i) line += char(std::uniform_int_distribution<int>(32, 126)(rng_));
  return line;
}

void RandomCaller::watch_screen() {
  const std::string& text = stream();
  if (text.size() == watched_) return;
  // Look back a little: a text may have arrived in pieces.
  const size_t from = watched_ > 40 ? watched_ - 40 : 0;
  // Because of the look back, a prompt near the old end is found again when more text arrives. The
  // name and the first-guess hook are guarded against that; the other replies may be sent twice.
  watched_ = text.size();
  const uint64_t now = s_.clock.now_ns();
  std::bernoulli_distribution often(0.85);
  // The last valid number wins. If "QUESTION 1" arrives before its "2", pending_question_ is 1
  // until the next pass reads 12. The range check keeps the later index into ANSWERS valid.
  for (size_t at = text.find("QUESTION ", from); at != std::string::npos;
       at = text.find("QUESTION ", at + 1)) {
    int n = 0;
    for (size_t i = at + 9; i < text.size() && i < at + 12 && isdigit(uint8_t(text[i])); ++i)
      n = n * 10 + (text[i] - '0');
    if (n >= 1 && n <= int(ANSWERS.size())) pending_question_ = n;
  }
  if (style_.generic && !name_asked_ && text.find("(MAX 25) -> ", from) != std::string::npos) {
    name_asked_ = true;
    send(style_.typed_name + "\r", now);
  }
  // The member is emptied before the hook runs, so it gets one call even if it returns without
  // doing its chore.
  if (at_first_guess && text.find("Enter your guess", from) != std::string::npos)
    std::exchange(at_first_guess, nullptr)();
  if (text.find("(C)=continue", from) != std::string::npos && often(rng_)) send("C\r", now);
  // Ctrl-K while a file is being shown (the help, the bulletin, a room's text).
  for (const char* display : {"KORVA - THE ZENTHORIA", "TOP RANKED CADETS", "ACADEMY"})
    if (text.find(display, from) != std::string::npos && std::bernoulli_distribution(0.3)(rng_))
      send("\x0b", now);
  if (text.find("How many do you want to guess ( )", from) != std::string::npos && often(rng_))
    send(std::to_string(std::uniform_int_distribution<int>(0, 6)(rng_)) + "\r", now);
}

// The thresholds are running totals of percent. Picks 70 to 74 need a line, so for a local caller
// they fall through to the last branch, which then gets 30 in 100 instead of 25.
void RandomCaller::caller_action(uint64_t now) {
  const int pick = std::uniform_int_distribution<int>(0, 99)(rng_);
  auto one_of = [&](const std::string& chars) {
    return chars[std::uniform_int_distribution<size_t>(0, chars.size() - 1)(rng_)];
  };
  if (pick < 22) {
    send(std::string(1, one_of("AKBHSQakbhsqYNyn0123456789 ;C")), now);
  } else if (pick < 34) {
    send("\r", now);
  } else if (pick < 44) {
    // A line typed ahead: several commands and words at once.
    std::string line;
    const int words = std::uniform_int_distribution<int>(1, 5)(rng_);
    for (int w = 0; w < words; ++w) {
      if (w) line += one_of(" ;");
      if (std::bernoulli_distribution(0.3)(rng_))
        line += ANSWERS[std::uniform_int_distribution<size_t>(0, ANSWERS.size() - 1)(rng_)];
      else
        line +=
            MENU_TOKENS[std::uniform_int_distribution<size_t>(0, std::size(MENU_TOKENS) - 1)(rng_)];
    }
    send(line + "\r", now);
  } else if (pick < 58) {
    if (pending_question_ && std::bernoulli_distribution(0.7)(rng_))
      send(ANSWERS[size_t(pending_question_ - 1)] + "\r", now);
    else
      send(random_line(0, 12) + "\r", now);
    // Cleared whichever answer went out, so the next one is random until watch_screen sees a
    // question number again.
    pending_question_ = 0;
  } else if (pick < 62) {
    static const std::string controls =
        std::string("\x01\x02\x03\x07\x08\x09\x0a\x0c\x0d\x0e\x1a\x1b\x7f\x80\xcd\xff", 16);
    send(std::string(1, one_of(controls)), now);
  } else if (pick < 64) {
    send(random_line(120, 400) + (std::bernoulli_distribution(0.7)(rng_) ? "\r" : ""), now);
  } else if (pick < 67) {
    if (style_.remote) {
      // A terminal's extended key: NUL, then the scan code (or the 0Eh that says one follows).
      static const std::string scans = std::string("\x48\x50\x4b\x4d\x3b\x44\x0e\x00\x0d", 9);
      // The list is built with its length because it contains a zero byte, which would end a plain
      // C string.
      send(std::string(1, '\0') + one_of(scans), now);
    } else {
      // Keys no sysop key takes: F1, F2, F6 and the cursor block.
      static const uint8_t free_keys[] = {0x3B, 0x3C, 0x40, 0x47, 0x48, 0x49, 0x4B,
                                          0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};
      local_keys(
          {uint16_t(
              free_keys[std::uniform_int_distribution<size_t>(0, std::size(free_keys) - 1)(rng_)]
              << 8)},
          now);
    }
  } else if (pick < 70) {
    send("\x0b", now);  // Ctrl-K: stop the display
  } else if (pick < 72 && style_.remote) {
    send("\x13", now);  // XOFF, with XON later or never
    if (std::bernoulli_distribution(0.6)(rng_)) xon_ns_ = now + delay();
  } else if (pick < 73 && style_.remote) {
    // A glitch on the line: DCD low for a moment.
    dcd_went_low = true;
    s_.caller.set_dcd(false);
    dcd_back_ns_ = now + std::uniform_int_distribution<uint64_t>(50 * MS, 3 * S)(rng_);
  } else if (pick < 74 && style_.remote) {
    dcd_went_low = true;
    s_.caller.set_dcd(false);
    hung_up_ = true;
    // Cancels the return of an earlier glitch, which would otherwise raise DCD again after this
    // hang-up.
    dcd_back_ns_ = 0;
  } else if (pick < 75 && style_.remote) {
    cts_went_low = true;
    s_.caller.set_cts(false);
    cts_back_ns_ = now + delay();
  } else {
    send(std::string(1, one_of("AKBHQ")) + "\r", now);
  }
}

void RandomCaller::sysop_action(uint64_t now) {
  const int pick = std::uniform_int_distribution<int>(0, 99)(rng_);
  if (pick < 35) {
    local_keys({ALT_H}, now);
  } else if (pick < 50) {
    local_keys({ALT_N}, now);
  } else if (pick < 65) {
    local_keys({ALT_X}, now);
  } else if (pick < 80) {
    // One chat at a time: chat_end_ns_ stays set until service types the Esc that closes it.
    if (chat_end_ns_) return;
    local_keys({F10, key_of('h'), key_of('i'), key_of('\r')}, now);
    chat_end_ns_ = now + std::uniform_int_distribution<uint64_t>(200 * MS, 20 * S)(rng_);
  } else if (pick < 92) {
    // F9 is a toggle, so a second press before the pending one would leave the display off after
    // the pair.
    if (!style_.display_games || display_back_ns_) return;
    display_toggled = true;
    local_keys({F9}, now);
    display_back_ns_ = now + std::uniform_int_distribution<uint64_t>(100 * MS, 30 * S)(rng_);
  } else if (pick < 94) {
    f8 = true;
    local_keys({F8}, now);
  } else {
    // A break bypasses local_keys, so it is noted as input here.
    note_input(now);
    s_.machine.request_break();
  }
}

void RandomCaller::service(uint64_t now) {
  if (door.carrier_lost && carrier_mark == NONE) {
    carrier_mark = s_.caller.received().size();
    carrier_window_mark = window_text.size();
  }
  // Zero means not ended, so an end at time 0 is stored as 1.
  if (door.call_ended && !ended_ns) ended_ns = now ? now : 1;
  if (now > STUCK_NS) throw std::runtime_error("the call never ended");
  while (!keyboard_.empty() && s_.machine.keyboard().push(keyboard_.front())) keyboard_.pop_front();

  // For these five times zero means nothing is pending. They are handled ahead of the acting_ns
  // check, so a chat or a dark display is still ended after both sides stop acting.
  if (dcd_back_ns_ && now >= dcd_back_ns_) {
    dcd_back_ns_ = 0;
    s_.caller.set_dcd(true);
  }
  if (cts_back_ns_ && now >= cts_back_ns_) {
    cts_back_ns_ = 0;
    s_.caller.set_cts(true);
  }
  if (xon_ns_ && now >= xon_ns_) {
    xon_ns_ = 0;
    send("\x11", now);
  }
  if (chat_end_ns_ && now >= chat_end_ns_) {
    chat_end_ns_ = 0;
    local_keys({ESC_KEY}, now);
  }
  if (display_back_ns_ && now >= display_back_ns_) {
    display_back_ns_ = 0;
    local_keys({F9}, now);
  }
  // Also runs after acting_ns: known prompts still get replies unless the caller has hung up.
  watch_screen();
  if (now >= style_.acting_ns) {
    if (finished_) return;
    // Makes the finish happen once. HANG_UP without a line amounts to going quiet, and QUIT starts
    // with XON to release an XOFF still in force.
    finished_ = true;
    if (style_.finish == CallerStyle::HANG_UP && style_.remote) {
      dcd_went_low = true;
      s_.caller.set_dcd(false);
      hung_up_ = true;
    } else if (style_.finish == CallerStyle::QUIT) {
      // Enter through whatever prompt is up, then Q at the menu.
      send("\x11\rQ\r\rQ\r", now);
    }
    return;
  }
  if (now >= next_caller_ns_) {
    if (!hung_up_) caller_action(now);
    // Moved on even after a hang-up, or next_event_ns would keep returning a time already past.
    next_caller_ns_ = now + delay();
  }
  if (now >= next_sysop_ns_) {
    sysop_action(now);
    next_sysop_ns_ = now + std::uniform_int_distribution<uint64_t>(1 * S, 40 * S)(rng_);
  }
}

uint64_t RandomCaller::next_event_ns(uint64_t now) const {
  uint64_t next = NEVER;
  for (uint64_t t : {dcd_back_ns_, cts_back_ns_, xon_ns_, chat_end_ns_, display_back_ns_})
    if (t) next = std::min(next, t);
  // The caller's and sysop's times count even when they lie beyond acting_ns, which brings the
  // pass that does the finish: with acting_ns at 10 s and the next actions at 12 and 15 s, it
  // comes by 12 s.
  if (now < style_.acting_ns) next = std::min({next, next_caller_ns_, next_sysop_ns_});
  return next;
}

}  // namespace soak
