// A long run of whole calls on the simulated clock, each played by a seeded random caller and
// sysop, on door directories that many calls share (several nodes, each with its own drop
// file of any kind, sharing the players' records). After every call the soak checks what a
// BBS and its callers rely on: the door ended once and with the exit code of how the call
// ended, the line got nothing after the carrier went but the hang-up, PCBOARD.SYS came back
// whole, and the shared files are sound and hold exactly what the calls earned. Now and then
// the sysop runs a chore (repair, season-reset with or without the records, remove-player)
// while a caller is in a room, or between calls; the totals expected follow what it did.
//
// SOAK_CALLS=N runs about N calls (whole sessions); SOAK_SEED=S replays session S alone (a
// failure names its session and call), SOAK_CALL=C stops it after call C, SOAK_DUMP=DIR
// writes what the failing call left; SOAK_FIRST_SEED picks the first session of a run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "game/file_layouts.h"
#include "game/game_fixture.h"
#include "game/game_state.h"
#include "soak/random_caller.h"
#include "support/pcboard_sys.h"
#include "support/player_records.h"
#include "support/scenario.h"
#include "support/temp_dir.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"
#include "sysop/door_text.h"

namespace {

constexpr char XON_BYTE = '\x11', XOFF_BYTE = '\x13';

namespace fs = std::filesystem;
constexpr uint64_t S = 1000000000ull;

constexpr int CALLS_PER_SESSION = 24;
constexpr int NAMES_PER_SESSION = 14;
constexpr int CALLS_PER_DAY = 6;
constexpr uint64_t EXIT_WITHIN_NS = 12 * S;

enum Kind {
  PCBOARD,
  PCBOARD_OLD,
  CALLINFO,
  DORINFO,
  GENERIC,
  DOOR_SYS,
  DOOR_SYS_SHORT,
  DOOR32,
  KINDS
};
const char* const KIND_NAMES[KINDS] = {"pcboard", "pcboard-old", "callinfo",    "dorinfo",
                                       "generic", "door.sys",    "door.sys-31", "door32.sys"};
enum Ending { QUIT, DECLINED, CARRIER, TIMEOUT, TIME_UP, SYSOP, OTHER, ENDINGS };
const char* const ENDING_NAMES[ENDINGS] = {"quit",    "declined", "carrier", "timeout",
                                           "time-up", "sysop-F8", "other"};

const char* const EXIT_TEXTS[] = {nullptr, "\r\n\aCARRIER LOST!!",
                                  "\r\n\aAutomatic disconnect, Keyboard Timeout!",
                                  "\r\n\aSysop has requested your return to the board...",
                                  "\r\n\a Returning to system, time Expired!"};
const std::string PROMPT = "Your Choice ?? >>  ";
const std::string UPDATING = "Please wait while I update the High Score Bulletin";

enum Chore { REPAIR, SEASON_RESET, SEASON_CLEAR, REMOVE_PLAYER, CHORES, NO_CHORE = CHORES };
const char* const CHORE_NAMES[CHORES] = {"repair", "season-reset", "season-reset --clear-records",
                                         "remove-player"};

struct Figures {
  long calls = 0, sessions = 0, tests = 0, failures = 0, exit0 = 0, exit1 = 0, phase_unchecked = 0,
       nameless = 0;
  long chores[CHORES] = {}, chores_in_a_room = 0;
  long kinds[KINDS] = {}, endings[ENDINGS] = {};
  uint64_t longest_exit_ns = 0;
};

struct Plan {
  Kind kind = DOOR_SYS;
  bool remote = true, ansi = true, event = false, crcrlf = false;
  int node = 1, minutes = 60, credit = 0, page_length = 23;
  std::string name;  // as the drop file or the caller gives it
  host::WallTime start;
  std::string path;  // the drop file, relative to the door directory
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

std::string two(int n) {
  return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10);
}
std::string hhmm(const host::WallTime& t) {
  return two(t.hour) + ":" + two(t.minute);
}

void put(std::string& image, size_t at, const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  image.replace(at, width, field);
}
using test::mbf;
using test::put16;

std::string pcboard_sys(const Plan& p, bool old_layout) {
  std::string image(144, ' ');
  image.replace(0, 8, "-1 0 0 0");
  if (old_layout) {
    put(image, 10, p.remote ? "3840" : "Loca", 4);
    put(image, 14, p.name, 25);
    put(image, 41, p.name.substr(0, p.name.find(' ')), 15);
    image.replace(56, 2, p.ansi ? "-1" : " 0");
    put16(image, 70, 2);
    image.replace(76, 4, mbf(uint32_t(p.minutes) * 60));
    put(image, 84, hhmm(p.start), 5);
    image[114] = ' ';
    put16(image, 119, p.credit);
    image[125] = '1';
  } else {
    image.replace(9, 2, "-1");
    image[11] = p.ansi ? 'Y' : 'N';
    put(image, 13, "38400", 5);
    put(image, 18, p.remote ? "38400" : "Local", 5);
    put16(image, 23, 2);
    put(image, 25, p.name.substr(0, p.name.find(' ')), 15);
    put16(image, 54, -5);
    put(image, 56, hhmm(p.start), 5);
    put16(image, 78, p.credit);
    put(image, 84, p.name, 25);
    put16(image, 109, p.minutes);
    image[111] = char(p.node);
    host::WallTime event = p.start;
    event.minute = (event.minute + 3 + p.minutes / 3) % 60;
    event.hour = (event.hour + (p.start.minute + 3 + p.minutes / 3) / 60) % 24;
    put(image, 112, hhmm(event), 5);
    image.replace(117, 2, p.event ? "-1" : " 0");
    image.replace(119, 2, " 0");
    image[125] = p.remote ? '1' : '0';
  }
  return image;
}

std::string text_file(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& l : lines) out.append(l).append(end);
  return out;
}

