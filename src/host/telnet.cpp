#include "host/telnet.h"

#include <algorithm>
#include <string>

#include "host/door_log.h"

namespace host {

using namespace telnet;

namespace {
constexpr size_t CHUNK = 4096;
bool we_offer(uint8_t opt) {
  return opt == OPT_ECHO || opt == OPT_SGA || opt == OPT_BINARY;
}
bool we_accept(uint8_t opt) {
  return opt == OPT_SGA || opt == OPT_BINARY;
}
}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<Line> inner, Start start) : inner_(std::move(inner)) {
  raw_.resize(CHUNK);
  if (start == Start::Quiet) return;
  for (uint8_t opt : {OPT_ECHO, OPT_SGA, OPT_BINARY}) {
    us_[opt] = Side::WantYes;
    send_command(WILL, opt);
  }
  for (uint8_t opt : {OPT_SGA, OPT_BINARY}) {
    him_[opt] = Side::WantYes;
    send_command(DO, opt);
  }
  push_pending();
}

void TelnetLine::send_command(uint8_t verb, uint8_t opt) {
  if (queued_replies() + 3 > MAX_QUEUED_REPLIES) {
    if (dropped_replies_++ == 0)  // said once: the log must not grow with the flood either
      log_event("telnet", "the caller asks faster than it reads the answers: answers past " +
                              std::to_string(MAX_QUEUED_REPLIES) + " bytes waiting are dropped");
    return;
  }
  if (replies_pos_ == replies_.size()) {
    replies_.clear();
    replies_pos_ = 0;
  }
  replies_.insert(replies_.end(), {IAC, verb, opt});
}

// Writes what the inner line will take: the encoded output first (a reply never falls
// inside an IAC IAC), then the replies. True when nothing is left.
bool TelnetLine::push_pending() {
  const auto push = [this](std::vector<uint8_t>& queue, size_t& pos) {
    while (pos < queue.size()) {
      size_t n = inner_->write(std::span(queue).subspan(pos));
      if (n == 0) return false;
      pos += n;
    }
    queue.clear();
    pos = 0;
    return true;
  };
  return push(pending_, pending_pos_) && push(replies_, replies_pos_);
}

void TelnetLine::answer(Side& side, bool on, bool agree, uint8_t yes, uint8_t no, uint8_t opt) {
  switch (side) {
    case Side::No:
      if (!on) break;  // already off: nothing to say
      if (agree) side = Side::Yes;
      send_command(agree ? yes : no, opt);
      break;
    case Side::Yes:
      if (on) break;  // already on
      side = Side::No;
      send_command(no, opt);
      break;
    case Side::WantYes:  // the answer to our own request: not answered again
      side = on ? Side::Yes : Side::No;
      break;
  }
}

void TelnetLine::negotiate(uint8_t verb, uint8_t opt) {
  switch (verb) {
    case DO:
    case DONT:
      answer(us_[opt], verb == DO, we_offer(opt), WILL, WONT, opt);
      break;
    case WILL:
    case WONT:
      answer(him_[opt], verb == WILL, we_accept(opt), DO, DONT, opt);
      break;
  }
}

bool TelnetLine::decode(uint8_t b, uint8_t& out) {
  switch (state_) {
    case State::Data:
      if (b == IAC) {
        state_ = State::Iac;
        return false;
      }
      // CR NUL, CR LF and a lone LF are the caller's Enter, which the door takes as CR. A
      // command between the CR and its LF changes nothing.
      if (after_cr_) {
        after_cr_ = false;
        if (b == 0 || b == '\n') return false;
      }
      if (b == '\r') after_cr_ = true;
      out = b == '\n' ? uint8_t('\r') : b;
      return true;
    case State::Iac:
      state_ = State::Data;
      if (b == IAC) {
        after_cr_ = false;
        out = IAC;
        return true;
      }
      if (b == EC) {  // the client's Backspace, as a modem caller's arrives
        after_cr_ = false;
        out = '\b';
        return true;
      }
      if (b == SB) {
        state_ = State::Sub;
      } else if (b >= WILL) {
        verb_ = b;
        state_ = State::Option;
      }
      // NOP, GA, AYT, ...: nothing for the door.
      return false;
    case State::Option:
      negotiate(verb_, b);
      state_ = State::Data;
      return false;
    case State::Sub:
      if (b == IAC) state_ = State::SubIac;
      return false;
    case State::SubIac:
      state_ = b == SE ? State::Data : State::Sub;  // IAC IAC inside stays in it
      return false;
  }
  return false;
}

size_t TelnetLine::read(std::span<uint8_t> into) {
  size_t got = 0;
  // A stream of nothing but commands gives no data: the scan is bounded all the same, so
  // that a caller who keeps sending them cannot hold the door in here.
  for (size_t scanned = 0; got < into.size() && scanned < MAX_READ_SCAN;) {
    size_t n = inner_->read(
        std::span(raw_).first(std::min({into.size() - got, CHUNK, MAX_READ_SCAN - scanned})));
    if (n == 0) break;
    scanned += n;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b;
      if (decode(raw_[i], b)) into[got++] = b;
    }
  }
  push_pending();
  return got;
}

size_t TelnetLine::write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  // What was encoded earlier goes first; new bytes only when it has all gone.
  if (!push_pending()) return 0;
  bytes = bytes.first(std::min(bytes.size(), CHUNK));
  if (std::find(bytes.begin(), bytes.end(), IAC) == bytes.end()) return inner_->write(bytes);
  // 0xFF as data goes out as IAC IAC; the encoded bytes are kept until the line takes them.
  for (uint8_t b : bytes) {
    pending_.push_back(b);
    if (b == IAC) pending_.push_back(IAC);
  }
  push_pending();
  return bytes.size();
}

void TelnetLine::set_dtr(bool on) {
  if (!on) push_pending();
  inner_->set_dtr(on);
}

void TelnetLine::flush() {
  push_pending();
  inner_->flush();
}

void TelnetLine::service(uint64_t now_ns) {
  inner_->service(now_ns);
  push_pending();
}

uint64_t TelnetLine::next_event_ns(uint64_t now_ns) const {
  return inner_->next_event_ns(now_ns);
}

}  // namespace host
