// The question file KORVA.DAT's layout, which the door and the sysop's tool korvaq share:
// record n at byte (n - 1) * 80, each 78 characters and CR LF, characters 1-50 the question
// and 51-78 the answer; records after the 410th are never asked.
#pragma once

namespace question_layout {
inline constexpr int QUESTION_CHARS = 50;
inline constexpr int ANSWER_CHARS = 28;
inline constexpr int LINE_CHARS = QUESTION_CHARS + ANSWER_CHARS;
inline constexpr long RECORD_BYTES = LINE_CHARS + 2;  // and CR LF
inline constexpr int LAST_QUESTION = 410;
}  // namespace question_layout
