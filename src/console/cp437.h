// Code page 437 text written as UTF-8 in the source: cp437("╔══╗") is turned into the
// CP437 bytes at compile time, so screens stay readable in the code.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "host/cp437_table.h"

namespace cp437_detail {
consteval uint32_t decode(const char* s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  uint32_t cp = b & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return cp;
}
consteval uint8_t encode(uint32_t cp) {
  if (cp < 0x80) return uint8_t(cp);
  for (int b = 0x80; b < 256; ++b)
    if (host::cp437_to_unicode[b] == cp) return uint8_t(b);
  throw "character not in code page 437";
}
}  // namespace cp437_detail

template <size_t N>
struct Cp437Text {
  std::array<char, N> bytes{};
  size_t length = 0;
  constexpr const char* c_str() const { return bytes.data(); }
  constexpr operator const char*() const { return bytes.data(); }
};

// The CP437 bytes of a UTF-8 literal, NUL-terminated.
template <size_t N>
consteval Cp437Text<N> cp437(const char (&utf8)[N]) {
  Cp437Text<N> out;
  size_t i = 0, o = 0;
  while (i < N - 1) out.bytes[o++] = char(cp437_detail::encode(cp437_detail::decode(utf8, i)));
  out.bytes[o] = 0;
  out.length = o;
  return out;
}
