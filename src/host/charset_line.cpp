#include "host/charset_line.h"

#include <algorithm>
#include <array>
#include <string>

#include "host/cp437_table.h"

namespace host {

namespace {
constexpr size_t CHUNK = 4096;

// The UTF-8 bytes of each CP437 byte as sent to the caller: itself below 80h.
struct Encoded {
  uint8_t length = 0;
  uint8_t bytes[3] = {};
};
const std::array<Encoded, 256> utf8_of = [] {
  std::array<Encoded, 256> table{};
  for (int b = 0; b < 256; ++b) {
    std::string s;
    append_utf8(s, b < 0x80 ? uint32_t(b) : cp437_to_unicode[b]);
    table[size_t(b)].length = uint8_t(s.size());
    for (size_t i = 0; i < s.size(); ++i) table[size_t(b)].bytes[i] = uint8_t(s[i]);
  }
  return table;
}();
}  // namespace

Utf8Line::Utf8Line(std::unique_ptr<Line> inner) : owned_(std::move(inner)), inner_(*owned_) {
  raw_.resize(CHUNK);
}

Utf8Line::Utf8Line(Line& inner) : inner_(inner) {
  raw_.resize(CHUNK);
}

bool Utf8Line::decode(uint8_t b, uint8_t& out) {
  if (b < 0x80) {
    need_ = 0;  // a character cut short is dropped; the byte stands alone
    out = b;
    return true;
  }
  if (b < 0xC0) {  // a continuation byte
    if (need_ == 0) return false;
    code_point_ = code_point_ << 6 | (b & 0x3F);
    if (--need_ > 0) return false;
    if (code_point_ < least_ || (code_point_ >= 0xD800 && code_point_ <= 0xDFFF)) return false;
    out = cp437_from_unicode(code_point_);
    return out != 0;
  }
  // A lead byte starts a new character, whatever was under way.
  if (b < 0xE0) {
    need_ = 1;
    code_point_ = b & 0x1F;
    least_ = 0x80;
  } else if (b < 0xF0) {
    need_ = 2;
    code_point_ = b & 0x0F;
    least_ = 0x800;
  } else if (b < 0xF5) {
    need_ = 3;
    code_point_ = b & 0x07;
    least_ = 0x10000;
  } else {
    need_ = 0;  // F5h-FFh start nothing
  }
  return false;
}

size_t Utf8Line::read(std::span<uint8_t> into) {
  // Each byte read gives at most one byte for the door, and bytes that give none (a stream
  // of malformed sequences) are looked at only so far in one call.
  size_t got = 0;
  for (size_t scanned = 0; got < into.size() && scanned < MAX_READ_SCAN;) {
    size_t n = inner_.read(
        std::span(raw_).first(std::min({into.size() - got, CHUNK, MAX_READ_SCAN - scanned})));
    if (n == 0) break;
    scanned += n;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b;
      if (decode(raw_[i], b)) into[got++] = b;
    }
  }
  return got;
}

bool Utf8Line::push_pending() {
  while (pending_pos_ < pending_.size()) {
    size_t n = inner_.write(std::span(pending_).subspan(pending_pos_));
    if (n == 0) break;
    pending_pos_ += n;
  }
  if (pending_pos_ < pending_.size()) return false;
  pending_.clear();
  pending_pos_ = 0;
  return true;
}

size_t Utf8Line::write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return 0;
  // What was encoded earlier goes first; new bytes only when it has all gone.
  if (!pending_.empty() && !push_pending()) return 0;
  bytes = bytes.first(std::min(bytes.size(), CHUNK));
  if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b < 0x80; }))
    return inner_.write(bytes);
  for (uint8_t b : bytes) {
    const Encoded& e = utf8_of[b];
    pending_.insert(pending_.end(), e.bytes, e.bytes + e.length);
  }
  push_pending();
  return bytes.size();
}

void Utf8Line::set_dtr(bool on) {
  if (!on) push_pending();
  inner_.set_dtr(on);
}

void Utf8Line::flush() {
  push_pending();
  inner_.flush();
}

void Utf8Line::service(uint64_t now_ns) {
  inner_.service(now_ns);
  if (!pending_.empty()) push_pending();
}

std::unique_ptr<Line> with_charset(std::unique_ptr<Line> line, Charset charset) {
  if (charset == Charset::Utf8) return std::make_unique<Utf8Line>(std::move(line));
  return line;
}

}  // namespace host
