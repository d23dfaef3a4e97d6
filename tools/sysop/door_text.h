// Text as the door's files hold it: code page 437, and text mode's line ends (the program
// writes LF, the disk holds CR LF; reading drops every CR and stops at a Ctrl-Z).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sysop {

// What the door's text-mode write of `text` puts on the disk.
std::string to_disk(std::string_view text);
// What the door's text-mode read of the disk bytes gives.
std::string text_mode_read(std::string_view disk);

// CP437 bytes as UTF-8 (the screen glyphs for bytes below 20h).
std::string cp437_to_utf8(std::string_view cp437);
// The CP437 byte of a code point that code page 437 shows: -1 when there is none.
int cp437_of(uint32_t code_point);

// Decodes one UTF-8 sequence at `at`, advancing it; false for bytes that are not UTF-8.
bool next_code_point(std::string_view utf8, size_t& at, uint32_t& code_point);

// Text for an HTML page: & < > " and ' as entities.
std::string html_escape(std::string_view text);

// The time now as strftime writes it with `format`, on the local clock or in UTC.
enum class Zone { local, utc };
std::string now_text(const char* format, Zone zone);

}  // namespace sysop
