// Reliability runs of the built door on real processes, as a multi-line BBS runs it: callers
// on sockets, several nodes on one door directory.
//
//   korva_reliability crash RUNS DOOR BBS_DIR   kill -9 at random moments of sign-ups, of
//                                                bulletin updates and of korvaq's chores (korvaq
//                                                beside DOOR), then check and go on
//   korva_reliability nodes N DOOR BBS_DIR      N new callers at once, on a directory with
//                                                and without KRVAUSER.FIL, each playing a test
//
// Each ends with one line of figures and exits 0 only when there were no failures.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door_process.h"
#include "game/file_layouts.h"
#include "shared_files_check.h"
#include "sysop/check_all.h"

namespace fs = std::filesystem;
using namespace reliability;

namespace {

constexpr const char* PRESS_ENTER = "Press (Enter) to continue: ";
constexpr const char* MENU = "Your Choice ?? >>  ";
constexpr const char* GUESS = "Enter your guess";

struct Setup {
  std::string door, korvaq, bbs, work;
  std::vector<std::string> answers;  // of the first three questions
};

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The sample door directory, with no player file unless `records` is given.
void make_door_dir(const Setup& s, const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(s.bbs))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
  fs::remove(dir + "/KRVAUSER.FIL");
  // A question pack for korvaq import.
  write_file(dir + "/pack.csv", "Who flies the Skyhawk?,captain vey\n");
}

// A 52-line drop file for a remote caller named `name`, from the sample's.
std::string drop_file(const Setup& s, const std::string& name) {
  std::string sample = read_file(s.bbs + "/DOOR.SYS"), out;
  int line = 0;
  for (size_t at = 0; at < sample.size();) {
    size_t end = sample.find('\n', at);
    if (end == std::string::npos) end = sample.size();
    std::string text = sample.substr(at, end - at);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    ++line;
    if (line == 1) text = "COM1:";
    if (line == 10) text = name;
    out += text + "\r\n";
    at = end + 1;
  }
  return out;
}

std::string place_drop_file(const Setup& s, const std::string& dir, const std::string& node,
                            const std::string& name) {
  fs::create_directories(dir + "/nodes/" + node);
  write_file(dir + "/nodes/" + node + "/DOOR.SYS", drop_file(s, name));
  return "nodes/" + node + "/DOOR.SYS";
}

std::vector<std::string> first_answers(const std::string& dat) {
  const std::string bytes = read_file(dat);
  std::vector<std::string> out;
  for (size_t r = 0; r < 3 && (r + 1) * 80 <= bytes.size(); ++r) {
    std::string a = bytes.substr(r * 80 + 50, 28);
    a.erase(a.find_last_not_of(' ') + 1);
    out.push_back(a);
  }
  return out;
}

// A whole test: question by question `wrong[q]` wrong guesses (at most two), then the
// right one; the points it earns.
long play_test(DoorProcess& d, const Setup& s, const int wrong[3], bool& ok,
               const std::function<void()>& after_last_answer = nullptr) {
  long points = 0;
  d.send("K\r");
  ok = d.expect(PRESS_ENTER);
  if (!ok) return 0;
  d.send("\r");
  for (int q = 0; q < 3 && ok; ++q) {
    for (int w = 0; w < wrong[q] && ok; ++w) {
      ok = d.expect(GUESS);
      d.send("NOPE\r");
    }
    ok = ok && d.expect(GUESS);
    d.send(s.answers[size_t(q)] + "\r");
    points += 3000 - 1000 * wrong[q];
  }
  if (ok && after_last_answer) after_last_answer();
  return points;
}

// ---- many nodes --------------------------------------------------------------------------

struct NodeResult {
  bool ok = false;
  long points = 0;
  double cpu = 0, wall = 0;
  long kib = 0;
  std::string name, why;
};

