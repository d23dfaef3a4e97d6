/*
 * Converts text between line-end styles, code page 437, UTF-8 and HTML, and formats the current
 * time. The functions share no state and do not call each other; a caller can pair next_code_point
 * with cp437_of to turn UTF-8 into code page bytes one character at a time.
 */
#include "sysop/door_text.h"

#include <ctime>

#include "host/cp437_table.h"

namespace sysop {

std::string to_disk(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 40);
  for (char c : text) {
    // Expects bare LF: a CR LF already in the text would become CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string text_mode_read(std::string_view disk) {
  std::string out;
  out.reserve(disk.size());
  for (char c : disk) {
    // 0x1A is the DOS end-of-file mark; it and what follows are dropped.
    if (c == '\x1a') break;
    if (c != '\r') out += c;
  }
  return out;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    if (c == '\n' || c == '\r' || c == '\t')
      out += char(c);
    else if (c == 0)
      out += ' ';
    else
      host::append_utf8(out, host::cp437_to_unicode[c]);
  }
  return out;
}

int cp437_of(uint32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return int(code_point);
  for (int b = 0x80; b < 256; ++b)
    if (host::cp437_to_unicode[b] == code_point) return b;
  return -1;
}

// `at` must be below s.size(). It moves only on success, so after false the caller must step on
// itself. The bytes E2 82 AC give 2, then 130, then 8364, which is U+20AC.
bool next_code_point(std::string_view s, size_t& at, uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[at]);
  int extra;
  uint32_t min;
  if (b < 0x80) {
    cp = b;
    ++at;
    return true;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (at + size_t(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[at + size_t(k)]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // `min` refuses overlong forms: C0 AF would give 0x2F, which fits one byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  at += size_t(extra) + 1;
  return true;
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  return out;
}

std::string now_text(const char* format, Zone zone) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (zone == Zone::utc)
    gmtime_r(&now, &parts);
  else
    localtime_r(&now, &parts);
  char text[64];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

}  // namespace sysop
