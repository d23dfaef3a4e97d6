/*
 * Plays a caller from a queue of steps. Both write() and service() end in run_steps(), which
 * matches the front step, holds it until it is due, then queues its bytes for read() and runs its
 * action. The clock moves only in service().
 */
#include "host/scripted_line.h"

#include <algorithm>

namespace host {

void ScriptedLine::push(std::string_view bytes) {
  for (char c : bytes) input_.push_back(uint8_t(c));
}

std::string ScriptedLine::take_received() {
  std::string out = received_.substr(taken_);
  taken_ = received_.size();
  return out;
}

ScriptedLine& ScriptedLine::when(std::string text, std::string bytes, uint32_t delay_ms) {
  Step s;
  s.expect = std::move(text);
  s.bytes = std::move(bytes);
  s.delay_ns = uint64_t(delay_ms) * 1000000ull;
  steps_.push_back(std::move(s));
  return *this;
}

ScriptedLine& ScriptedLine::when_do(std::string text, std::function<void()> action,
                                    uint32_t delay_ms) {
  Step s;
  s.expect = std::move(text);
  s.action = std::move(action);
  s.delay_ns = uint64_t(delay_ms) * 1000000ull;
  steps_.push_back(std::move(s));
  return *this;
}

size_t ScriptedLine::read(std::span<uint8_t> into) {
  if (gone_) return 0;
  size_t n = std::min(into.size(), input_.size());
  for (size_t i = 0; i < n; ++i) {
    into[i] = input_.front();
    input_.pop_front();
  }
  return n;
}

size_t ScriptedLine::write(std::span<const uint8_t> bytes) {
  if (!accepting_) return 0;
  received_.append(bytes.begin(), bytes.end());
  run_steps();
  return bytes.size();
}

void ScriptedLine::set_dtr(bool on) {
  if (dtr_ && !on) ++dtr_drops_;
  dtr_ = on;
}

void ScriptedLine::service(uint64_t now_ns) {
  if (now_ns > now_ns_) now_ns_ = now_ns;
  run_steps();
}

// An unmatched step has no due time yet.
uint64_t ScriptedLine::next_event_ns(uint64_t) const {
  if (!steps_.empty() && steps_.front().matched) return steps_.front().due_ns;
  return UINT64_MAX;
}

void ScriptedLine::run_steps() {
  // An action may push or change the script's lines; never re-enter from inside it.
  if (running_) return;
  running_ = true;
  while (!steps_.empty()) {
    Step& s = steps_.front();
    if (!s.matched) {
      if (!s.expect.empty()) {
        // The search starts where the last match ended, so one prompt cannot satisfy two steps: in
        // "Name? Name?" the first match leaves seen_from_ at 5 and the second is found at 6. Text
        // split over several writes still matches.
        size_t at = received_.find(s.expect, seen_from_);
        if (at == std::string::npos) break;
        seen_from_ = at + s.expect.size();
      }
      s.matched = true;
      s.due_ns = now_ns_ + s.delay_ns;
    }
    if (now_ns_ < s.due_ns) break;
    // Moved out first, because pop_front() destroys what `s` refers to. Steps the action adds are
    // reached by this same loop.
    Step done = std::move(s);
    steps_.pop_front();
    push(done.bytes);
    if (done.action) done.action();
  }
  running_ = false;
}

}  // namespace host
