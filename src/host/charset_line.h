// The caller's character set, a concern of the host line alone: the door and the game only
// ever see code page 437. On a UTF-8 line every byte of 80h and above that the door sends
// goes out as the UTF-8 form of its CP437 character (box drawing, blocks, shades, letters,
// Greek and the rest); bytes below 80h, and with them every control byte and escape
// sequence, go out unchanged. What the caller sends is taken back: a character that CP437
// has becomes its byte, one it lacks is dropped, as is every malformed sequence (overlong
// forms included); a character split across reads is put together.
//
// It sits between the UART and the rest of the line (a telnet codec among it), so the
// telnet layer sees UTF-8 bytes, which never hold 0xFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/line.h"

namespace host {

enum class Charset { Cp437, Utf8 };

class Utf8Line final : public Line {
 public:
  // Received bytes one read() looks at, however many the caller keeps sending.
  static constexpr size_t MAX_READ_SCAN = 16 * 1024;

  explicit Utf8Line(std::unique_ptr<Line> inner);
  // Over a line that the caller keeps (tests).
  explicit Utf8Line(Line& inner);

  using Line::read;
  using Line::write;
  size_t read(std::span<uint8_t> into) override;
  size_t write(std::span<const uint8_t> bytes) override;
  bool dcd() const override { return inner_.dcd(); }
  bool cts() const override { return inner_.cts(); }
  bool dsr() const override { return inner_.dsr(); }
  void set_dtr(bool on) override;
  void set_rts(bool on) override { inner_.set_rts(on); }
  bool gone() const override { return inner_.gone(); }
  void hang_up() override { inner_.hang_up(); }
  uint64_t char_time_ns() const override { return inner_.char_time_ns(); }
  int wait_fd() const override { return inner_.wait_fd(); }
  void flush() override;
  void service(uint64_t now_ns) override;
  uint64_t next_event_ns(uint64_t now_ns) const override { return inner_.next_event_ns(now_ns); }

 private:
  // Decodes one received byte; true with `out` set when it completes a CP437 character.
  bool decode(uint8_t b, uint8_t& out);
  bool push_pending();

  std::unique_ptr<Line> owned_;
  Line& inner_;
  // The character being received: continuation bytes still to come, the code point so far
  // and the least code point its length may carry (anything less is an overlong form).
  int need_ = 0;
  uint32_t code_point_ = 0, least_ = 0;
  std::vector<uint8_t> pending_;  // encoded output the inner line has not taken yet
  size_t pending_pos_ = 0;
  std::vector<uint8_t> raw_;
};

// `line` as it is for CP437, or inside a Utf8Line.
std::unique_ptr<Line> with_charset(std::unique_ptr<Line> line, Charset charset);

}  // namespace host
