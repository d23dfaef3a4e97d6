// A UTF-8 caller's line over a scripted one: code page 437 out as UTF-8 (checked against
// the C library's own IBM437 converter), controls and escape sequences untouched, and the
// caller's UTF-8 taken back to CP437 however the reads split it.
#include "host/charset_line.h"

#include <gtest/gtest.h>

#include <string>

#include "host/scripted_line.h"
#include "support/iconv_utf8.h"

namespace {

// The inner line is declared before the codec that works on it, so it is destroyed after it. Tests
// script the inner line directly and look at the codec's side through the two helpers.
struct Utf8Fixture : ::testing::Test {
  host::ScriptedLine raw;
  std::unique_ptr<host::Utf8Line> line = std::make_unique<host::Utf8Line>(raw);
  // The codec may take only part of a write, so the rest is offered again. Its return value counts
  // CP437 bytes taken, not the UTF-8 bytes they grow into. A return of 0 ends the loop, which
  // would otherwise spin, and the count check then reports the shortfall.
  std::string sent(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      size_t n =
          line->write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
      if (n == 0) break;
      done += n;
    }
    EXPECT_EQ(done, bytes.size());
    return raw.take_received();
  }
  std::string read_all() {
    std::string out;
    uint8_t buf[64];
    while (size_t n = line->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
};

TEST_F(Utf8Fixture, EveryCp437CharacterGoesOutAsItsUnicodeForm) {
  // The counter is an int because an 8-bit one would wrap from FF to 0 and never end the loop.
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string one(1, char(b));
    EXPECT_EQ(sent(one), test::iconv_utf8(one)) << "byte " << b;
  }
}

TEST_F(Utf8Fixture, ControlBytesAndEscapeSequencesGoOutUnchanged) {
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii.push_back(char(b));
  EXPECT_EQ(sent(ascii), ascii);
  // The three box bytes between the sequences must change while everything around them stays,
  // including bell and backspace, for which CP437 also has glyphs.
  const std::string screen = "\x1b[2J\x1b[H\x1b[1;37;44m\xC9\xCD\xBB\r\n\x07\x08";
  EXPECT_EQ(sent(screen), "\x1b[2J\x1b[H\x1b[1;37;44m\u2554\u2550\u2557\r\n\x07\x08");
}

TEST_F(Utf8Fixture, WhatTheCallerTypesComesBackAsCp437WhereverTheReadsSplit) {
  std::string cp437;
  for (int b = 0x80; b <= 0xFF; ++b) cp437.push_back(char(b));
  const std::string typed = "Go \r\x08\x7f\x1b[A" + test::iconv_utf8(cp437) + "!";
  const std::string expected = "Go \r\x08\x7f\x1b[A" + cp437 + "!";
  // Cuts at 0 and at the full length leave one part empty. The others fall at every byte, also
  // inside a character: a box corner sent as E2 95 94 may arrive as E2 and then 95 94, and the
  // codec has to hold the E2 until the rest comes.
  for (size_t cut = 0; cut <= typed.size(); ++cut) {
    // A fresh line and codec for each cut keep a half-read character from leaking into the next
    // round.
    host::ScriptedLine caller;
    host::Utf8Line utf8(caller);
    std::string got;
    uint8_t buf[512];
    for (const std::string& part : {typed.substr(0, cut), typed.substr(cut)}) {
      caller.push(part);
      while (size_t n = utf8.read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
    }
    ASSERT_EQ(got, expected) << "read cut at " << cut;
  }
}

struct DropCase {
  const char* name;
  std::string in, out;
};

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class Utf8Drops : public Utf8Fixture, public ::testing::WithParamInterface<DropCase> {};

TEST_P(Utf8Drops, WhatCp437LacksOrIsMalformedIsDropped) {
  raw.push(GetParam().in);
  EXPECT_EQ(read_all(), GetParam().out);
}

// U+263A and U+2022 are the glyphs of codes 01 and 07, and turning them back would let typed text
// produce control codes. A new lead byte abandons an unfinished character but starts its own, so
// E2 95 C3 A9 yields just 82. Some literals are split because a following b would be read as part
// of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Input, Utf8Drops,
    ::testing::Values(DropCase{"EuroSign", "a\u20ACb", "ab"},
                      DropCase{"FourByteCharacter", "a\U0001F600b", "ab"},
                      DropCase{"ControlGlyphIsNoControl", "a\u263A\u2022b", "ab"},
                      DropCase{"LoneContinuation",
                               "a\x80\xBF"
                               "b",
                               "ab"},
                      DropCase{"CutShortByAnAsciiByte",
                               "a\xE2\x95"
                               "b",
                               "ab"},
                      DropCase{"CutShortByANewCharacter", "\xE2\x95\xC3\xA9", "\x82"},
                      DropCase{"OverlongSlash",
                               "a\xC0\xAF\xE0\x80\xAF"
                               "b",
                               "ab"},
                      DropCase{"Surrogate",
                               "a\xED\xA0\x80"
                               "b",
                               "ab"},
                      DropCase{"BytesNoCharacterStartsWith",
                               "a\xF5\xFF\xFE"
                               "b",
                               "ab"},
                      DropCase{"RawCp437Byte", "caf\x82!", "caf!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Utf8Fixture, OutputTheInnerLineRefusesIsKeptAndSentInOrder) {
  raw.set_accepting(false);
  const uint8_t box[] = {0xC9, 'x'};
  // Both bytes count as taken although the inner line accepts nothing, because the codec keeps
  // their converted form. Until that has gone out it takes no more, which preserves the order.
  EXPECT_EQ(line->write(box, 2), 2u);
  const uint8_t more[] = {'y'};
  EXPECT_EQ(line->write(more, 1), 0u);  // not before the kept bytes
  EXPECT_EQ(line->write(more, 0), 0u);
  raw.set_accepting(true);
  line->flush();
  EXPECT_EQ(line->write(more, 1), 1u);
  EXPECT_EQ(raw.take_received(), "\u2554xy");
}

TEST(Charset, Cp437IsTheLineItselfAndUtf8WrapsIt) {
  auto plain = std::make_unique<host::ScriptedLine>();
  // The address is noted before the move, so the test can tell that the same object comes back and
  // not a wrapper.
  host::Line* inner = plain.get();
  EXPECT_EQ(host::with_charset(std::move(plain), host::Charset::Cp437).get(), inner);
  auto wrapped = host::with_charset(std::make_unique<host::ScriptedLine>(), host::Charset::Utf8);
  EXPECT_NE(dynamic_cast<host::Utf8Line*>(wrapped.get()), nullptr);
}

}  // namespace