std::string drop_file(const Plan& p) {
  const std::string port = p.remote ? "COM1:" : "COM0:";
  const std::string first = p.name.substr(0, p.name.find(' '));
  const std::string last =
      p.name.find(' ') == std::string::npos ? "" : p.name.substr(p.name.find(' ') + 1);
  const std::string end = p.crcrlf ? "\r\r\n" : "\r\n";
  switch (p.kind) {
    case PCBOARD:
    case PCBOARD_OLD:
      return pcboard_sys(p, p.kind == PCBOARD_OLD);
    case CALLINFO: {
      std::vector<std::string> l(40, "");
      l[0] = p.name, l[1] = p.remote ? "0" : "5", l[2] = "Springfield", l[3] = "20";
      l[4] = std::to_string(p.minutes), l[5] = p.ansi ? "COLOR" : "MONO", l[6] = "SECRET";
      l[7] = "2", l[22] = std::to_string(p.page_length), l[28] = p.remote ? "R" : "L";
      l[29] = "COM1", l[31] = "38400", l[33] = "Y", l[36] = std::to_string(p.node);
      return text_file(l, end);
    }
    case DORINFO:
      return text_file(
          {"SKYPORT", "ALDRIC", "SYSOP", p.remote ? "COM1" : "COM0", "38400 BAUD,N,8,1", "0", first,
           last, "Springfield", p.ansi ? "3" : "0", "20", std::to_string(p.minutes)},
          end);
    case GENERIC:
      return text_file({"x", port, std::to_string(p.minutes)}, end);
    case DOOR32:
      // Comm type 0 local, 1 serial, 2 telnet; the handle; the speed; the BBS; the record; the
      // real name, then the handle (alias) that is used when there is one.
      return text_file({p.remote ? (p.node % 2 ? "1" : "2") : "0", p.remote ? "5" : "0", "38400",
                        "Skyport BBS", "2", p.name, p.node % 3 ? "" : p.name, "20",
                        std::to_string(p.minutes), p.ansi ? "1" : "0", std::to_string(p.node)},
                       end);
    default: {
      std::vector<std::string> l(p.kind == DOOR_SYS_SHORT ? 31 : 52, "");
      l[0] = port, l[1] = p.remote ? "38400" : "0", l[2] = "8", l[3] = std::to_string(p.node);
      l[4] = "38400", l[5] = "Y", l[6] = "N", l[7] = "N", l[8] = "N", l[9] = p.name;
      l[10] = "Springfield", l[11] = l[12] = "555-1212", l[13] = "SECRET", l[14] = "20";
      l[15] = "12", l[16] = "01/01/91", l[17] = std::to_string(p.minutes * 60);
      l[18] = std::to_string(p.minutes), l[19] = p.ansi ? "GR" : "NG";
      l[20] = std::to_string(p.page_length), l[21] = "N", l[25] = "2";
      if (l.size() == 52) l[37] = "Y", l[41] = std::to_string(p.credit);
      return text_file(l, end);
    }
  }
}

