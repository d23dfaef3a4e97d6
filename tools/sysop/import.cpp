/*
 * Turns a question pack, CSV or open trivia JSON, into new records of KORVA.DAT. read_pack_file
 * loads the bytes, and read_csv or read_opentdb parses them into a Pack through a shared
 * Collector, which converts both fields, refuses repeats inside the pack and runs the answer
 * check. import_pack does that work before it takes the node lock; under the lock it finishes a
 * pending update, compares the pack with the records already held and replaces the file in one
 * call. A reason in `fatal` refuses the whole pack, while other refusals carry the line or entry
 * they belong to.
 */
#include "sysop/import.h"

#include <csv.h>
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "sysop/door_text.h"
#include "sysop/pending.h"

namespace sysop {

namespace {

// Surrogates and values above 10FFFF must be kept out by the caller, as decode_html does. For
// example, U+00E9 takes the two-byte branch: C0 | 3 gives C3 and 80 | 29h gives A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string hex(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", cp);
  return buf;
}

// Typographic punctuation that code page 437 lacks, as the plain forms a caller types.
const char* plain_form(uint32_t cp) {
  switch (cp) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x2032:
      return "'";
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2033:
      return "\"";
    case 0x2010:
    case 0x2011:
    case 0x2013:
    case 0x2014:
    case 0x2212:
      return "-";
    case 0x2026:
      return "...";
    // Becoming a plain space lets to_field trim it at the ends and duplicate_key fold it into a
    // run.
    case 0x00A0:
      return " ";
    case 0x00AD:
      return "";  // soft hyphen
    default:
      // Null means no substitution, while the empty string above drops the character. to_field
      // tests the pointer, so the two must stay distinct.
      return nullptr;
  }
}