// `all_ready` holds every caller at the opening screen until all are there, so that the
// nodes sign in at the same moment.
NodeResult run_caller(const Setup& s, const std::string& dir, int node, const std::string& name,
                      std::barrier<>& all_ready) {
  NodeResult r;
  r.name = name;
  const std::string drop = place_drop_file(s, dir, std::to_string(node), name);
  DoorProcess d(s.door, dir, drop);
  const int wrong[3] = {node % 3, (node / 3) % 3, (node / 9) % 3};
  bool ok = d.started() && d.expect(PRESS_ENTER, 60000);
  all_ready.arrive_and_wait();
  if (ok) {
    d.send("\r");
    ok = d.expect("WELCOME To AEROLANCE ACADEMY", 60000) && d.expect(PRESS_ENTER, 60000);
    if (!ok) r.why = "no new player's welcome";
  } else {
    r.why = "no opening screen";
  }
  if (ok) {
    d.send("\r");
    ok = d.expect(MENU, 60000);
    if (ok) r.points = play_test(d, s, wrong, ok);
    ok = ok && d.expect(PRESS_ENTER, 60000);
    if (ok) d.send("\r");
    ok = ok && d.expect(MENU, 60000);
    if (ok) d.send("Q\r");
    if (!ok && r.why.empty()) r.why = "the game stopped";
  }
  const int code = d.wait(60000);
  if (ok && code != 0) r.why = "exit code " + std::to_string(code);
  r.ok = ok && code == 0;
  r.cpu = d.cpu_seconds();
  r.kib = d.peak_kib();
  r.wall = d.wall_seconds();
  return r;
}

// The door log all the nodes appended to: each line whole, one start and one end a call.
int check_door_log(const std::string& path, int callers) {
  static const std::regex whole(
      R"re(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d korva\[\d+\] node \S+ caller (-|"[^"]*"): [a-z-]+: [ -~]*)re");
  std::istringstream in(read_file(path));
  int lines = 0, broken = 0, starts = 0, ends = 0;
  std::map<std::string, int> warned;
  for (std::string l; std::getline(in, l); ++lines) {
    if (!std::regex_match(l, whole)) {
      if (broken++ < 3) std::printf("  KORVA.LOG: not a whole line: %s\n", l.c_str());
      continue;
    }
    starts += l.find("\": start: ") != std::string::npos;
    ends += l.find("\": end: ") != std::string::npos;
    if (const size_t at = l.find("\": warning: "); at != std::string::npos)
      ++warned[l.substr(at + 12)];
  }
  for (const auto& [text, count] : warned)
    std::printf("  KORVA.LOG: %dx %s\n", count, text.c_str());
  std::printf("KORVA.LOG: %d lines, %d broken, %d starts and %d ends for %d callers\n", lines,
              broken, starts, ends, callers);
  return broken + (starts != callers) + (ends != callers);
}

int nodes(const Setup& s, int n) {
  const std::string dir = s.work + "/nodes-dir";
  make_door_dir(s, dir);
  int failures = 0, callers = 0;
  double cpu_total = 0, slowest = 0;
  long peak = 0;
  std::map<std::string, long> earned;
  for (const char* round : {"without", "with"}) {
    // The second round finds the first round's players in KRVAUSER.FIL.
    if (long(n) * 2 > layouts::MAX_RECORDS) {
      std::fprintf(stderr, "at most %ld nodes: two rounds of new players fill the file\n",
                   layouts::MAX_RECORDS / 2);
      return 2;
    }
    std::vector<NodeResult> results(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    const int first = std::string(round) == "with" ? n : 0;
    std::barrier all_ready(n);
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        results[size_t(i)] =
            run_caller(s, dir, first + i, "CADET " + std::to_string(first + i), all_ready);
      });
    for (auto& t : threads) t.join();
    int round_failures = 0;
    for (const NodeResult& r : results) {
      ++callers;
      cpu_total += r.cpu;
      slowest = std::max(slowest, r.wall);
      peak = std::max(peak, r.kib);
      if (!r.ok) {
        ++round_failures;
        std::printf("  %s: %s\n", r.name.c_str(), r.why.c_str());
      } else {
        earned[r.name] = r.points;
      }
    }
    const SharedFiles files = check_shared_files(dir);
    for (const std::string& p : files.problems)
      std::printf("  %s KRVAUSER.FIL: %s\n", round, p.c_str());
    round_failures += int(files.problems.size());
    for (const auto& [name, points] : earned) {
      auto it = files.points.find(name);
      if (it == files.points.end() || it->second != points) {
        std::printf("  %s KRVAUSER.FIL: %s earned %ld, the record holds %ld\n", round, name.c_str(),
                    points, it == files.points.end() ? -2 : it->second);
        ++round_failures;
      }
    }
    if (files.records != callers) {
      std::printf("  %s KRVAUSER.FIL: %ld records for %d callers\n", round, files.records, callers);
      ++round_failures;
    }
    std::printf("round %s KRVAUSER.FIL: %d callers, %ld records, %d failures\n", round, n,
                files.records, round_failures);
    failures += round_failures;
  }
  failures += check_door_log(dir + "/KORVA.LOG", callers);
  std::printf(
      "nodes: %d callers in two rounds of %d at once, failures %d, cpu %.3f s per door, peak "
      "memory %ld KiB per door, slowest call %.2f s\n",
      callers, n, failures, cpu_total / callers, peak, slowest);
  return failures == 0 ? 0 : 1;
}