const char* drop_name(const Plan& p) {
  switch (p.kind) {
    case PCBOARD:
    case PCBOARD_OLD:
      return "PCBOARD.SYS";
    case CALLINFO:
      return "CALLINFO.BBS";
    case DORINFO:
      return nullptr;
    case GENERIC:
      return "GENERIC.SYS";
    case DOOR32:
      return "DOOR32.SYS";
    default:
      return "DOOR.SYS";
  }
}

// A name of one to three words, now and then with bytes a name should not hold.
std::string random_name(std::mt19937_64& rng, bool controls) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string name;
  const int words = pick(1, 3);
  for (int w = 0; w < words; ++w) {
    if (w) name += ' ';
    const int letters = pick(1, 11);
    for (int i = 0; i < letters; ++i)
      name += char(pick(0, 9) == 0 ? pick(0x80, 0xFE) : pick('A', 'Z'));
  }
  if (controls && pick(0, 2) == 0) {
    static const std::string bad = std::string("\r\x1a\x1b\x09\x7f\x01\x0c", 7);
    const int n = pick(1, 2);
    for (int i = 0; i < n; ++i)
      name.insert(size_t(pick(0, int(name.size()))), 1, bad[size_t(pick(0, int(bad.size()) - 1))]);
  }
  return name;
}

class Session {
 public:
  Session(uint64_t seed, Figures& figures)
      : seed_(seed), rng_(seed), figures_(figures), controls_(true) {
    dir_.copy_sample_bbs();
    dir_.write("KORVA.DAT", game_test::dat_file(soak::ANSWERS));
    dir_.write("KORVA.CFG", "Skyport " + std::to_string(seed % 1000) + "\r\nAldric\r\n");
    for (int i = 0; i < NAMES_PER_SESSION; ++i) names_.push_back(random_name(rng_, controls_));
    start_day_ = std::uniform_int_distribution<int>(0, 12000)(rng_);
  }

  // Plays the session's calls up to `last` (all when negative); false at the first failure.
  bool run(int last = -1) {
    for (int call = 0; call < CALLS_PER_SESSION && (last < 0 || call <= last); ++call) {
      std::vector<std::string> faults = play(call);
      ++figures_.calls;
      if (!faults.empty()) {
        ++figures_.failures;
        std::string text;
        for (const std::string& f : faults) text += "\n  " + f;
        ADD_FAILURE() << "session " << seed_ << " call " << call << " (replay: SOAK_SEED=" << seed_
                      << "):" << text;
        return false;
      }
    }
    return true;
  }

