/*
 * Turns each disagreement in a door directory into a finding in one CheckReport, which the checks
 * reach through Checker. check_all takes the node lock, may finish a stopped update, and runs the
 * checks of single files. It then loads the records, the index and the bulletin into one
 * SharedBytes, lays a pending update over them in memory, and only then compares the three.
 * Permissions, leftovers and file kinds are looked up in the directory itself. exit_status and
 * format both put a failed lock before the findings.
 */
#include "sysop/check_all.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "../question_file.h"
#include "game/shared_update.h"
#include "host/writable.h"
#include "sysop/door_text.h"
#include "sysop/pending.h"
#include "sysop/scores.h"

namespace sysop {

namespace {

using layouts::BULLETIN_FILE;
using layouts::INDEX_FILE;
using layouts::RECORDS_FILE;

struct Checker {
  const DoorDir& dir;
  CheckReport& report;
  void error(const std::string& file, long line, std::string text) {
    report.findings.push_back({Severity::error, file, line, std::move(text)});
  }
  void warning(const std::string& file, long line, std::string text) {
    report.findings.push_back({Severity::warning, file, line, std::move(text)});
  }
};

void check_config(Checker& c) {
  const auto bytes = c.dir.read("KORVA.CFG", Links::follow);
  if (!bytes) return c.error("KORVA.CFG", 0, "missing: the door shows an error and empty names");
  const std::string text = text_mode_read(*bytes);
  if (bytes->size() > 240) c.warning("KORVA.CFG", 0, "longer than 240 bytes: the rest is unread");
  const size_t first = text.find('\n');
  const std::string bbs = text.substr(0, first);
  if (bbs.size() > 30) c.warning("KORVA.CFG", 1, "the BBS name is cut to 30 characters");
  if (first == std::string::npos) {
    c.warning("KORVA.CFG", 2, "no sysop name");
    return;
  }
  // For AB, LF, CD, LF the value of first is 2 and the next LF is at 5, so the length is 5 - 2 - 1
  // = 2. With no second LF the length is huge and substr stops at the end of the text.
  const std::string sysop = text.substr(first + 1, text.find('\n', first + 1) - first - 1);
  if (sysop.size() > 29) c.warning("KORVA.CFG", 2, "the sysop name is cut to 29 characters");
}

void check_questions(Checker& c) {
  const auto bytes = c.dir.read("KORVA.DAT", Links::follow);
  if (!bytes) return c.error("KORVA.DAT", 0, "missing: the rooms have no question to ask");
  const korvaq::Report r = korvaq::check_dat(*bytes);
  for (const auto& f : r.findings)
    c.report.findings.push_back(
        {f.severity == korvaq::Severity::error ? Severity::error : Severity::warning, "KORVA.DAT",
         f.line, f.text});
}

struct Screen {
  const char* file;
  int prompt_row;  // the file must stay above it
  bool paged;      // shown with "More" pauses every 23 lines
};
constexpr Screen SCREENS[] = {{"KORVA.OPG", 23, false},  {"TRAINING.RM", 23, false},
                              {"TESTING.RM", 23, false}, {"SPECIAL.RM", 23, false},
                              {"KORVA.HLP", 22, true},   {"KORVA.OP", 21, true}};

void check_screens(Checker& c) {
  for (const Screen& s : SCREENS) {
    const auto bytes = c.dir.read(s.file, Links::follow);
    if (!bytes) {
      c.warning(s.file, 0, "missing: the door shows its not-found line instead");
      continue;
    }
    const int lowest = lowest_row(*bytes);
    if (lowest >= s.prompt_row)
      c.warning(s.file, 0,
                "reaches row " + std::to_string(lowest) +
                    ": the window has 23 rows and the prompt "
                    "after this screen stands on row " +
                    std::to_string(s.prompt_row));
    if (s.paged && paged_lines(*bytes) >= 23)
      c.warning(s.file, 0, "23 lines or more: the caller gets a \"More\" pause inside it");
  }
}

// The index's entries as the door wrote them: each line with its own line end bytes.
std::vector<std::string> raw_entries(const std::string& disk) {
  // Cuts after each LF, and only before the first 0x1A byte. The bytes A, LF, CR, B, CR, LF give
  // two entries: the first takes A, LF, CR and the second B, CR, LF. The last entry runs to the
  // end if it has no LF.
  std::vector<std::string> out;
  size_t at = 0;
  const size_t end = std::min(disk.size(), disk.find('\x1a'));
  while (at < end) {
    size_t lf = disk.find('\n', at);
    size_t stop = lf == std::string::npos || lf >= end ? end : lf + 1;
    if (stop < end && disk[stop] == '\r') ++stop;  // the fresh entry's LF CR
    out.push_back(disk.substr(at, stop - at));
    at = stop;
  }
  return out;
}

struct Listed {
  long line;
  std::string text;  // as text mode reads it, without its LF
  long points;
  std::string name;
};

// Builds first_of, the first sound and unremoved record of each name, then judges the index
// against it and the bulletin against the index. A missing index ends the check, since both
// comparisons need it. first_of points into records, which must not change while it is in use.
void check_records_and_scores(Checker& c, const SharedBytes& files) {
  const std::vector<RecordSlot> records = read_records(files.records);
  std::map<std::string, const RecordSlot*> first_of;
  for (const auto& r : records) {
    // A damaged record never enters first_of, so an index entry for its player is reported too, as
    // having no record.
    if (!r.sound()) {
      c.error(RECORDS_FILE, r.position, "record " + std::to_string(r.position) + ": " + r.damage);
      continue;
    }
    if (r.record.removed) continue;
    auto [it, fresh] = first_of.emplace(r.record.name, &r);
    if (!fresh)
      c.warning(RECORDS_FILE, r.position,
                "record " + std::to_string(r.position) + " has the name of record " +
                    std::to_string(it->second->position) + ": sign-in only ever finds the first");
  }
  if (long(records.size()) > layouts::MAX_RECORDS)
    c.error(RECORDS_FILE, 0,
            std::to_string(records.size()) + " records: the door numbers no more than 410");

  const auto& index_disk = files.index;
  if (!index_disk) {
    c.error(INDEX_FILE, 0, "missing: the door never creates it and updates no bulletin");
    return;
  }
  const std::string text = text_mode_read(*index_disk);
  std::vector<Listed> listed;
  size_t at = 0;
  long line = 0;
  while (at < text.size()) {
    ++line;
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    Listed e{line, text.substr(at, lf - at), 0, ""};
    at = lf + 1;
    // The 78 characters include the LF, which e.text no longer has, so 77 is the longest that
    // fits.
    if (e.text.size() > 77) {
      c.error(INDEX_FILE, line, "longer than the 78 characters the door reads of a line");
      continue;
    }
    size_t digits = 0;
    while (digits < e.text.size() && e.text[digits] >= '0' && e.text[digits] <= '9') ++digits;
    // For 000120, 27 spaces and ANN, digits is 6, the name starts at 33 and the length is 36. The
    // length must exceed digits + 27, or the name would be empty.
    if (digits < size_t(layouts::KEY_CHARS) ||
        e.text.compare(digits, 27, std::string(27, ' ')) != 0 || e.text.size() <= digits + 27) {
      c.error(INDEX_FILE, line, "not an entry (six digits or more of points, 27 spaces, the name)");
      continue;
    }
    e.points = std::strtol(e.text.c_str(), nullptr, 10);
    e.name = e.text.substr(digits + 27);
    listed.push_back(std::move(e));
  }
  // The count includes the rejected lines, since they take up room in the index too.
  if (line > layouts::LISTED)
    c.error(INDEX_FILE, 0, std::to_string(line) + " lines: the door keeps ten");
  std::map<std::string, long> seen;
  for (size_t i = 0; i < listed.size(); ++i) {
    const Listed& e = listed[i];
    // A result below zero means the earlier entry ranks lower. Equal entries pass, and rejected
    // lines are not in the list, so the comparison is with the nearest well-formed entry above.
    if (i > 0 && layouts::compare_entries(listed[i - 1].text.c_str(), e.text.c_str()) < 0)
      c.error(INDEX_FILE, e.line, "ranks above the entry before it");
    if (auto [it, fresh] = seen.emplace(e.name, e.line); !fresh)
      c.error(
          INDEX_FILE, e.line,
          "lists " + cp437_to_utf8(e.name) + " again (line " + std::to_string(it->second) + ")");
    const auto r = first_of.find(e.name);
    if (r == first_of.end()) {
      c.error(INDEX_FILE, e.line, cp437_to_utf8(e.name) + " has no record in KRVAUSER.FIL");
    } else if (!r->second->record.tested() || r->second->record.points != e.points) {
      c.error(INDEX_FILE, e.line,
              cp437_to_utf8(e.name) + " is listed with " + std::to_string(e.points) +
                  " points, record " + std::to_string(r->second->position) + " holds " +
                  (r->second->record.tested() ? std::to_string(r->second->record.points)
                                              : std::string("no finished test")));
    }
  }

  // While the index has room, the door's updates drop nobody: every tested player is listed.
  if (line < layouts::LISTED)
    for (const auto& [name, r] : first_of)
      if (r->record.tested() && !seen.count(name))
        c.warning(INDEX_FILE, 0,
                  cp437_to_utf8(name) + " (record " + std::to_string(r->position) +
                      ") finished a test but is not listed, while the index has room: run "
                      "korvaq repair");

  const auto& bulletin = files.bulletin;
  if (!bulletin) {
    if (!listed.empty())
      c.error(BULLETIN_FILE, 0, "missing while index.hs lists players: run korvaq repair");
    return;
  }
  // What the door writes beside this index at the same update.
  Slots empty;
  // Starts from the text for empty slots, which must end in 14 spaces for each of the LISTED
  // places; the resize cuts these off and leaves the heading. Each entry then follows its own 14
  // spaces, with the line end bytes it has in the index. With three entries, seven blank places
  // remain: 98 spaces without a line end.
  std::string expected = to_disk(layouts::bulletin_text(empty.s));
  expected.resize(expected.size() - size_t(14 * layouts::LISTED));
  const std::vector<std::string> raw = raw_entries(*index_disk);
  for (const auto& e : raw) expected += std::string(14, ' ') + e;
  for (size_t i = raw.size(); i < size_t(layouts::LISTED); ++i) expected += std::string(14, ' ');
  if (*bulletin != expected) {
    size_t differ = 0;
    while (differ < bulletin->size() && differ < expected.size() &&
           (*bulletin)[differ] == expected[differ])
      ++differ;
    const long at_line = long(std::count(expected.begin(), expected.begin() + long(differ), '\n'));
    c.error(BULLETIN_FILE, at_line + 1,
            "is not the bulletin of index.hs (they differ from this line on): run korvaq repair");
  }
}

// The checking user's name, for findings that hold only for the user who checks.
std::string user_name() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "uid " + std::to_string(geteuid());
}

// What this user may write: run as the BBS's user, it says what the doors will meet.
void check_writable(Checker& c) {
  const std::string as = " by " + user_name();
  if (!c.dir.exists(RECORDS_FILE)) {
    c.error(RECORDS_FILE, 0,
            "missing: the first caller sees \"ERROR opening file!!\" (make it as an empty file)");
  } else if (const std::string why = host::why_not_writable(c.dir.path_of(RECORDS_FILE));
             !why.empty()) {
    c.error(RECORDS_FILE, 0, "cannot be written" + as + " (" + why + "): no score is saved");
  }
  if (const std::string why = host::why_not_writable(c.dir.path_of("KORVA.LOG")); !why.empty())
    c.warning("KORVA.LOG", 0,
              "cannot be " + std::string(c.dir.exists("KORVA.LOG") ? "written" : "made") + as +
                  " (" + why + "): the doors keep no log");
  // Replacing a file by another needs write permission on the directory, whatever the file's own
  // mode is, so this is tested apart from the files.
  if (const std::string why = host::why_not_writable(c.dir.path()); !why.empty())
    c.error("door directory", 0,
            "cannot be written" + as + " (" + why +
                "): index.hs, KORVA.HS and KORVA.JNL cannot be replaced; the bulletin never "
                "changes");
}

void check_leftovers(Checker& c) {
  for (const char* temp : {"INDEX.TMP", "KORVAHS.TMP"})
    if (c.dir.exists(temp)) c.warning(temp, 0, "left by an update that did not finish");
  for (const std::string& entry : c.dir.entries())
    if (entry.find(DoorDir::TEMP_MARK) != std::string::npos && c.dir.exists(entry))
      c.warning(entry, 0,
                DoorDir::is_temp_name(entry)
                    ? "left by a korvaq run that did not finish: a later korvaq command removes it"
                    : "left by a korvaq chore that did not finish");
}

// The names the door and korvaq write must hold regular files: nothing is written through a
// link, a directory or a device there.
void check_written_names(Checker& c) {
  for (const char* name : {RECORDS_FILE, INDEX_FILE, BULLETIN_FILE, INTENT_FILE, "KORVA.DAT",
                           "INDEX.TMP", "KORVAHS.TMP"})
    if (const std::string why = c.dir.not_regular(name); !why.empty())
      c.error(c.dir.name_of(name), 0, why + ": no update is written through it; remove it");
}

}  // namespace

