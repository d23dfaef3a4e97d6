// What the import fuzz targets share: the options from the input's first byte, and the
// checks every pack read must pass, whatever the text.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "sysop/import.h"

namespace fuzz {

inline sysop::ImportOptions import_options(uint8_t b) {
  sysop::ImportOptions o;
  o.header = b % 3 == 0   ? sysop::ImportOptions::Header::detect
             : b % 3 == 1 ? sysop::ImportOptions::Header::first_row
                          : sysop::ImportOptions::Header::none;
  o.keep_boolean = b & 0x10;
  return o;
}

// Every question taken fits KORVA.DAT as the door reads it: no control byte, within its
// field, the answer in upper-case plain ASCII; every number is a place in the pack, in
// order; a pack refused whole keeps nothing.
inline void check_pack(const sysop::Pack& pack, std::string_view text) {
  if (!pack.fatal.empty() && (!pack.questions.empty() || !pack.refused.empty())) __builtin_trap();
  const long places = long(text.size()) + 1;
  for (const auto& q : pack.questions) {
    if (q.question.empty() || q.question.size() > korvaq::QUESTION_CHARS) __builtin_trap();
    if (q.answer.empty() || q.answer.size() > korvaq::ANSWER_CHARS) __builtin_trap();
    for (unsigned char c : q.question)
      if (c < 0x20 || c == 0x7F) __builtin_trap();
    for (unsigned char c : q.answer)
      if (c < 0x20 || c >= 0x7F || (c >= 'a' && c <= 'z')) __builtin_trap();
    if (q.line < 1 || q.line > places) __builtin_trap();
  }
  for (const auto& r : pack.refused)
    if (r.where < 1 || r.where > places || r.why.empty()) __builtin_trap();
  if (!std::is_sorted(pack.refused.begin(), pack.refused.end(),
                      [](const auto& a, const auto& b) { return a.where < b.where; }))
    __builtin_trap();
  if (long(pack.questions.size() + pack.refused.size()) > sysop::MAX_PACK_RECORDS + 1)
    __builtin_trap();
}

}  // namespace fuzz
