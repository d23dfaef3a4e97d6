/*
 * Wraps an inner line, decoding what it receives and escaping what is sent. Received bytes go
 * through decode one at a time; its state lasts between reads, and it hands option requests to
 * negotiate. Replies and escaped data share the queue pending_, which push_pending empties in
 * order. New data is accepted only once that queue is empty, so it cannot land inside a sequence
 * that is half sent.
 */
#include "host/telnet.h"

#include <algorithm>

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

TelnetLine::TelnetLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {
  raw_.resize(CHUNK);
  for (uint8_t opt : {OPT_ECHO, OPT_SGA, OPT_BINARY}) {
    us_asked_[opt] = true;
    send_command(WILL, opt);
  }
  for (uint8_t opt : {OPT_SGA, OPT_BINARY}) {
    him_asked_[opt] = true;
    send_command(DO, opt);
  }
  push_pending();
}

void TelnetLine::send_command(uint8_t verb, uint8_t opt) {
  pending_.insert(pending_.end(), {IAC, verb, opt});
}

bool TelnetLine::push_pending() {
  while (pending_pos_ < pending_.size()) {
    size_t n = inner_->write(pending_.data() + pending_pos_, pending_.size() - pending_pos_);
    // The inner line takes no more for now; pending_pos_ marks where the next push resumes.
    if (n == 0) break;
    pending_pos_ += n;
  }
  if (pending_pos_ == pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
    return true;
  }
  return false;
}

// The asked flags tell an answer from a new request. After the constructor's WILL ECHO, a DO ECHO
// turns the option on without a reply, and a repeated DO changes nothing. Had the caller refused
// with DONT, the flag would be cleared, and a later DO would get a fresh WILL.
void TelnetLine::negotiate(uint8_t verb, uint8_t opt) {
  switch (verb) {
    case DO:
      if (!we_offer(opt)) {
        send_command(WONT, opt);
      } else if (!us_[opt]) {
        us_[opt] = true;
        if (!us_asked_[opt]) send_command(WILL, opt);
      }
      us_asked_[opt] = false;
      break;
    case DONT:
      if (us_[opt]) {
        us_[opt] = false;
        if (!us_asked_[opt]) send_command(WONT, opt);
      }
      us_asked_[opt] = false;
      break;
    case WILL:
      if (!we_accept(opt)) {
        send_command(DONT, opt);
      } else if (!him_[opt]) {
        him_[opt] = true;
        if (!him_asked_[opt]) send_command(DO, opt);
      }
      him_asked_[opt] = false;
      break;
    case WONT:
      if (him_[opt]) {
        him_[opt] = false;
        if (!him_asked_[opt]) send_command(DONT, opt);
      }
      him_asked_[opt] = false;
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
        // Cleared whatever byte follows, so CR LF LF gives two Enters: the first LF is dropped,
        // the second becomes a CR.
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

size_t TelnetLine::read(uint8_t* buf, size_t max) {
  size_t got = 0;
  while (got < max) {
    // A raw byte decodes to at most one data byte, so asking for no more than the room left keeps
    // buf from overflowing.
    size_t n = inner_->read(raw_.data(), std::min(max - got, CHUNK));
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b;
      if (decode(raw_[i], b)) buf[got++] = b;
    }
  }
  // Sends the replies negotiate queued during the loop, even when no data came out.
  if (!pending_.empty()) push_pending();
  return got;
}

size_t TelnetLine::write(const uint8_t* buf, size_t len) {
  if (len == 0) return 0;
  // What was encoded earlier goes first; new bytes only when it has all gone.
  if (!pending_.empty() && !push_pending()) return 0;
  len = std::min(len, CHUNK);
  const uint8_t* end = buf + len;
  if (std::find(buf, end, IAC) == end) return inner_->write(buf, len);
  // 0xFF as data goes out as IAC IAC; the encoded bytes are kept until the line takes them.
  for (const uint8_t* p = buf; p != end; ++p) {
    pending_.push_back(*p);
    if (*p == IAC) pending_.push_back(IAC);
  }
  push_pending();
  // Counts the caller's bytes, not the encoded ones, and includes those still queued: the caller
  // must not send them again.
  return len;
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
  // Retries leftovers here, so they go out even if the door writes nothing more.
  if (!pending_.empty()) push_pending();
}

uint64_t TelnetLine::next_event_ns(uint64_t now_ns) const {
  return inner_->next_event_ns(now_ns);
}

}  // namespace host