// Questions compare without case and with runs of spaces as one.
std::string duplicate_key(std::string_view question) {
  // Works on code page 437 bytes, both for pack fields and for slices of KORVA.DAT, where trailing
  // pad spaces must not count. "  What  is it? " gives "WHAT IS IT?". Only a to z are folded, so
  // accented letters that differ in case stay different.
  std::string key;
  for (char c : question) {
    if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
    key += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
  }
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

// The one way into a Pack for both readers. It writes through a reference, so the Pack must
// outlive it, and `where` is a line or an entry according to pack.by_entry.
struct Collector {
  Pack& pack;
  std::map<std::string, long> seen;  // duplicate key -> where
  long records = 0;

  // Counts one more record; false, with the whole pack refused, past MAX_PACK_RECORDS.
  bool count_record() {
    // The count goes up before the test: record 20,000 passes and record 20,001 sets `fatal`.
    if (++records <= MAX_PACK_RECORDS) return true;
    if (pack.fatal.empty())
      pack.fatal = "more than " + std::to_string(MAX_PACK_RECORDS) +
                   (pack.by_entry ? " entries" : " rows") +
                   ": more than a pack may hold (the door asks at most 410)";
    return false;
  }

  void refuse(long where, std::string why) { pack.refused.push_back({where, std::move(why)}); }

  // Runs the checks from cheapest to last and stops at the first that fails, so a record has at
  // most one refusal. A record that fails in to_field returns before its key is stored, so a
  // later, good copy of the question can still be taken.
  void add(long where, std::string_view question_utf8, std::string_view answer_utf8) {
    std::string why;
    korvaq::Question q;
    // import_pack reads this number back when it refuses a question that passed here.
    q.line = int(where);
    q.question = to_field(question_utf8, false, why);
    if (!why.empty()) return refuse(where, why);
    q.answer = to_field(answer_utf8, true, why);
    if (!why.empty()) return refuse(where, why);
    const std::string key = duplicate_key(q.question);
    // emplace leaves an existing entry alone, so the message names the first place the question
    // stood.
    if (auto [it, fresh] = seen.emplace(key, where); !fresh)
      return refuse(where, "the same question as " +
                               std::string(pack.by_entry ? "entry " : "line ") +
                               std::to_string(it->second));
    korvaq::Report r;
    // check_answer is given the answer padded to its full width with a line end. The padding goes
    // on a copy, and resize can't cut anything because to_field has already held the answer to
    // ANSWER_CHARS.
    std::string field = q.answer;
    field.resize(korvaq::ANSWER_CHARS, ' ');
    korvaq::detail::check_answer(r, int(where), field + "\n");
    for (const auto& f : r.findings) {
      // An error refuses the record at once; a lesser finding becomes a note and the record still
      // goes in.
      if (f.severity == korvaq::Severity::error) return refuse(where, f.text);
      pack.notes.push_back({where, f.text});
    }
    pack.questions.push_back(std::move(q));
  }
};

std::string trimmed_lower(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// One CSV record at a time from libcsv, with the line it began on.
struct CsvReader {
  Collector& out;
  const ImportOptions& options;
  std::vector<std::string> fields;
  // `line` is where the reader stands and `row_line` where the current record began. They part
  // when a quoted field holds line ends.
  long line = 1, row_line = 1;
  // `first_row` stays true across blank rows and is cleared by the first row with content, or by a
  // first row refused for its quoting.
  bool in_row = false, first_row = true;

  // Static because libcsv takes plain function pointers; the reader itself comes back through the
  // void pointer. The field is copied by length, so a zero byte inside it does not end it.
  static void on_field(void* data, size_t length, void* self) {
    static_cast<CsvReader*>(self)->fields.emplace_back(static_cast<const char*>(data), length);
  }
  static void on_row(int, void* self) { static_cast<CsvReader*>(self)->row(); }

  // Called by libcsv when a record ends, with its fields already gathered by on_field. Clearing
  // in_row here lets read_csv note the start line of the next record.
  void row() {
    in_row = false;
    std::vector<std::string> f = std::move(fields);
    fields.clear();
    const bool blank = std::all_of(f.begin(), f.end(), [](const std::string& s) {
      return s.find_first_not_of(" \t") == std::string::npos;
    });
    // A blank row neither counts toward the limit nor uses up the chance of a header. A header row
    // does count, since it is recognised only after this.
    if (blank || !out.count_record()) return;
    const bool header_row = first_row;
    first_row = false;
    if (header_row && (options.header == ImportOptions::Header::first_row ||
                       (options.header == ImportOptions::Header::detect && f.size() == 2 &&
                        trimmed_lower(f[0]) == "question" && trimmed_lower(f[1]) == "answer")))
      return;
    if (f.size() != 2)
      return out.refuse(row_line, std::to_string(f.size()) +
                                      (f.size() == 1 ? " field" : " fields") +
                                      ": a row is question,answer (quote a field that holds a "
                                      "comma)");
    out.add(row_line, f[0], f[1]);
  }
};

}  // namespace

// One pass, with the output never scanned again: "&amp;lt;" becomes "&lt;" and not "<". Anything
// that is not a complete, known reference stays as written, so "AT&T" is unchanged.
std::string decode_html(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, amp - at));
    const size_t semi = text.find(';', amp);
    // Set before any test, so a failed reference costs only its ampersand and the text after it is
    // searched again. In "&x&amp;" the name "x&amp" is unknown, "&" is written, and the second
    // pass finds "&amp;", giving "&x&".
    at = amp + 1;
    if (semi == std::string_view::npos || semi - amp > 32) {
      out += '&';
      continue;
    }
    const std::string name(text.substr(amp + 1, semi - amp - 1));
    uint32_t cp = 0;
    if (name.size() > 1 && name[0] == '#') {
      const bool hexadecimal = name[1] == 'x' || name[1] == 'X';
      const std::string digits = name.substr(hexadecimal ? 2 : 1);
      char* end = nullptr;
      const unsigned long v = std::strtoul(digits.c_str(), &end, hexadecimal ? 16 : 10);
      // The end test rejects trailing junk such as "12z", and the upper bound also catches
      // overflow, where strtoul returns its largest value. Surrogates have no UTF-8 form. "&#x27;"
      // reads "27" in base 16 and gives 39, the apostrophe.
      if (!digits.empty() && *end == 0 && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
        cp = uint32_t(v);
    } else if (const htmlEntityDesc* e =
                   htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
      cp = e->value;
    }
    if (cp == 0) {
      out += '&';  // not a reference: the text as it is
      continue;
    }
    append_utf8(out, cp);
    at = semi + 1;
  }
  return out;
}