// ---- crash safety ------------------------------------------------------------------------

struct Snapshot {
  std::string records, index, bulletin, questions;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& dir) {
  return {read_file(dir + "/KRVAUSER.FIL"), read_file(dir + "/index.hs"),
          read_file(dir + "/KORVA.HS"), read_file(dir + "/KORVA.DAT")};
}

// The files as they were, and nothing a stopped run left beside them (an intent file,
// korvaq's temporary files, an archived season).
void restore(const std::string& dir, const Snapshot& s) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name == "KORVA.JNL" || name.find(".korvaq-") != std::string::npos ||
        name.rfind("season-", 0) == 0)
      fs::remove_all(e.path());
  }
  write_file(dir + "/KRVAUSER.FIL", s.records);
  write_file(dir + "/index.hs", s.index);
  if (s.bulletin.empty())
    fs::remove(dir + "/KORVA.HS");
  else
    write_file(dir + "/KORVA.HS", s.bulletin);
  write_file(dir + "/KORVA.DAT", s.questions);
}

// Text mode as the door writes it: every LF stored as CR LF.
std::string stored(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

struct Slots {
  char s[layouts::SLOTS][layouts::SLOT_CHARS] = {};
};

// The index as text mode reads it into the door's work slots: CRs dropped, a slot a line.
Slots read_index(const std::string& index) {
  Slots slots;
  std::string plain;
  for (char c : index)
    if (c != '\r') plain += c;
  int k = 0;
  for (size_t at = 0; at < plain.size() && k < layouts::SLOTS; ++k) {
    const size_t end = plain.find('\n', at);
    std::snprintf(slots.s[k], layouts::SLOT_CHARS, "%s", plain.substr(at, end - at + 1).c_str());
    at = end + 1;
  }
  return slots;
}

// Twelve players who tested on an earlier day, the ten best of them listed: the files as
// the door leaves them after their tests, one after another.
Snapshot earlier_players() {
  using namespace layouts;
  Snapshot s;
  for (int n = 1; n <= 12; ++n) {
    char record[RECORD_CHARS];
    const std::string name = "PILOT " + std::to_string(n);
    char name_field[NAME_BYTES + 1] = {};  // the name, NUL-filled, as user_name holds it
    std::snprintf(name_field, sizeof name_field, "%s", name.c_str());
    format_new_record(record, name_field, n, "12/31/90");
    const long points = 1000L * ((n * 7) % 12);
    char fields[SAVED_FIELDS_BYTES], question[QUESTION_BYTES];
    format_saved_fields(fields, "12/31/90", std::to_string(points).c_str());
    format_question_field(question, 3);
    std::memcpy(record + DATE_AT, fields, sizeof fields);
    std::memcpy(record + QUESTION_AT, question, sizeof question);
    s.records += std::string(record, RECORD_CHARS - 1) + "\r\n";
    Slots slots = read_index(s.index);
    enter_player(slots.s, points, name.c_str());
    s.index = stored(index_text(slots.s));
    s.bulletin = stored(bulletin_text(slots.s));
  }
  return s;
}

// The same players with the best of them left out of the index and its bulletin, as a sysop
// asks korvaq to repair: check-all warns of it, and nothing else is wrong.
Snapshot best_player_unlisted(Snapshot s) {
  using namespace layouts;
  Slots slots = read_index(s.index);
  slots.s[0][0] = '\0';  // the first line, the best
  sort_bulletin_entries(slots.s, SLOTS);
  s.index = stored(index_text(slots.s));
  s.bulletin = stored(bulletin_text(slots.s));
  return s;
}

// A door's sign-up or bulletin update, or one of korvaq's chores.
enum class Moment { SIGN_UP, BULLETIN, CHORE };

// When the shared files changed, in microseconds after a moment began: watched from the
// outside while a call runs, so that the kills can be aimed at the update itself.
class ChangeWatch {
 public:
  explicit ChangeWatch(const std::string& dir) : dir_(dir) {}
  void start() {
    began_ = std::chrono::steady_clock::now();
    last_ = state();
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::string now = state();
        if (now != last_) {
          const long at = since();
          if (first_ < 0) first_ = at;
          final_ = at;
          last_ = now;
        }
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~ChangeWatch() { stop(); }
  long first() const { return first_; }
  long last() const { return final_; }

 private:
  long since() const {
    return long(std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - began_)
                    .count());
  }
  std::string state() const {
    std::string out;
    for (const char* f : {"KRVAUSER.FIL", "index.hs", "KORVA.HS", "KORVA.JNL", "KORVA.DAT"}) {
      struct stat st {};
      if (stat((dir_ + "/" + f).c_str(), &st) == 0)
        out += std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" +
               std::to_string(st.st_ino) + ";";
      else
        out += "-;";
    }
    return out;
  }
  std::string dir_;
  std::chrono::steady_clock::time_point began_;
  std::string last_;
  std::atomic<bool> stop_{false};
  std::atomic<long> first_{-1}, final_{-1};
  std::thread thread_;
};

struct CrashRun {
  bool ok = false;
  int state = 0;  // 0 all old, 1 in between, 2 all new (as the kill left them)
  std::string why;
};

// One call: a new caller (sign-up) or PILOT 5 finishing a test (bulletin), killed
// `kill_after_us` after the moment begins (never when negative): the sign-up begins with the
// Enter that leaves the opening screen, the update with the test's last answer. `watch`
// sees when the files changed.
bool call(const Setup& s, const std::string& dir, Moment m, long kill_after_us, std::string& why,
          ChangeWatch* watch = nullptr) {
  const std::string name = m == Moment::SIGN_UP ? "NEW RECRUIT" : "PILOT 5";
  DoorProcess d(s.door, dir, place_drop_file(s, dir, "1", name));
  bool ok = d.started() && d.expect(PRESS_ENTER);
  auto kill_later = [&] {
    if (watch) watch->start();
    if (kill_after_us < 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    d.kill_now();
  };
  if (ok) {
    d.send("\r");
    if (m == Moment::SIGN_UP) kill_later();
    ok = d.expect(PRESS_ENTER);
  }
  if (ok && m == Moment::BULLETIN) {
    d.send("\r");
    const int wrong[3] = {0, 0, 0};
    ok = d.expect(MENU);
    if (ok) play_test(d, s, wrong, ok, kill_later);
    ok = ok && d.expect(PRESS_ENTER);
  }
  if (watch) watch->stop();
  if (ok) {
    d.send("\r");
    ok = d.expect(MENU);
    if (ok) d.send("Q\r");
  }
  const int code = d.wait();
  if (kill_after_us >= 0) return true;  // ended by the kill, or finished before it
  if (!ok || code != 0) why = "the call did not finish (exit " + std::to_string(code) + ")";
  return ok && code == 0;
}

// The call after a kill: the same caller signs in, is found (or, when the kill came before
// the sign-up, signs up), and quits.
bool next_call(const Setup& s, const std::string& dir, Moment m, std::string& why) {
  const std::string name = m == Moment::SIGN_UP ? "NEW RECRUIT" : "PILOT 5";
  DoorProcess d(s.door, dir, place_drop_file(s, dir, "2", name));
  bool ok = d.started() && d.expect(PRESS_ENTER);
  if (ok) {
    d.send("\r");
    ok = d.expect(PRESS_ENTER);
    const bool found = d.output().find("WELCOME Back,") != std::string::npos;
    if (ok && m == Moment::BULLETIN && !found) {
      why = "the next call did not find PILOT 5";
      ok = false;
    }
  }
  if (ok) {
    d.send("\r");
    ok = d.expect(MENU);
    if (ok) d.send("Q\r");
  }
  const int code = d.wait();
  if (ok && code != 0) ok = false;
  if (!ok && why.empty()) why = "the next call failed (exit " + std::to_string(code) + ")";
  return ok;
}

// One of korvaq's chores (`words`) in `dir`, killed `kill_after_us` after it starts (never
// when negative); `watch` sees when the files changed.
bool chore(const Setup& s, const std::string& dir, const std::vector<std::string>& words,
           long kill_after_us, std::string& why, ChangeWatch* watch = nullptr) {
  const pid_t pid = start_tool(s.korvaq, dir, words);
  if (pid < 0) {
    why = "korvaq did not start";
    return false;
  }
  if (watch) watch->start();
  if (kill_after_us >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
    ::kill(pid, SIGKILL);
  }
  const int code = wait_tool(pid);
  if (watch) watch->stop();
  if (kill_after_us >= 0) return true;  // ended by the kill, or finished before it
  // 0 done, 2 done with findings.
  if (code != 0 && code != 2) why = "korvaq " + words[0] + " ended with " + std::to_string(code);
  return code == 0 || code == 2;
}

struct Plan {
  const char* name;
  Moment moment;
  std::vector<std::string> words;  // korvaq's, for a chore
  Snapshot before;
  bool before_sound = true;  // false: what a chore is run to mend
  // A door may be the next to take the lock (it signs in PILOT 5, who must still be there).
  bool door_may_follow = true;
  Snapshot after;
  long from_us = 0, to_us = 0;
};

int crash(const Setup& s, int runs) {
  Snapshot before = earlier_players();
  before.questions = read_file(s.bbs + "/KORVA.DAT");
  const auto plan = [&](const char* name, Moment moment, std::vector<std::string> words = {}) {
    Plan p;
    p.name = name;
    p.moment = moment;
    p.words = std::move(words);
    p.before = before;
    return p;
  };
  std::vector<Plan> plans = {
      plan("sign-up", Moment::SIGN_UP),
      plan("bulletin", Moment::BULLETIN),
      plan("repair", Moment::CHORE, {"repair"}),
      plan("season-reset", Moment::CHORE, {"season-reset"}),
      plan("season-reset --clear-records", Moment::CHORE, {"season-reset", "--clear-records"}),
      plan("remove-player", Moment::CHORE, {"remove-player", "PILOT 7"}),
      plan("import", Moment::CHORE, {"import", "pack.csv"})};
  plans[2].before = best_player_unlisted(before);
  plans[2].before_sound = false;
  // Without records PILOT 5 would sign up anew: korvaq is the next holder.
  plans[4].door_may_follow = false;
  for (Plan& plan : plans) {
    const std::string dir = s.work + "/crash-reference";
    make_door_dir(s, dir);
    restore(dir, plan.before);
    std::string why;
    ChangeWatch watch(dir);
    const bool done = plan.moment == Moment::CHORE ? chore(s, dir, plan.words, -1, why, &watch)
                                                   : call(s, dir, plan.moment, -1, why, &watch);
    if (!done || watch.first() < 0) {
      std::printf("reference %s failed: %s\n", plan.name,
                  why.empty() ? "nothing changed" : why.c_str());
      return 1;
    }
    const SharedFiles check = check_shared_files(dir);
    for (const std::string& p : check.problems)
      std::printf("  reference %s: %s\n", plan.name, p.c_str());
    if (!check.problems.empty()) return 1;
    // The kills spread over the time the files changed in this run, as long again before
    // it and after it.
    const long span = std::max(200L, watch.last() - watch.first());
    plan.after = snapshot(dir);
    plan.from_us = std::max(0L, watch.first() - span);
    plan.to_us = watch.last() + span;
  }

  std::atomic<int> next{0}, failures{0};
  std::array<std::atomic<int>, 3> states{};
  std::mutex out;
  auto worker = [&](int w) {
    std::mt19937 rng(unsigned(w * 7919 + 17));
    for (int i; (i = next++) < runs;) {
      const Plan& plan = plans[size_t(i) % plans.size()];
      const std::string dir = s.work + "/crash-" + std::to_string(w);
      if (!fs::exists(dir + "/KORVA.DAT")) make_door_dir(s, dir);
      restore(dir, plan.before);
      const long delay = long(std::uniform_int_distribution<long>(plan.from_us, plan.to_us)(rng));
      std::string why;
      if (plan.moment == Moment::CHORE)
        chore(s, dir, plan.words, delay, why);
      else
        call(s, dir, plan.moment, delay, why);
      const Snapshot killed = snapshot(dir);
      bool ok = true;
      const bool journal = fs::exists(dir + "/KORVA.JNL");
      int state = killed == plan.before && !journal ? 0 : killed == plan.after && !journal ? 2 : 1;
      states[size_t(state)]++;
      auto old_or_new = [&](const std::string& now, const std::string& a, const std::string& b,
                            const char* file) {
        if (ok && now != a && now != b) {
          ok = false;
          why = std::string(file) + " is neither the old nor the new file";
        }
      };
      old_or_new(killed.records, plan.before.records, plan.after.records, "KRVAUSER.FIL");
      old_or_new(killed.index, plan.before.index, plan.after.index, "index.hs");
      old_or_new(killed.bulletin, plan.before.bulletin, plan.after.bulletin, "KORVA.HS");
      old_or_new(killed.questions, plan.before.questions, plan.after.questions, "KORVA.DAT");
      // What the sysop's check finds right after the kill: the files as the next holder of
      // the lock will leave them.
      if (ok) {
        const sysop::CheckReport report = sysop::check_all(dir);
        for (const sysop::Finding& f : report.findings)
          if (ok && f.severity == sysop::Severity::error) {
            ok = false;
            why = "check-all after the kill: " + f.file + ": " + f.text;
          }
      }
      // The next holder of the lock: a door's call, or korvaq listing the players.
      if (ok) {
        if (plan.moment != Moment::CHORE)
          ok = next_call(s, dir, plan.moment, why);
        else if (plan.door_may_follow && i / int(plans.size()) % 2 == 0)
          ok = next_call(s, dir, Moment::BULLETIN, why);
        else
          ok = chore(s, dir, {"players"}, -1, why);
      }
      if (ok) {
        const Snapshot now = snapshot(dir);
        // A sign-up the kill stopped is made again by the next call; an update or a chore
        // is finished from its intent file or was never begun.
        const bool agrees = plan.moment == Moment::SIGN_UP
                                ? now == plan.after
                                : now == plan.after || now == plan.before;
        if (!agrees) {
          ok = false;
          why = "after the next holder of the lock the files are not all old or all new";
        } else if (plan.before_sound || now != plan.before) {
          const SharedFiles check = check_shared_files(dir);
          if (!check.problems.empty()) {
            ok = false;
            why = check.problems.front();
          }
        }
      }
      if (!ok) {
        failures++;
        std::lock_guard<std::mutex> lock(out);
        std::printf("  run %d (%s, kill after %ld us): %s\n", i, plan.name, delay, why.c_str());
      }
    }
  };
  std::vector<std::thread> threads;
  const int workers = std::max(1, std::min(6, runs));
  for (int w = 0; w < workers; ++w) threads.emplace_back(worker, w);
  for (auto& t : threads) t.join();
  std::string moments;
  for (const Plan& plan : plans)
    moments += std::string(moments.empty() ? "" : ", ") + plan.name + " " +
               std::to_string(plan.from_us) + "-" + std::to_string(plan.to_us);
  std::printf(
      "crash: %d runs (by turns, kills that many us in: %s), killed with all files old %d, in the "
      "middle %d, all new %d, failures %d\n",
      runs, moments.c_str(), states[0].load(), states[1].load(), states[2].load(), failures.load());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "crash") != 0 && std::strcmp(argv[1], "nodes") != 0)) {
    std::fprintf(stderr, "usage: korva_reliability crash|nodes COUNT DOOR BBS_DIR\n");
    return 2;
  }
  Setup s;
  s.door = fs::absolute(argv[3]).string();
  s.korvaq = (fs::path(s.door).parent_path() / "korvaq").string();
  s.bbs = fs::absolute(argv[4]).string();
  s.answers = first_answers(s.bbs + "/KORVA.DAT");
  std::string work = (fs::temp_directory_path() / "korva-reliability-XXXXXX").string();
  if (!mkdtemp(work.data()) || s.answers.size() != 3) {
    std::fprintf(stderr, "no work directory, or no three questions in %s\n", s.bbs.c_str());
    return 2;
  }
  s.work = work;
  // The doors' watch sockets stay in the run's own directory, off the sysop's listing.
  const std::string watch = work + "/watch";
  if (mkdir(watch.c_str(), 0700) != 0 || setenv("KORVA_ATTACH_DIR", watch.c_str(), 1) != 0) {
    std::fprintf(stderr, "no watch directory in %s\n", work.c_str());
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const int result = std::strcmp(argv[1], "crash") == 0 ? crash(s, count) : nodes(s, count);
  fs::remove_all(s.work);
  return result;
}
