// Code page 437 to UTF-8 by the C library's own IBM437 converter: a second opinion on the
// door's own table.
#pragma once
#include <string>

namespace test {

std::string iconv_utf8(const std::string& cp437);

}  // namespace test