// Success is told by an empty `why`, not by the result. The steps run in order: convert each
// character, trim, upper-case an answer, then measure. A question may hold é, which becomes the
// byte 82h, but an answer with it is refused.
std::string to_field(std::string_view utf8, bool answer, std::string& why) {
  why.clear();
  const char* what = answer ? "the answer" : "the question";
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t start = at;
    uint32_t cp;
    if (!next_code_point(utf8, at, cp)) {
      why = std::string(what) + " is not UTF-8 text";
      return "";
    }
    const std::string shown(utf8.substr(start, at - start));
    // Must come before the control character test, which would refuse these. A CR LF inside a
    // quoted field becomes two spaces, and both count toward the length unless trimmed.
    if (cp == '\t' || cp == '\n' || cp == '\r') {
      out += ' ';
      continue;
    }
    if (const char* plain = plain_form(cp)) {
      out += plain;
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) {
      why = std::string(what) + " holds a control character (" + hex(cp) + ")";
      return "";
    }
    const int b = cp437_of(cp);
    if (b < 0) {
      why = "'" + shown + "' (" + hex(cp) + ") in " + what + " has no code page 437 form";
      return "";
    }
    if (answer && b >= 0x80) {
      why = "'" + shown + "' in the answer: callers type answers in plain ASCII only";
      return "";
    }
    out += char(b);
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    why = std::string(what) + " is empty";
    return "";
  }
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (answer)
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  const size_t limit = answer ? korvaq::ANSWER_CHARS : korvaq::QUESTION_CHARS;
  // Measured after conversion and trimming, one byte to a character, so an ellipsis counts as
  // three.
  if (out.size() > limit) {
    why = std::string(what) + " is " + std::to_string(out.size()) + " characters, " +
          std::to_string(limit) + " fit";
    return "";
  }
  return out;
}

Pack read_csv(std::string_view text, const ImportOptions& options) {
  Pack pack;
  Collector out{pack, {}};
  CsvReader reader{out, options, {}};
  // Left in place, the mark would become part of the first field, and a "question" header would
  // not be detected.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  csv_parser parser;
  csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI);
  // A line ends at LF, or at a CR that no LF follows (old Macintosh files).
  const auto ends_line = [&](size_t i) {
    // CR LF is counted once, at its LF, which keeps line numbers right for all three kinds of line
    // end.
    return text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  };
  // Fed a byte at a time, so that each record knows the line it began on, and a record with
  // bad quoting is refused alone: the reader starts again on the next line.
  for (size_t i = 0; i < text.size() && pack.fatal.empty(); ++i) {
    const char c = text[i];
    if (!reader.in_row && c != '\r' && c != '\n') {
      reader.in_row = true;
      reader.row_line = reader.line;
    }
    // csv_parse returns how many bytes it took, so with one byte fed anything but 1 is an error.
    // In strict mode that includes bad quoting.
    if (csv_parse(&parser, &c, 1, CsvReader::on_field, CsvReader::on_row, &reader) != 1) {
      if (!out.count_record()) break;
      out.refuse(reader.row_line,
                 "bad quoting: a quote inside a field that does not begin with one, or text "
                 "after a closing quote (RFC 4180: write a quote in a field as \"\")");
      while (i < text.size() && !ends_line(i)) ++i;
      // The skip stops on the line end itself and the loop's increment then passes it. The
      // `continue` below bypasses the usual line count, so this line is counted here.
      if (i < text.size()) ++reader.line;
      csv_free(&parser);
      csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI);
      // Fields completed before the bad quote would otherwise join the next record.
      reader.fields.clear();
      reader.in_row = false;
      reader.first_row = false;
      continue;
    }
    if (ends_line(i)) ++reader.line;
  }
  // Also delivers a last record that has no line end, through the same callbacks. That record may
  // pass the limit, so `fatal` is tested only after this call.
  if (csv_fini(&parser, CsvReader::on_field, CsvReader::on_row, &reader) != 0)
    out.refuse(reader.row_line, "a quoted field is never closed");
  csv_free(&parser);
  if (!pack.fatal.empty()) {
    pack.questions.clear();
    pack.refused.clear();
    pack.notes.clear();
    return pack;
  }
  std::stable_sort(pack.refused.begin(), pack.refused.end(),
                   [](const Refusal& a, const Refusal& b) { return a.where < b.where; });
  return pack;
}