int CheckReport::count(Severity s) const {
  return int(std::count_if(findings.begin(), findings.end(),
                           [&](const Finding& f) { return f.severity == s; }));
}

// The first match wins: one error among five warnings gives 1. A failed lock is tested before the
// counts, because the report then has no findings and would otherwise count as sound.
int CheckReport::exit_status() const {
  if (!lock_error.empty()) return lock_busy ? 4 : 3;
  if (count(Severity::error)) return 1;
  if (count(Severity::warning)) return 2;
  return 0;
}

std::string CheckReport::format() const {
  if (!lock_error.empty()) return "korvaq: " + lock_error + "\n";
  std::string out = finished.empty() ? "" : finished + "\n";
  for (const auto& f : findings) {
    out += f.file;
    if (f.line) {
      out += ':';
      out += std::to_string(f.line);
    }
    out += f.severity == Severity::error ? ": error: " : ": warning: ";
    out += f.text + "\n";
  }
  out += std::to_string(count(Severity::error)) + " errors, " +
         std::to_string(count(Severity::warning)) + " warnings\n";
  return out;
}

// CR and escape bytes count as columns, for this counts bytes and not what is seen. Without LFs,
// 82 bytes make one line and 164 make two; a shorter rest at the end adds nothing.
int paged_lines(const std::string& text) {
  int lines = 0, columns = 0;
  for (char ch : text) {
    if (ch == '\n') {
      ++lines;
      columns = 0;
    } else if (++columns > 81) {
      ++lines;
      columns = 0;
    }
  }
  return lines;
}

