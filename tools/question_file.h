// The question file KORVA.DAT as the door reads it, for the sysop's tool korvaq: checking a
// file, building one from the friendlier source form, and turning one back into that form.
//
// The door finds record n at byte (n - 1) * 80 and reads 79 characters in text mode (CR
// dropped, Ctrl-Z ends the data): so every line must be exactly 78 characters and CR LF.
// Characters 1-50 are the question, 51-78 the answer. The door counts N, the letters and
// digits of the answer, and compares only the first N characters of the guess with the
// answer; it never raises the answer to upper case, and records after 410 are never asked.
//
// Source form: one question a line, "question | answer"; blank lines and lines beginning
// with '#' are skipped; the answer is raised to upper case.
// Header only: tools/*.cpp are each built into a program, and the tests include this too.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "game/question_layout.h"

namespace korvaq {

using question_layout::ANSWER_CHARS;
using question_layout::LINE_CHARS;
using question_layout::QUESTION_CHARS;
constexpr int LAST_RECORD = question_layout::LAST_QUESTION;
constexpr char CTRL_Z = 0x1A;

enum class Severity { error, warning };

struct Finding {
  Severity severity;
  int line;  // 1-based line of the file, 0 for the whole file
  std::string text;
};

struct Report {
  std::vector<Finding> findings;
  int records = 0;  // complete records the door can ask
  int count(Severity s) const {
    int n = 0;
    for (const auto& f : findings) n += f.severity == s;
    return n;
  }
  void add(Severity s, int line, std::string text) {
    findings.push_back({s, line, std::move(text)});
  }
};

struct Question {
  std::string question;  // at most 50 characters
  std::string answer;    // at most 28 characters, upper case
  int line = 0;          // where it stood in the source
};

std::string compared_part(std::string_view answer);

namespace detail {
inline bool is_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool is_lower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
// The door's line editor takes only the characters 32 to 127.
inline bool typable(unsigned char c) {
  return c >= 32 && c < 128;
}
inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return trim_right(s);
}
inline std::string in_quotes(std::string_view s) {
  std::string out(1, '\'');
  out.append(s);
  out += '\'';
  return out;
}

// The answer checks that the file and the source form share; `answer` is the answer as the
// door holds it (source answers already raised to upper case).
inline void check_answer(Report& r, int line, std::string_view answer) {
  const std::string_view shown = trim_right(answer);
  if (shown.empty()) {
    r.add(Severity::error, line, "no answer: any guess beginning with a space is right");
    return;
  }
  for (unsigned char c : shown) {
    if (c == 0) {
      r.add(Severity::error, line, "NUL byte in the answer: the door stops reading it there");
      return;
    }
  }
  const std::string compared = compared_part(answer);
  for (unsigned char c : compared) {
    if (is_lower(c)) {
      r.add(Severity::error, line,
            "lower-case letter in the answer " + in_quotes(shown) +
                ": the door never matches it (answers must be upper case)");
      break;
    }
  }
  for (unsigned char c : compared) {
    if (!typable(c)) {
      r.add(Severity::error, line,
            "the answer " + in_quotes(shown) + " holds a character no caller can type");
      break;
    }
  }
  if (compared.size() < shown.size())
    r.add(Severity::warning, line,
          "only " + in_quotes(compared) + " of the answer " + in_quotes(shown) +
              " is compared: a guess that begins with it is right");
}
}  // namespace detail

// What the door compares of an answer field: its first N characters, N being its letters
// and digits (at least 1).
std::string compared_part(std::string_view answer);

// Checks a whole KORVA.DAT given as its bytes.
Report check_dat(std::string_view bytes);
// Reads the source form; `questions` gets every line that could be read.
Report parse_source(std::string_view text, std::vector<Question>& questions);
// The bytes of KORVA.DAT for these questions.
std::string build_dat(const std::vector<Question>& questions);
// The source form of a KORVA.DAT (its complete records).
std::string to_source(std::string_view dat_bytes);

// 0 no findings, 1 errors, 2 warnings only.
int exit_status(const Report& report);
// One line per finding and a closing summary.
std::string format_report(const Report& report, const std::string& file_name);

inline std::string compared_part(std::string_view answer) {
  int n = 0;
  for (unsigned char c : answer.substr(0, ANSWER_CHARS + 1)) {
    if (c == 0) break;
    n += detail::is_letter(c) || detail::is_digit(c);
  }
  if (n == 0) n = 1;
  std::string part(answer.substr(0, size_t(n)));
  return part;
}

