#include "support/pcboard_sys.h"

namespace test {

namespace {

void put(std::string& b, size_t at, const std::string& s) {
  b.replace(at, s.size(), s);
}

void put16(std::string& b, size_t at, int v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}

}  // namespace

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
  put(b, 121, std::string(4, '\0'));
  b[125] = '1';
  return b;
}

}  // namespace test
