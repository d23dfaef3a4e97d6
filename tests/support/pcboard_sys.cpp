/*
 * Builds a drop file as a byte string by writing text and low-byte-first words over a blank image
 * at fixed offsets. The image keeps its size as long as each piece fits, since text that runs past
 * the end would lengthen it.
 */
#include "support/pcboard_sys.h"

#include <cmath>
#include <cstdint>

namespace test {

void put(std::string& image, size_t at, const std::string& text) {
  image.replace(at, text.size(), text);
}

void put16(std::string& image, size_t at, int value) {
  image[at] = char(value & 0xFF);
  image[at + 1] = char((value >> 8) & 0xFF);
}

std::string mbf(double seconds) {
  // Zero has no leading 1 bit; the general path would give it exponent byte 128.
  if (seconds == 0) return std::string(4, '\0');
  int e;
  double f = std::frexp(std::fabs(seconds), &e);  // f in [0.5, 1)
  // For 1.0, f is 0.5 and e is 1, so the mantissa is 0x800000 and the bytes are 00 00 00 81.
  uint32_t mantissa = uint32_t(std::ldexp(f, 24));
  std::string out(4, '\0');
  out[0] = char(mantissa & 0xFF);
  out[1] = char((mantissa >> 8) & 0xFF);
  out[2] = char(((mantissa >> 16) & 0x7F) | (seconds < 0 ? 0x80 : 0));
  out[3] = char(e + 128);
  return out;
}

std::string pcboard_sys() {
  std::string b(144, ' ');
  put(b, 0, "-1");
  put(b, 2, " 0");
  put(b, 4, " 0");
  put(b, 6, " 0");
  put(b, 9, "-1");
  b[11] = 'Y';
  put(b, 13, "38400");
  put(b, 18, "38400");
  put16(b, 23, 7);
  put(b, 25, "LINE           ");
  put(b, 40, "SECRET      ");
  put16(b, 52, 600);
  put16(b, 54, 0);
  put(b, 56, "12:00");
  put16(b, 61, 60);
  put16(b, 63, 1024);
  put16(b, 76, 0);
  put16(b, 78, 5);
  put(b, 84, "LINE TESTER              ");
  put16(b, 109, 60);
  b[111] = 3;
  put(b, 112, "00:00");
  put(b, 117, " 0");
  put(b, 119, " 0");
  // Four NULs are also what mbf(0) gives.
  put(b, 121, std::string(4, '\0'));
  b[125] = '1';
  return b;
}

}  // namespace test
