// A PCBOARD.SYS as a BBS writes it for a test call.
#pragma once
#include <cstddef>
#include <string>

namespace test {

// Building a drop file's bytes: `text` over the image from `at`; a 16-bit little-endian word.
void put(std::string& image, size_t at, const std::string& text);
void put16(std::string& image, size_t at, int value);
// Seconds as a single-precision Microsoft Binary Format number: 0.1mmm... x 2^(exp - 128),
// stored as three mantissa bytes (low first, the leading 1 replaced by the sign in byte 2)
// and the exponent byte.
std::string mbf(double seconds);

// A new-layout PCBOARD.SYS (144 bytes) for LINE TESTER on COM1 with ANSI, 60 minutes left
// and no event.
std::string pcboard_sys();

}  // namespace test