// Walks a cursor through the bytes and keeps the lowest row it touches, even where a move prints
// nothing there. The row itself may pass 25; only the value kept is held to 25.
int lowest_row(const std::string& screen) {
  int row = 2, col = 1, lowest = 2, saved_row = 2, saved_col = 1;
  // Drops the last byte, the LF that would otherwise move the cursor one row below the text. The
  // test for an empty file keeps size() - 1 from wrapping.
  const std::string body = screen.substr(0, screen.empty() ? 0 : screen.size() - 1);
  for (size_t i = 0; i < body.size(); ++i) {
    const char ch = body[i];
    if (ch == '\x1b' && i + 1 < body.size() && body[i + 1] == '[') {
      // A sequence ends at its first byte from @ to ~. One that the file cuts short ends the walk,
      // with the rows reached so far.
      size_t j = i + 2;
      while (j < body.size() && !(body[j] >= '@' && body[j] <= '~')) ++j;
      if (j >= body.size()) break;
      const std::string params = body.substr(i + 2, j - i - 2);
      const int n = params.empty() ? 1 : std::max(1, std::atoi(params.c_str()));
      switch (body[j]) {
        case 'H':
        case 'f':
          // For the parameters 12;40 atoi stops at the semicolon and gives row 12, and the text
          // after it gives column 40. A missing or zero number becomes 1, so ;5 is row 1, column
          // 5.
          row = params.empty() ? 1 : std::max(1, std::atoi(params.c_str()));
          col = params.find(';') == std::string::npos
                    ? 1
                    : std::max(1, std::atoi(params.c_str() + params.find(';') + 1));
          break;
        case 'A':
          row = std::max(1, row - n);
          break;
        case 'B':
          row += n;
          break;
        case 'C':
          col = std::min(80, col + n);
          break;
        case 'D':
          col = std::max(1, col - n);
          break;
        case 'J':  // ANSI.SYS homes the cursor on clearing the screen
          if (params == "2") row = col = 1;
          break;
        case 's':
          saved_row = row, saved_col = col;
          break;
        case 'u':
          row = saved_row, col = saved_col;
          break;
        default:
          break;
      }
      i = j;
    } else if (ch == '\n') {
      ++row;
    } else if (ch == '\r') {
      col = 1;
    } else if (ch == '\b') {
      col = std::max(1, col - 1);
    } else if (static_cast<unsigned char>(ch) >= 32 || ch == '\t') {
      // The wrap comes right after column 80. From row 2, column 1, a line of 80 characters leaves
      // the cursor at row 3, column 1, and its LF moves on to row 4. A tab counts as one column.
      if (++col > 80) {
        ++row;
        col = 1;
      }
    }
    lowest = std::max(lowest, std::min(row, 25));
  }
  return lowest;
}

