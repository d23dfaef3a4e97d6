/*
 * Converts CP437 bytes to UTF-8 through iconv, recording a gtest failure when opening or
 * converting fails.
 */
#include "support/iconv_utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace test {

std::string iconv_utf8(const std::string& cp437) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  EXPECT_NE(cd, iconv_t(-1));
  // No UTF-8 character is longer than four bytes, so the result fits.
  std::string out(cp437.size() * 4, '\0');
  char* in = const_cast<char*>(cp437.data());
  char* to = out.data();
  size_t in_left = cp437.size(), out_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &to, &out_left), size_t(-1));
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace test