inline Report check_dat(std::string_view bytes) {
  using detail::in_quotes;
  Report r;
  std::string_view data = bytes;
  const size_t ctrl_z = bytes.find(CTRL_Z);
  int lines_before_z = 0;
  if (ctrl_z != std::string_view::npos) {
    data = bytes.substr(0, ctrl_z);
    for (char c : data) lines_before_z += c == '\n';
    // A Ctrl-Z as the very last byte (as DOS editors leave it) ends nothing.
    if (ctrl_z + 1 < bytes.size())
      r.add(Severity::error, lines_before_z + 1,
            "Ctrl-Z ends the data here: the door never reads what follows it");
  }
  int line = 0;
  bool aligned = true;
  size_t pos = 0;
  while (pos < data.size()) {
    ++line;
    const size_t lf = data.find('\n', pos);
    if (lf == std::string_view::npos) {
      r.add(Severity::error, line, "the last line has no CR LF: the door never asks it");
      break;
    }
    std::string_view text = data.substr(pos, lf - pos);
    const bool crlf = !text.empty() && text.back() == '\r';
    if (crlf) text.remove_suffix(1);
    pos = lf + 1;
    if (!crlf || text.size() != size_t(LINE_CHARS)) {
      std::string why = !crlf ? "ends with a bare LF"
                              : "is " + std::to_string(text.size()) + " characters, not 78";
      if (crlf && text.size() > size_t(LINE_CHARS))
        why += " (a question or answer longer than its field?)";
      r.add(Severity::error, line,
            "the line " + why + ": every line must be 78 characters and CR LF" +
                (aligned ? "; the door reads this line and every later one from the wrong place"
                         : ""));
      aligned = false;
      continue;
    }
    if (!aligned) continue;  // read from the wrong place: already reported
    ++r.records;
    if (r.records > LAST_RECORD) continue;
    const std::string_view question = detail::trim_right(text.substr(0, QUESTION_CHARS));
    if (question.empty()) r.add(Severity::warning, line, "the question is empty");
    for (unsigned char c : text.substr(0, QUESTION_CHARS))
      if (c == 0) {
        r.add(Severity::error, line, "NUL byte in the question: the door shows it cut short");
        break;
      }
    std::string field(text.substr(QUESTION_CHARS));
    field += '\n';
    detail::check_answer(r, line, field);
  }
  if (r.records > LAST_RECORD)
    r.add(Severity::warning, 0,
          "the file holds " + std::to_string(r.records) + " records: records " +
              std::to_string(LAST_RECORD + 1) + " on are never asked (after record " +
              std::to_string(LAST_RECORD) + " the door goes back to record 1)");
  if (r.records == 0)
    r.add(Severity::error, 0, "no complete record: the door treats the file as missing");
  return r;
}

inline Report parse_source(std::string_view text, std::vector<Question>& questions) {
  using detail::in_quotes;
  Report r;
  int line = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    ++line;
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view raw = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view content = detail::trim(raw);
    if (content.empty() || content.front() == '#') continue;
    const size_t bar = content.rfind('|');
    if (bar == std::string_view::npos) {
      r.add(Severity::error, line, "no '|' between the question and the answer");
      continue;
    }
    Question q;
    q.line = line;
    q.question = std::string(detail::trim(content.substr(0, bar)));
    const std::string_view answer = detail::trim(content.substr(bar + 1));
    for (char c : answer) q.answer += detail::is_lower(c) ? char(c - 'a' + 'A') : c;
    bool bad = false;
    if (q.question.size() > size_t(QUESTION_CHARS)) {
      r.add(Severity::error, line,
            "the question is " + std::to_string(q.question.size()) + " characters, " +
                std::to_string(QUESTION_CHARS) + " fit");
      bad = true;
    }
    if (q.answer.size() > size_t(ANSWER_CHARS)) {
      r.add(Severity::error, line,
            "the answer " + in_quotes(q.answer) + " is longer than the field (" +
                std::to_string(ANSWER_CHARS) + " characters)");
      bad = true;
    }
    for (unsigned char c : raw)
      if (c == CTRL_Z || c == 0 || (c < 32 && c != '\t')) {
        r.add(Severity::error, line, "a control character (Ctrl-Z, NUL...) in the line");
        bad = true;
        break;
      }
    for (unsigned char c : q.question)
      if (c >= 128) {
        r.add(Severity::warning, line,
              "the question holds bytes above 127: callers see them as code page 437");
        break;
      }
    if (bad) continue;
    std::string field = q.answer;
    field.resize(ANSWER_CHARS, ' ');
    detail::check_answer(r, line, field + "\n");
    questions.push_back(std::move(q));
  }
  r.records = int(questions.size());
  if (questions.size() > size_t(LAST_RECORD))
    r.add(Severity::warning, 0,
          std::to_string(questions.size()) + " questions: only the first " +
              std::to_string(LAST_RECORD) + " are ever asked");
  if (questions.empty()) r.add(Severity::error, 0, "no question in the source");
  return r;
}

inline std::string build_dat(const std::vector<Question>& questions) {
  std::string out;
  for (const auto& q : questions) {
    std::string line = q.question;
    line.resize(QUESTION_CHARS, ' ');
    std::string answer = q.answer;
    answer.resize(ANSWER_CHARS, ' ');
    out += line + answer + "\r\n";
  }
  return out;
}

inline std::string to_source(std::string_view dat_bytes) {
  std::string out = "# question | answer\n";
  const size_t end = dat_bytes.find(CTRL_Z);
  const std::string_view data = dat_bytes.substr(0, end);
  for (size_t pos = 0; pos + LINE_CHARS + 2 <= data.size(); pos += LINE_CHARS + 2) {
    const std::string_view line = data.substr(pos, LINE_CHARS);
    out += std::string(detail::trim_right(line.substr(0, QUESTION_CHARS))) + " | " +
           std::string(detail::trim(line.substr(QUESTION_CHARS))) + "\n";
  }
  return out;
}

inline int exit_status(const Report& report) {
  if (report.count(Severity::error)) return 1;
  if (report.count(Severity::warning)) return 2;
  return 0;
}

inline std::string format_report(const Report& report, const std::string& file_name) {
  std::string out;
  for (const auto& f : report.findings) {
    out += file_name;
    if (f.line) {
      out += ':';
      out += std::to_string(f.line);
    }
    out += f.severity == Severity::error ? ": error: " : ": warning: ";
    out += f.text + "\n";
  }
  out += file_name + ": " + std::to_string(report.records) + " questions, " +
         std::to_string(report.count(Severity::error)) + " errors, " +
         std::to_string(report.count(Severity::warning)) + " warnings\n";
  return out;
}

}  // namespace korvaq