CheckReport check_all(const std::string& path, const CheckOptions& options) {
  CheckReport report;
  const DoorDir dir(path);
  std::optional<NodeLock> lock;
  if (options.take_lock) {
    lock.emplace(dir, options.wait_ms, false);
    // A player file this user may not write cannot carry this user's lock (nor would a
    // door's, run as this user): the files are checked without it, and that is a finding.
    if (!lock->held() && host::why_not_writable(dir.path_of(RECORDS_FILE)).empty()) {
      report.lock_error = lock->error();
      report.lock_busy = lock->busy();
      return report;
    }
    if (!lock->held()) lock.reset();
  }
  if (lock && options.finish_pending) report.finished = finish_pending(dir, *lock);
  Checker c{dir, report};
  check_config(c);
  check_questions(c);
  check_screens(c);
  SharedBytes files;
  // Reads the records through the lock's own descriptor where it has one. A missing file becomes
  // an empty string, which holds no records, and check_writable reports it.
  files.records =
      lock && lock->records_fd() >= 0 ? lock->read_records() : dir.read(RECORDS_FILE).value_or("");
  files.index = dir.read(INDEX_FILE);
  files.bulletin = dir.read(BULLETIN_FILE);
  // The files as the next node leaves them: it finishes a stopped node's update first.
  if (const std::string note = overlay_pending(dir, files); !note.empty())
    c.warning(INTENT_FILE, 0, note);
  // Must come after overlay_pending: with an update half done, new records could stand beside an
  // old index and be reported as disagreeing.
  check_records_and_scores(c, files);
  check_writable(c);
  check_leftovers(c);
  check_written_names(c);
  return report;
}

}  // namespace sysop