namespace {

// The open trivia database's answer read as a stream of parse events, not as a document:
// each entry is checked as it ends and only the fields of the entry being read are kept,
// so a pack takes memory by its questions, not by its nesting. The answer is an object
// with "response_code" and "results" (a list of entries), or the list alone.
class OpenTdbReader {
 public:
  using json = nlohmann::json;

  // `out_` writes into the same Pack that `pack_` refers to. The text, pack and options are held
  // by reference or view and must outlive the reader.
  OpenTdbReader(std::string_view text, Pack& pack, const ImportOptions& options)
      : text_(text), pack_(pack), out_{pack, {}}, options_(options) {}

  // Whatever the document held, as the whole-file refusal or none.
  void finish() {
    if (!pack_.fatal.empty()) return;
    // A nonzero response code is reported before a missing list, because it explains it: code 1
    // with an empty list gives "response_code 1: the API sent no questions".
    if (top_ == Kind::object) {
      if (response_code_ && !response_code_zero_)
        pack_.fatal = "response_code " + *response_code_ + ": the API sent no questions";
      else if (!results_seen_)
        pack_.fatal = "no \"results\" list: not an open trivia database answer";
    }
    if (pack_.fatal.empty() && !results_list_) pack_.fatal = "\"results\" is not a list";
  }

