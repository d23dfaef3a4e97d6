// Question packs into KORVA.DAT: CSV (question, answer; RFC 4180 quoting; a header row
// allowed) and the JSON of the open trivia database's API (results[].question and
// correct_answer, HTML entities in them). Input is UTF-8 and is taken to code page 437; a
// record the door would get wrong is refused with its line (CSV) or entry (JSON) number.
//
// A pack is read only from a regular file of at most MAX_PACK_BYTES, holds at most
// MAX_PACK_RECORDS records and JSON nested at most MAX_JSON_DEPTH deep; past any of them the
// whole pack is refused, so that no source (a device, a FIFO, a hostile file) can hold
// korvaq or take its memory.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "../question_file.h"
#include "sysop/chores.h"

namespace sysop {

inline constexpr size_t MAX_PACK_BYTES = 16 * 1024 * 1024;
inline constexpr long MAX_PACK_RECORDS = 20'000;
inline constexpr int MAX_JSON_DEPTH = 64;

struct ImportOptions {
  enum class Format { by_name, csv, opentdb } format = Format::by_name;
  enum class Header { detect, first_row, none } header = Header::detect;
  bool keep_boolean = true;  // open trivia true/false questions
  bool skip_bad = false;     // write the good records and list the refused ones
  bool replace = false;      // a new KORVA.DAT instead of extending it
};

struct Refusal {
  long where;  // line (CSV) or entry (JSON), 1-based
  std::string why;
};

struct Pack {
  std::vector<korvaq::Question> questions;  // line = where it stood
  std::vector<Refusal> refused;
  std::vector<Refusal> notes;  // not refused: left out by an option, or only a warning
  std::string fatal;           // the whole file cannot be read
  bool by_entry = false;       // numbers are entries, not lines
};

Pack read_csv(std::string_view text, const ImportOptions& options);
Pack read_opentdb(std::string_view text, const ImportOptions& options);

// HTML character references decoded (named, decimal and hexadecimal), as UTF-8.
std::string decode_html(std::string_view text);

// A question or answer field in UTF-8 to what KORVA.DAT holds: trimmed, CP437, the answer
// upper-cased; empty `why` when it fits.
std::string to_field(std::string_view utf8, bool answer, std::string& why);

// The pack's text from the regular file `source`, at most MAX_PACK_BYTES; an Outcome with
// the refusal (FILE_ERROR for what cannot be read as a file, REFUSED for one too large)
// otherwise, status DONE when `text` holds it.
Outcome read_pack_file(const std::string& source, std::string& text);

// Reads the pack at `source`, checks it with KORVA.DAT (duplicates, the 410 limit) and writes
// KORVA.DAT when every record is good, or with --skip-bad the good ones.
Outcome import_pack(const std::string& dir, const std::string& source, const ImportOptions& options,
                    int wait_ms = LOCK_WAIT_MS);

}  // namespace sysop