 private:
  Plan plan(int call) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); };
    Plan p;
    p.kind = Kind(pick(0, KINDS - 1));
    p.remote = pick(0, 4) != 0;
    p.ansi = pick(0, 5) != 0;
    p.node = pick(1, 9);
    p.minutes = pick(0, 4) == 0 ? pick(0, 3) : pick(4, 60);
    p.credit = pick(0, 3) == 0 ? pick(0, 20) : 0;
    p.page_length = pick(0, 3) == 0 ? pick(0, 30) : 23;
    p.event = p.kind == PCBOARD && pick(0, 2) == 0;
    p.crcrlf = controls_ && p.kind >= CALLINFO && p.kind != GENERIC && pick(0, 3) == 0;
    p.name = names_[size_t(pick(0, NAMES_PER_SESSION - 1))];
    // A text drop file keeps the name on one line; a line end in it starts the next field.
    if (p.kind != PCBOARD && p.kind != PCBOARD_OLD)
      p.name.erase(std::remove(p.name.begin(), p.name.end(), '\n'), p.name.end());
    // A run of days; now and then a call that passes midnight.
    const int day = start_day_ + call / CALLS_PER_DAY;
    p.start = host::WallTime{1991, 1, 1 + day, pick(0, 23), pick(0, 59), pick(0, 59), 0};
    if (pick(0, 19) == 0) p.start.hour = 23, p.start.minute = pick(54, 59);
    const std::string node_dir = "NODE" + std::to_string(p.node) + "/";
    const char* name = drop_name(p);
    p.path = node_dir + (name ? name : "DORINFO" + std::to_string(p.node) + ".DEF");
    return p;
  }

  std::vector<std::string> play(int call) {
    Plan p = plan(call);
    std::vector<std::string> faults;
    const uint64_t caller_seed = rng_();
    std::mt19937_64 style_rng(caller_seed);
    soak::CallerStyle style;
    style.remote = p.remote;
    style.display_games = std::bernoulli_distribution(0.1)(style_rng);
    style.generic = p.kind == GENERIC;
    style.typed_name = p.name;
    if (!controls_) {
      for (char& c : style.typed_name)
        if (uint8_t(c) < 0x20 || c == 0x7f) c = ' ';
    } else if (style.typed_name.size() > 2 && std::bernoulli_distribution(0.3)(style_rng)) {
      style.typed_name[1] = '\x7f';
    }
    style.acting_ns =
        std::bernoulli_distribution(0.6)(style_rng)
            ? std::uniform_int_distribution<uint64_t>(5 * S, 180 * S)(style_rng)
            : std::uniform_int_distribution<uint64_t>(180 * S, 25 * 60 * S)(style_rng);
    style.finish = soak::CallerStyle::Finish(std::uniform_int_distribution<int>(0, 2)(style_rng));

    const std::string dropfile = drop_file(p);
    write_file(dir_.path() + "/" + p.path, dropfile);
    const std::string before_players = dir_.read("KRVAUSER.FIL");

    test::Scenario s(p.start);
    // The three UARTs of the time: no FIFO, no FIFO, and the 16-byte FIFOs.
    s.attach_caller(0x3F8, 4, pc::UartModel(std::uniform_int_distribution<int>(0, 2)(style_rng)));
    fs::current_path(dir_.path());
    soak::RandomCaller caller(s, style, caller_seed);
    // Now and then a chore: while the caller is in a room (at the first guess, before any
    // update of this call), or else once the call is over.
    std::mt19937_64 chore_rng(caller_seed ^ 0x5eed);
    const Chore chore = std::bernoulli_distribution(0.25)(chore_rng)
                            ? Chore(std::discrete_distribution<int>({3, 3, 1, 3})(chore_rng))
                            : NO_CHORE;
    bool chore_done = chore == NO_CHORE, caller_gone = false;
    if (chore != NO_CHORE)
      caller.at_first_guess = [&] {
        const bool updating = s.keyboard.transcript().find(UPDATING) != std::string::npos ||
                              s.caller.received().find(UPDATING) != std::string::npos;
        if (updating || caller.display_toggled) return;  // not surely before the update
        const std::string name = door.user_name;
        const bool recorded = game.PlayerRecordNumber > 0;
        if (recorded && !points_.count(name)) {  // the sign-up of this call
          points_[name] = 0;
          order_.push_back(name);
        }
        chore_done = true;
        ++figures_.chores_in_a_room;
        caller_gone = run_chore(chore, chore_rng, recorded ? name : "", faults);
      };
    int code = -1;
    try {
      code = s.run({p.path});
    } catch (const std::exception& e) {
      faults.push_back(std::string("the door did not end: ") + e.what());
      return faults;
    }
    fs::current_path(dir_.path());
    ++figures_.kinds[p.kind];
    (code == 0 ? figures_.exit0 : figures_.exit1)++;

    check_exit(s, caller, code, faults);
    check_line(s, caller, faults);
    if (p.kind == PCBOARD || p.kind == PCBOARD_OLD) check_pcboard(p, dropfile, caller, faults);
    check_players(s, caller, before_players, caller_gone, faults);
    if (!chore_done) {
      run_chore(chore, chore_rng, "", faults);
      check_shared_files(faults);
    }
    // Once the call has ended the node is free soon: the hang-up, a drain that may not wait
    // on a held line for long, and the few seconds' pauses of the game's messages.
    const uint64_t exit_ns = caller.ended_ns ? s.clock.now_ns() - caller.ended_ns : 0;
    if (exit_ns > EXIT_WITHIN_NS)
      faults.push_back("the door ended " + std::to_string(exit_ns / 1000000) +
                       " ms after the call ended at " + std::to_string(caller.ended_ns / 1000000) +
                       " ms" + " (carrier_lost " + std::to_string(door.carrier_lost) +
                       ", tx_held " + std::to_string(door.tx_held) + ", exit_reason " +
                       std::to_string(door.exit_reason) + ")");
    if (!faults.empty() && std::getenv("SOAK_DUMP")) {
      // What the call looked like from both sides, for a replayed failure.
      const std::string out = std::getenv("SOAK_DUMP");
      write_file(out + "/local.txt", caller.window_text);
      write_file(out + "/screen.txt", s.keyboard.transcript());
      write_file(out + "/line.txt", s.caller.received());
      write_file(out + "/dropfile", dropfile);
      for (const char* f : {"KRVAUSER.FIL", "index.hs", "KORVA.HS"})
        write_file(out + "/" + f, dir_.read(f));
    }
    if (exit_ns > figures_.longest_exit_ns) figures_.longest_exit_ns = exit_ns;
    return faults;
  }

  // The reason door_exit must have chosen from the flags, and the exit code from where the
  // call was when it ended: 1 when it ended while the menu's title or prompt was up.
  void check_exit(test::Scenario& s, const soak::RandomCaller& caller, int code,
                  std::vector<std::string>& faults) {
    int reason = door.time_expired ? 4 : door.idle_timed_out ? 2 : door.sysop_return ? 3 : 0;
    if (door.carrier_lost) {
      // A carrier that goes while door_exit drains the queue comes after the reason was
      // chosen: that reason's message is on the screen already.
      const std::string chosen = reason == 0 ? door.exit_message : EXIT_TEXTS[reason] + 3;
      const size_t at = caller.window_text.find(chosen);
      const bool lost_after_exit = caller.carrier_window_mark != soak::RandomCaller::NONE &&
                                   at != std::string::npos && at < caller.carrier_window_mark;
      if (!lost_after_exit) reason = door.tx_held ? 0 : 1;
    }
    if (door.exit_reason != reason)
      faults.push_back("exit reason " + std::to_string(door.exit_reason) + ", the flags give " +
                       std::to_string(reason));
    const bool declined = door.ansi_mode == 0;
    Ending ending = reason == 1       ? CARRIER
                    : reason == 2     ? TIMEOUT
                    : reason == 3     ? SYSOP
                    : reason == 4     ? TIME_UP
                    : declined        ? DECLINED
                    : door.call_ended ? OTHER
                                      : QUIT;
    ++figures_.endings[ending];

    // The flags must come from what happened.
    const uint64_t end = caller.ended_ns ? caller.ended_ns : s.clock.now_ns();
    if (door.sysop_return && !caller.f8) faults.push_back("sysop_return without F8");
    if (door.carrier_lost && !caller.dcd_went_low)
      faults.push_back("carrier_lost with DCD up all along");
    if (door.idle_timed_out &&
        std::max(caller.longest_quiet_ns, end - caller.last_input_ns()) < 300 * S)
      faults.push_back("keyboard time-out without five quiet minutes");
    if (door.time_expired && end < uint64_t(std::max<int>(door.minutes_left, 0)) * 60 * S)
      faults.push_back("time expired after " + std::to_string(end / S) + " s of " +
                       std::to_string(door.minutes_left) + " minutes");

    // The exit message, once: door_exit ran once. The local screen's text has no line feeds
    // (the window scrolls without them), so texts are matched from their first character.
    const std::string message = reason == 0 ? door.exit_message : EXIT_TEXTS[reason] + 3;
    const std::string& local = caller.window_text;
    size_t count = 0, last = std::string::npos;
    for (size_t at = local.find(message); at != std::string::npos; at = local.find(message, at + 1))
      ++count, last = at;
    // (door_exit switches the local display on for the carrier-lost message, but an F9 served
    // during the hang-up's waits switches it off again.)
    if (!caller.display_toggled ? count != 1 : count > 1)
      faults.push_back("the exit message shown " + std::to_string(count) + " times");

    int expected = 0;
    if (caller.display_toggled || last == std::string::npos) {
      ++figures_.phase_unchecked;
      if (code != 0 && code != 1) faults.push_back("exit code " + std::to_string(code));
      return;
    }
    // After the last prompt: only the echo of what was typed (no line end) means the call
    // ended at the prompt; a command starts on a new line.
    const size_t prompt = local.rfind(PROMPT, last);
    if (!declined && prompt != std::string::npos) {
      std::string after = local.substr(prompt + PROMPT.size(), last - prompt - PROMPT.size());
      // Take off what door_exit wrote before the text: its line end, the message's own CR
      // and bell.
      if (reason != 0 && !after.empty() && after.back() == '\a') after.pop_back();
      if (reason != 0 && !after.empty() && after.back() == '\r') after.pop_back();
      if (!door.carrier_lost && !after.empty() && after.back() == '\r') after.pop_back();
      // A chat the sysop held at the prompt leaves the prompt waiting.
      for (size_t open = after.find("Press (ESC) to end chat mode."); open != std::string::npos;
           open = after.find("Press (ESC) to end chat mode.")) {
        const size_t close = after.find("Sysop chat ended at ", open);
        if (close == std::string::npos) break;
        after.erase(open, close + 29 - open);
      }
      expected = after.find('\r') == std::string::npos ? 1 : 0;
    }
    if (code != expected)
      faults.push_back("exit code " + std::to_string(code) + ", expected " +
                       std::to_string(expected));
  }

  // After the door saw the carrier go, only door_putc characters and the hang-up's command
  // may reach the line.
  void check_line(test::Scenario& s, const soak::RandomCaller& caller,
                  std::vector<std::string>& faults) {
    if (caller.carrier_mark == soak::RandomCaller::NONE) return;
    const std::string after = s.caller.received().substr(caller.carrier_mark);
    // door_putc still offers its character to the driver (the '.' after "Sysop chat active
    // at" and "ended at"), and the hang-up writes its command past the queue, so the two may
    // interleave; so may the receiver's flow control, which holds a sender off (XOFF) while
    // the door reads nothing more and lets it go (XON); every other output stops.
    std::string rest = after;
    std::erase_if(rest, [](char c) { return c == XOFF_BYTE || c == XON_BYTE; });
    const size_t flow = after.size() - rest.size();
    rest.erase(std::remove(rest.begin(), rest.end(), '.'), rest.end());
    if ((rest != "" && rest != "ATH1\r") || after.size() - flow - rest.size() > 2)
      faults.push_back("sent after the carrier was lost: " + testing::PrintToString(after));
  }

  void check_pcboard(const Plan& p, const std::string& before, const soak::RandomCaller& caller,
                     std::vector<std::string>& faults) {
    const std::string after = read_file(dir_.path() + "/" + p.path);
    if (after.size() != before.size()) {
      faults.push_back("PCBOARD.SYS written back as " + std::to_string(after.size()) + " bytes");
      return;
    }
    const bool old = p.kind == PCBOARD_OLD;
    const size_t credit = old ? 119 : 78;
    for (size_t i = 0; i < after.size(); ++i) {
      if (i == credit || i == credit + 1 || (!old && (i == 109 || i == 110)) || i == 8) continue;
      if (i < 2 && caller.display_toggled) continue;
      if (after[i] != before[i])
        faults.push_back("PCBOARD.SYS byte " + std::to_string(i) + " changed");
    }
    if (std::string("NX ").find(after[8]) == std::string::npos && after[8] != before[8])
      faults.push_back("PCBOARD.SYS sysop flag " + std::string(1, after[8]));
    if (after.compare(credit, 2, before, credit, 2) != 0)
      faults.push_back("PCBOARD.SYS credit changed");
    if (caller.display_toggled && after.compare(0, 2, "-1") != 0 && after.compare(0, 2, " 0") != 0)
      faults.push_back("PCBOARD.SYS display flag unreadable");
  }

  // What check-all finds in the door directory.
  void check_shared_files(std::vector<std::string>& faults) {
    sysop::CheckOptions unlocked;
    unlocked.take_lock = false;
    for (const sysop::Finding& f : sysop::check_all(dir_.path(), unlocked).findings) {
      // The sysop's own files (screens, configuration) may draw warnings; ours may not.
      const bool shared = f.file == "KRVAUSER.FIL" || f.file == "index.hs" || f.file == "KORVA.HS";
      if (f.severity != sysop::Severity::error && !shared) continue;
      faults.push_back(f.file + ":" + std::to_string(f.line) + ": " + f.text);
    }
  }

  // Runs the chore as korvaq would (the lock is free: the door waits for a key) and brings
  // the expected records along: a reset season's totals back to 0000, no records at all, a
  // removed player's record kept in place under the removed mark. `caller`: the player
  // whose call is in a room ("" for none); true when the chore took that player's record.
  bool run_chore(Chore chore, std::mt19937_64& rng, const std::string& caller,
                 std::vector<std::string>& faults) {
    if (chore == NO_CHORE) return false;
    ++figures_.chores[chore];
    const std::string dir = dir_.path();
    sysop::Outcome o;
    bool took_callers = false;
    if (chore == REPAIR) {
      o = sysop::repair(dir, 0);
    } else if (chore == SEASON_RESET || chore == SEASON_CLEAR) {
      o = sysop::season_reset(dir, chore == SEASON_CLEAR, "soak", 0);
      if (o.status == sysop::DONE || o.status == sysop::DONE_WITH_FINDINGS) {
        if (chore == SEASON_CLEAR) {
          took_callers = !caller.empty();
          points_.clear();
          order_.clear();
        } else {
          for (auto& [name, points] : points_) points = 0;
        }
      }
    } else {
      std::vector<std::string> players;
      for (const std::string& name : order_)
        if (name != layouts::REMOVED_NAME) players.push_back(name);
      if (players.empty()) return false;
      // Half the time the caller in the room, when there is one.
      const bool the_caller = !caller.empty() && std::bernoulli_distribution(0.5)(rng);
      const std::string who =
          the_caller ? caller
                     : players[std::uniform_int_distribution<size_t>(0, players.size() - 1)(rng)];
      o = sysop::remove_player(dir, sysop::cp437_to_utf8(who), 0);
      if (o.status == sysop::DONE) {
        std::replace(order_.begin(), order_.end(), who, std::string(layouts::REMOVED_NAME));
        points_.erase(who);
        took_callers = who == caller;
      }
    }
    if (o.status != sysop::DONE && o.status != sysop::DONE_WITH_FINDINGS)
      faults.push_back(std::string("korvaq ") + CHORE_NAMES[chore] +
                       " while the door waits: " + std::to_string(o.status) + " " + o.err);
    return took_callers;
  }

  // The records hold every player once, in the order they came, with the points the calls
  // earned (the caller's test not saved when a chore took their record); index.hs and
  // KORVA.HS agree with them.
  void check_players(test::Scenario& s, const soak::RandomCaller& caller, const std::string& before,
                     bool caller_gone, std::vector<std::string>& faults) {
    const std::string players = dir_.read("KRVAUSER.FIL");
    const std::vector<test::PlayerRow> rows = test::read_players(players, faults);
    check_shared_files(faults);

    // A caller without a name (a GENERIC.SYS call that ended at the name prompt) plays as a
    // guest: no record, nothing saved.
    const std::string name = door.user_name;
    const bool nameless = name.find_first_not_of(' ') == std::string::npos;
    const bool signed_in = door.ansi_mode != 0 && !nameless && !caller_gone;
    if (door.ansi_mode != 0 && nameless) ++figures_.nameless;
    if (signed_in && !points_.count(name)) {
      points_[name] = 0;
      order_.push_back(name);
    }
    if (signed_in && !test::printable(name) && controls_)
      faults.push_back("stored name holds control bytes: " + testing::PrintToString(name));
    const std::string& local = s.keyboard.transcript();
    const bool updated = local.find(UPDATING) != std::string::npos ||
                         s.caller.received().find(UPDATING) != std::string::npos;
    const bool unknown = !updated && caller.display_toggled;
    if (updated) ++figures_.tests;
    if (updated && signed_in) {
      const long earned = long(game.PlayerPoints) - points_[name];
      if (earned < 0 || earned > 9000 || earned % 200 != 0)
        faults.push_back("a test earned " + std::to_string(earned));
    }
    if (rows.size() != order_.size())
      faults.push_back(std::to_string(rows.size()) + " records for " +
                       std::to_string(order_.size()) + " players (" +
                       std::to_string(before.size() / 81) + " before the call)");
    for (size_t i = 0; i < rows.size() && i < order_.size(); ++i) {
      const std::string& who = order_[i];
      long want = points_[who];
      if (signed_in && who == name && (updated || (unknown && rows[i].points == game.PlayerPoints)))
        want = game.PlayerPoints;
      if (rows[i].name != who)
        faults.push_back("record " + std::to_string(i + 1) + " holds " +
                         testing::PrintToString(rows[i].name) + ", not " +
                         testing::PrintToString(who));
      else if (rows[i].points != want)
        faults.push_back(testing::PrintToString(who) + " has " + std::to_string(rows[i].points) +
                         ", earned " + std::to_string(want));
      if (who == name && signed_in && game.PlayerRecordNumber != long(i + 1))
        faults.push_back("the caller played on record " + std::to_string(game.PlayerRecordNumber));
      points_[who] = want;
    }
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  Figures& figures_;
  bool controls_;
  test::TempDir dir_;
  std::vector<std::string> names_;
  int start_day_ = 0;
  std::map<std::string, long> points_;
  std::vector<std::string> order_;
};

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