  // The events of nlohmann::json::sax_parse.
  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool v) { return scalar(json(v)); }
  bool number_integer(json::number_integer_t v) { return scalar(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return scalar(json(v)); }
  bool binary(json::binary_t&) { return scalar(json(nullptr)); }
  bool string(json::string_t& v) {
    // Text for a wanted field is moved straight into place; any other string goes through value(),
    // where it may be an entry or a top-level field.
    if (std::optional<std::string>* field = entry_field()) {
      *field = std::move(v);
      return true;
    }
    return scalar(json(std::move(v)));
  }
  bool key(json::string_t& k) {
    if (depth_ == 1 && top_ == Kind::object) top_key_ = std::move(k);
    if (entry_open_ && depth_ == results_depth_ + 1) entry_key_ = std::move(k);
    return true;
  }
  bool start_object(size_t) { return open(Kind::object); }
  bool start_array(size_t) { return open(Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t at, const std::string&, const json::exception& e) {
    // A number past a double's range is JSON all the same: said as what it is.
    fail(at, e.id == 406 ? std::string("a number out of range (") + e.what() + ")"
                         : std::string("not JSON (") + e.what() + ")");
    return false;
  }

 private:
  enum class Kind { none, scalar, object, array };

  void fail(size_t at, const std::string& why) {
    at = std::min(at, text_.size());
    const long line =
        1 + long(std::count(text_.begin(), text_.begin() + long(at ? at - 1 : 0), '\n'));
    pack_.fatal = "line " + std::to_string(line) + ": " + why;
  }

  // The field of the entry being read that a value now would set, if it is one we read.
  std::optional<std::string>* entry_field() {
    // The depth test keeps out values nested inside a field, such as the strings of a list, while
    // entry_key_ still names that field.
    if (!entry_open_ || depth_ != results_depth_ + 1) return nullptr;
    if (entry_key_ == "question") return &question_;
    if (entry_key_ == "correct_answer") return &answer_;
    if (entry_key_ == "type") return &type_;
    return nullptr;
  }

  // A value begins where the reader stands: the document, a top-level field, an entry.
  bool value(Kind kind, const json* scalar) {
    // depth_ is still that of the enclosing container here, since open() raises it only
    // afterwards. In {"results":[{"question":"Q"}]} the outer object begins at 0, the list at 1,
    // the entry at 2 and the text at 3. For a bare list the entry begins at 1 and its text at 2.
    if (depth_ == 0) {
      top_ = kind;
      if (kind == Kind::array) begin_results(1);
    } else if (depth_ == 1 && top_ == Kind::object) {
      if (top_key_ == "response_code") {
        response_code_ = scalar ? scalar->dump() : kind == Kind::array ? "[...]" : "{...}";
        response_code_zero_ = scalar && *scalar == 0;
      } else if (top_key_ == "results") {
        pack_.questions.clear();  // a later "results" stands for the earlier one
        pack_.refused.clear();
        pack_.notes.clear();
        out_.seen.clear();
        out_.records = entry_ = 0;
        results_seen_ = true;
        // Stays false unless the value is a list, so finish() refuses a "results" of null or a
        // number.
        results_list_ = false;
        if (kind == Kind::array) begin_results(2);
      }
    } else if (in_results_ && depth_ == results_depth_) {
      // Counted before any check, so refused and left-out entries keep their place in the
      // numbering.
      ++entry_;
      if (!out_.count_record()) return false;
      if (kind == Kind::object) {
        entry_open_ = true;
        entry_key_.clear();
        question_.reset();
        answer_.reset();
        type_.reset();
      } else {
        out_.refuse(entry_, "not an object with a question and a correct_answer");
      }
    } else if (std::optional<std::string>* field = entry_field()) {
      // A number, null or container under a wanted key also wipes earlier text for that key, and
      // end_entry then reports the field as missing.
      field->reset();  // not text
    }
    return true;
  }
  bool scalar(const json& v) { return value(Kind::scalar, &v); }
  bool open(Kind kind) {
    // Tested before the container is entered: 64 may be open at once and the 65th ends the parse.
    if (depth_ >= MAX_JSON_DEPTH) {
      pack_.fatal = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                    " levels: not an open trivia database answer";
      return false;
    }
    if (!value(kind, nullptr)) return false;
    ++depth_;
    return true;
  }
  bool close() {
    // depth_ still includes the container being closed, so this matches the entry object itself
    // and not an object nested in it.
    if (entry_open_ && depth_ == results_depth_ + 1) {
      entry_open_ = false;
      end_entry();
    } else if (in_results_ && depth_ == results_depth_) {
      in_results_ = false;
    }
    --depth_;
    return true;
  }
  // `depth` is the value depth_ has among the list's entries: 1 for a bare list, 2 for one under
  // the top object.
  void begin_results(int depth) {
    results_depth_ = depth;
    in_results_ = results_seen_ = results_list_ = true;
  }
  void end_entry() {
    if (!question_) return out_.refuse(entry_, "no \"question\" text");
    if (!answer_) return out_.refuse(entry_, "no \"correct_answer\" text");
    // Left out as a note rather than a refusal, so it does not stop import_pack from writing the
    // rest. An entry without a "type" is kept.
    if (type_ && *type_ == "boolean" && !options_.keep_boolean)
      return pack_.notes.push_back({entry_, "a true/false question: left out (--no-boolean)"});
    // Entities are decoded first because to_field must judge the characters they stand for.
    out_.add(entry_, decode_html(*question_), decode_html(*answer_));
  }
  std::string_view text_;
  Pack& pack_;
  Collector out_;
  const ImportOptions& options_;
  int depth_ = 0;
  Kind top_ = Kind::none;
  std::string top_key_;
  std::optional<std::string> response_code_;
  bool response_code_zero_ = false;
  bool results_seen_ = false, results_list_ = false, in_results_ = false;
  int results_depth_ = 0;
  long entry_ = 0;
  bool entry_open_ = false;
  std::string entry_key_;
  std::optional<std::string> question_, answer_, type_;
};

}  // namespace

Pack read_opentdb(std::string_view text, const ImportOptions& options) {
  Pack pack;
  // Set before parsing, since the Collector words its messages by it.
  pack.by_entry = true;
  OpenTdbReader reader(text, pack, options);
  // The result can be ignored: whenever a callback stops the parse it has already put the reason
  // in `fatal`, which finish() leaves as it is.
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  reader.finish();
  if (!pack.fatal.empty()) {
    pack.questions.clear();
    pack.refused.clear();
    pack.notes.clear();
  }
  return pack;
}

Outcome read_pack_file(const std::string& source, std::string& text) {
  const auto failed = [&](int status, const std::string& why) {
    return Outcome{status, "", "korvaq: " + source + ": " + why + "; KORVA.DAT: not written\n"};
  };
  // Opened without waiting (a FIFO nobody writes would hold the open for ever) and read only
  // when it is a regular file: a device, a FIFO or a socket may never end.
  const int fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(FILE_ERROR, std::string("cannot read it: ") + std::strerror(errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return failed(FILE_ERROR, "not a regular file: a pack is read from a file only");
  }
  const std::string too_big = "more than " + std::to_string(MAX_PACK_BYTES / (1024 * 1024)) +
                              " MiB: more than a pack may be";
  if (st.st_size > off_t(MAX_PACK_BYTES)) {
    close(fd);
    return failed(REFUSED, too_big);
  }
  text.resize(size_t(st.st_size) + 1);  // one byte more: a file that grew is seen
  size_t got = 0;
  for (;;) {
    // A file of 100 bytes gets a buffer of 101: one read fills 100, the next returns 0 and the
    // loop ends. A file that grows doubles the buffer up to one byte past the limit, and filling
    // that byte proves it too large.
    if (got == text.size()) {
      if (text.size() > MAX_PACK_BYTES) break;
      text.resize(std::min(text.size() * 2, MAX_PACK_BYTES + 1));
    }
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      const int error = errno;
      close(fd);
      return failed(FILE_ERROR, std::string("cannot read it: ") + std::strerror(error));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got > MAX_PACK_BYTES) return failed(REFUSED, too_big);
  text.resize(got);
  return {};
}

Outcome import_pack(const std::string& path, const std::string& source,
                    const ImportOptions& options, int wait_ms) {
  std::string text;
  if (Outcome failed = read_pack_file(source, text); failed.status != DONE) return failed;
  bool json = options.format == ImportOptions::Format::opentdb;
  // An explicit format wins over the name. The size test keeps substr in range, and a file named
  // only ".json" is read as CSV.
  if (options.format == ImportOptions::Format::by_name)
    json = source.size() > 5 && trimmed_lower(source.substr(source.size() - 5)) == ".json";
  Pack pack;
  try {
    pack = json ? read_opentdb(text, options) : read_csv(text, options);
  } catch (const std::exception& e) {  // memory, in the end: said, never a crash
    return {FILE_ERROR, "",
            "korvaq: " + source + ": cannot be read (" + e.what() + "); KORVA.DAT: not written\n"};
  }
  if (!pack.fatal.empty())
    return {REFUSED, "", source + ": " + pack.fatal + "\nKORVA.DAT: not written\n"};

  const DoorDir dir(path);
  NodeLock lock(dir, wait_ms, false);
  if (!lock.held()) return {not_locked_status(lock), "", "korvaq: " + lock.error() + "\n"};
  // Needs the lock held, and runs before KORVA.DAT is read.
  const std::string pending_note = finish_pending(dir, lock);

  // The records KORVA.DAT holds now, kept as they are.
  std::string kept;
  std::map<std::string, int> existing;
  if (!options.replace) {
    if (const auto dat = dir.read("KORVA.DAT")) {
      const korvaq::Report r = korvaq::check_dat(*dat);
      if (korvaq::exit_status(r) == 1)
        return {REFUSED, "",
                korvaq::format_report(r, "KORVA.DAT") +
                    "KORVA.DAT has errors: mend it (korvaq check KORVA.DAT) or build a new one "
                    "with --replace; nothing written\n"};
      // Text-mode reading stops at a Ctrl-Z, so records appended behind one would not be seen.
      // Without one, find gives npos and the whole file is taken.
      const std::string data = dat->substr(0, dat->find(korvaq::CTRL_Z));
      // Keeps whole records only, each LINE_CHARS plus CR LF, so that the new ones begin on a
      // record boundary.
      kept = data.substr(0, data.size() - data.size() % (korvaq::LINE_CHARS + 2));
      for (size_t at = 0, n = 1; at < kept.size(); at += korvaq::LINE_CHARS + 2, ++n)
        existing.emplace(duplicate_key(kept.substr(at, korvaq::QUESTION_CHARS)), int(n));
    }
  }
  // Zero with --replace or when there is no KORVA.DAT. With 408 held and a LAST_RECORD of 410, two
  // more are accepted and the third is refused.
  const long held = long(kept.size() / (korvaq::LINE_CHARS + 2));
  std::vector<korvaq::Question> accepted;
  for (auto& q : pack.questions) {
    const auto it = existing.find(duplicate_key(q.question));
    if (it != existing.end()) {
      pack.refused.push_back(
          {q.line, "already in KORVA.DAT (record " + std::to_string(it->second) + ")"});
    } else if (held + long(accepted.size()) >= korvaq::LAST_RECORD) {
      pack.refused.push_back({q.line,
                              "past the 410-question limit: the door never asks a "
                              "record after the 410th"});
    } else {
      accepted.push_back(std::move(q));
    }
  }
  // The refusals just added stand after those of the parser, so the list is put back into source
  // order.
  std::stable_sort(pack.refused.begin(), pack.refused.end(),
                   [](const Refusal& a, const Refusal& b) { return a.where < b.where; });

  Outcome o;
  if (!pending_note.empty()) o.out = pending_note + "\n";
  const auto where = [&](long n) {
    return source + (pack.by_entry ? ": entry " + std::to_string(n) : ":" + std::to_string(n));
  };
  for (const auto& r : pack.refused) o.out += where(r.where) + ": refused: " + r.why + "\n";
  for (const auto& n : pack.notes) o.out += where(n.where) + ": note: " + n.why + "\n";
  // Notes don't block the write, but an empty result does, even with --skip-bad, so a pack with
  // nothing good in it can't empty the file under --replace.
  if ((!pack.refused.empty() && !options.skip_bad) || accepted.empty()) {
    o.status = REFUSED;
    o.out +=
        std::to_string(pack.refused.size()) + " refused, " + std::to_string(accepted.size()) +
        " good; KORVA.DAT: not written" +
        (pack.refused.empty() || options.skip_bad ? "" : " (--skip-bad writes the good ones)") +
        "\n";
    return o;
  }
  if (std::string failed = dir.replace("KORVA.DAT", kept + korvaq::build_dat(accepted));
      !failed.empty())
    return {FILE_ERROR, o.out, "korvaq: " + failed + "\n"};
  // Refusals can remain at this point only with --skip-bad, and the status tells the caller that
  // some records were left out.
  o.status = pack.refused.empty() ? DONE : DONE_WITH_FINDINGS;
  o.out += std::to_string(accepted.size()) + " questions added, " +
           std::to_string(pack.refused.size()) + " refused; KORVA.DAT holds " +
           std::to_string(held + long(accepted.size())) + " questions\n";
  return o;
}

}  // namespace sysop