TEST(Soak, RandomCallsKeepTheDoorAndItsFilesSound) {
  Figures figures;
  if (const char* replay = std::getenv("SOAK_SEED"); replay && *replay) {
    const uint64_t seed = std::strtoull(replay, nullptr, 10);
    figures.sessions = 1;
    Session(seed, figures).run(int(env_number("SOAK_CALL", -1)));
  } else {
    const long calls = env_number("SOAK_CALLS", 48);
    const uint64_t first = uint64_t(env_number("SOAK_FIRST_SEED", 1));
    for (uint64_t seed = first; figures.calls < calls; ++seed) {
      ++figures.sessions;
      Session(seed, figures).run();
    }
  }
  std::ostringstream line;
  line << "soak: " << figures.calls << " calls in " << figures.sessions << " sessions;";
  for (int k = 0; k < KINDS; ++k) line << " " << KIND_NAMES[k] << " " << figures.kinds[k];
  line << ";";
  for (int e = 0; e < ENDINGS; ++e) line << " " << ENDING_NAMES[e] << " " << figures.endings[e];
  line << "; tests " << figures.tests << "; exit 0: " << figures.exit0 << ", 1: " << figures.exit1
       << "; exit phase unchecked " << figures.phase_unchecked << "; slowest exit "
       << figures.longest_exit_ns / 1000000 << " ms; nameless guests " << figures.nameless
       << "; chores";
  for (int c = 0; c < CHORES; ++c) line << " " << CHORE_NAMES[c] << " " << figures.chores[c];
  line << " (" << figures.chores_in_a_room << " while a caller was in a room); failures "
       << figures.failures;
  std::printf("%s\n", line.str().c_str());
  EXPECT_EQ(figures.failures, 0);
}

}  // namespace
