/*
 * Carries out the chores on the door's shared files, each as one function that returns an Outcome.
 * A chore takes the node lock, finishes a stopped node's update and reads the files; those that
 * rewrite records or scores collect the changes in a SharedUpdate and hand it to apply_update
 * once, at the end. What was read before that call still holds then only because the lock is kept.
 * list_players and bulletin change nothing beyond the finished update. The index passes through
 * raw bytes, lines and Slots, from which set_scores makes both score files.
 */
#include "sysop/chores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "game/shared_update.h"
#include "sysop/change_points.h"
#include "sysop/door_text.h"
#include "sysop/pending.h"
#include "sysop/scores.h"

namespace sysop {

namespace {

using layouts::BULLETIN_FILE;
using layouts::INDEX_FILE;
using layouts::RECORDS_FILE;

// A stopped node's update, finished first as the next node would; a line for the sysop.
std::string finished(const DoorDir& dir, const NodeLock& lock) {
  const std::string note = finish_pending(dir, lock);
  return note.empty() ? "" : note + "\n";
}

Outcome not_locked(const NodeLock& lock) {
  return {not_locked_status(lock), "", "korvaq: " + lock.error() + "\n"};
}

// A chore writes the index, the bulletin and the intent file only where each is a regular
// file or missing: a link there is refused before anything is written.
std::string unsafe_name(const DoorDir& dir) {
  // KRVAUSER.FIL is not in the list because the lock already fails on a link there.
  for (const char* name : {INDEX_FILE, BULLETIN_FILE, INTENT_FILE})
    if (std::string why = dir.not_regular(name); !why.empty()) return why;
  return "";
}

// The text promises that nothing was changed, so a chore must return this before it calls
// finished, which may write.
Outcome refused_name(const std::string& why) {
  return {FILE_ERROR, "", "korvaq: " + why + "; nothing was changed\n"};
}

// Counts bytes, so text must be padded in CP437, one byte a character, before it becomes UTF-8.
// Longer text is left whole.
std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

std::string right(const std::string& s, size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

// An index line as text mode reads it: points, 27 spaces, the name.
bool parse_entry(const std::string& line, Entry& e) {
  // The entry is set only when the whole line fits; on false it keeps what it had.
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits < size_t(layouts::KEY_CHARS) || line.size() <= digits + 27 ||
      line.compare(digits, 27, std::string(27, ' ')) != 0)
    return false;
  e.points = std::strtol(line.c_str(), nullptr, 10);
  e.name = line.substr(digits + 27);
  return true;
}

// The index's lines as text mode reads them, without their LF.
std::vector<std::string> index_lines(const std::string& disk) {
  // An empty line stays in the list as an empty string, so positions in it match the line numbers
  // of the file.
  std::vector<std::string> out;
  const std::string text = text_mode_read(disk);
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    out.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return out;
}

// Sorted slots (slots 11 down to 2 the index) for lines in rank order, written unchanged.
Slots slots_of(const std::vector<std::string>& lines) {
  Slots sorted;
  for (size_t i = 0; i < lines.size() && i < size_t(layouts::LISTED); ++i)
    std::snprintf(sorted.s[layouts::SLOTS - 1 - i], layouts::SLOT_CHARS, "%s\n", lines[i].c_str());
  return sorted;
}

// The index and bulletin of sorted slots, as one update's texts.
void set_scores(SharedUpdate& update, const Slots& sorted) {
  // Both texts come from the same slots, which is what keeps the bulletin in step with the index.
  update.index = layouts::index_text(sorted.s);
  update.bulletin = layouts::bulletin_text(sorted.s);
}

// The name as the door holds it: CP437, at most 25 characters.
bool cp437_name(const std::string& utf8, std::string& out) {
  // Fails on malformed UTF-8, on a character CP437 does not have, and on an empty or too long
  // name. The length is taken after the conversion, so an accented letter counts once; NAME_BYTES
  // includes the closing NUL, hence the strict comparison. After a failure out may hold part of
  // the name.
  out.clear();
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t cp;
    if (!next_code_point(utf8, at, cp)) return false;
    const int b = cp437_of(cp);
    if (b < 0) return false;
    out += char(b);
  }
  return !out.empty() && out.size() < size_t(layouts::NAME_BYTES);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The cast matters where char is signed: the CP437 bytes from 0x80 up would be negative and would
// all turn into question marks.
std::string without_controls(std::string s) {
  for (char& c : s)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

}  // namespace

Outcome list_players(const std::string& path, int wait_ms) {
  const DoorDir dir(path);
  NodeLock lock(dir, wait_ms, false);
  if (!lock.held()) return not_locked(lock);
  Outcome o;
  // The changed text gets the note about the finished update and nothing of the listing added to
  // out below.
  o.changed = o.out = finished(dir, lock);
  const std::vector<RecordSlot> records = read_records(lock.read_records());
  o.out += "  No  " + pad("Name", 26) + "Last game     Points  Question\n";
  for (const auto& r : records) {
    const layouts::PlayerRecord& p = r.record;
    o.out += right(std::to_string(r.position), 4) + "  ";
    if (!r.sound()) {
      o.out += "damaged: " + r.damage + "\n";
      o.status = DONE_WITH_FINDINGS;
    } else if (p.removed) {
      o.out += "(removed)\n";
    } else {
      o.out += cp437_to_utf8(pad(p.name, 26)) + p.date + "  " + right(p.point_text, 9) + "  " +
               right(std::to_string(p.question), 8) + "\n";
    }
  }
  // With one removed and one damaged among five records, this gives 3 players in 5 records.
  const long players = long(std::count_if(records.begin(), records.end(), [](const RecordSlot& r) {
    return r.sound() && !r.record.removed;
  }));
  o.out += std::to_string(players) + " players in " + std::to_string(records.size()) +
           " records (the door takes no more than 410)\n";
  return o;
}

// Copies the files into a new folder first and clears them last, so that a copy that fails leaves
// the season's scores in place. The records are read once, and those same bytes are archived and
// reset; the lock keeps them current.
Outcome season_reset(const std::string& path, bool clear_records, const std::string& today,
                     int wait_ms) {
  const DoorDir dir(path);
  NodeLock lock(dir, wait_ms, false);
  if (!lock.held()) return not_locked(lock);
  if (const std::string why = unsafe_name(dir); !why.empty()) return refused_name(why);
  Outcome o;
  o.out = finished(dir, lock);
  std::string folder = "season-" + today;
  before_change();
  std::optional<DoorDir> archive;
  int error = 0;
  // EEXIST means the name is taken, so the loop goes on with -2, -3 and up to -999 rather than
  // write into a folder that is already there. Any other error ends the chore at once.
  for (int n = 2; !(archive = dir.make_folder(folder, error)); ++n) {
    if (error != EEXIST || n > 999)
      return {FILE_ERROR, "",
              "korvaq: cannot make " + path + "/" + folder + ": " + std::strerror(error) +
                  "; nothing was changed\n"};
    folder = "season-" + today + "-" + std::to_string(n);
  }
  const std::string records_disk = lock.read_records();
  struct Kept {
    const char* name;
    std::optional<std::string> bytes;
  };
  // An absent value marks a missing file, which is skipped; an empty file is still archived as an
  // empty one.
  const Kept files[] = {
      {RECORDS_FILE,
       lock.records_fd() >= 0 ? std::optional<std::string>(records_disk) : std::nullopt},
      {INDEX_FILE, dir.read(INDEX_FILE)},
      {BULLETIN_FILE, dir.read(BULLETIN_FILE)}};
  for (const Kept& f : files) {
    if (!f.bytes) continue;
    before_change();
    if (const std::string failed = archive->create(f.name, *f.bytes); !failed.empty())
      return {FILE_ERROR, "",
              "korvaq: cannot archive " + std::string(f.name) + " into " + folder + " (" + failed +
                  "); nothing was changed\n"};
    o.out += "archived " + std::string(f.name) + " into " + folder + "/\n";
  }

  // The empty index and bulletin, and with the records kept every total back to a new
  // player's, go in one all-or-nothing update.
  SharedUpdate update;
  set_scores(update, Slots{});
  int kept = 0;
  if (!clear_records) {
    for (const auto& r : read_records(records_disk)) {
      if (!r.sound()) {
        o.out += "record " + std::to_string(r.position) + " left as it is: " + r.damage + "\n";
        o.status = DONE_WITH_FINDINGS;
        continue;
      }
      if (r.record.removed) continue;
      ++kept;
      // Positions count from 1, so record 3 starts at 2 * RECORD_BYTES. The whole record is taken
      // from disk and only its point field is replaced, by one of equal length, which leaves the
      // other fields as they were.
      const long at = (r.position - 1) * layouts::RECORD_BYTES;
      std::string bytes = records_disk.substr(size_t(at), size_t(layouts::RECORD_BYTES));
      // A new player's point field: "0000" and NULs up to the question number.
      bytes.replace(layouts::POINTS_AT, layouts::QUESTION_AT - layouts::POINTS_AT,
                    std::string(size_t(layouts::QUESTION_AT - layouts::POINTS_AT), '\0'));
      // The field was filled with NULs first because these four bytes alone would turn a total of
      // 12345 into 00005.
      bytes.replace(layouts::POINTS_AT, 4, layouts::UNTESTED_POINTS);
      update.records.push_back({at, std::move(bytes), false});
    }
  } else if (lock.records_fd() >= 0) {
    update.records_cut = 0;
  }
  if (std::string failed = apply_update(dir, lock, update); !failed.empty())
    return {FILE_ERROR, o.out, "korvaq: " + failed + "\n"};
  o.out += clear_records ? "KRVAUSER.FIL emptied: every player starts anew\n"
                         : std::to_string(kept) + " players kept, their totals back to 0000\n";
  o.out += "index.hs and KORVA.HS emptied: a new season begins\n";
  return o;
}

Outcome remove_player(const std::string& path, const std::string& name_utf8, int wait_ms) {
  std::string name;
  if (!cp437_name(name_utf8, name))
    return {REFUSED, "", "korvaq: '" + name_utf8 + "' cannot be a player's name\n"};
  const DoorDir dir(path);
  NodeLock lock(dir, wait_ms, false);
  if (!lock.held()) return not_locked(lock);
  if (const std::string why = unsafe_name(dir); !why.empty()) return refused_name(why);
  Outcome o;
  o.out = finished(dir, lock);
  const std::string records_disk = lock.read_records();
  const std::vector<RecordSlot> records = read_records(records_disk);
  // Collects every record of the name and not just the first, since sign-in would find the next
  // one once the first is gone. The pointers stay good because records is const.
  std::vector<const RecordSlot*> found;
  for (const auto& r : records)
    if (r.sound() && !r.record.removed && r.record.name == name) found.push_back(&r);
  const auto index_disk = dir.read(INDEX_FILE);
  const bool listed = index_disk && [&] {
    for (const std::string& l : index_lines(*index_disk)) {
      Entry e;
      if (parse_entry(l, e) && e.name == name) return true;
    }
    return false;
  }();
  // An entry in the index without a record is enough to go on; the chore refuses only when neither
  // file knows the name.
  if (found.empty() && !listed) {
    std::string near;
    for (const auto& r : records)
      if (r.sound() && !r.record.removed && upper(r.record.name) == upper(name))
        near += " '" + cp437_to_utf8(r.record.name) + "'";
    return {REFUSED, "",
            "korvaq: no player named '" + name_utf8 + "'" +
                (near.empty() ? "" : "; names differing only in case:" + near) +
                "; nothing was changed\n"};
  }

  // The record keeps its place and number; sign-in never matches it again. The records,
  // the index and the bulletin change in one all-or-nothing update.
  SharedUpdate update;
  for (const RecordSlot* r : found) {
    char record[layouts::RECORD_CHARS];
    char removed[layouts::NAME_BYTES + 1];
    std::memcpy(removed, layouts::REMOVED_NAME, sizeof removed);
    layouts::format_new_record(record, removed, r->position, r->record.date.c_str());
    const long at = (r->position - 1) * layouts::RECORD_BYTES;
    update.records.push_back({at, to_disk(std::string_view(record, sizeof record)), false,
                              records_disk.substr(size_t(at), size_t(layouts::DATE_AT))});
    o.out += "record " + std::to_string(r->position) + " (" + name_utf8 + ") removed\n";
  }
  // Holds update by reference, so what is added after this point is still written. Each way out
  // below ends here, which keeps the chore to a single apply_update.
  const auto apply = [&](Outcome done) {
    if (std::string failed = apply_update(dir, lock, update); !failed.empty())
      return Outcome{FILE_ERROR, o.out, "korvaq: " + failed + "\n"};
    return done;
  };

  if (found.empty()) o.out += "no record of " + name_utf8 + ", but index.hs lists them\n";
  if (!index_disk) {
    o.out += "no index.hs: the bulletin is left alone\n";
    return apply(o);
  }
  std::vector<std::string> lines = index_lines(*index_disk);
  const size_t before = lines.size();
  // Takes out each entry of the name, should there be several. Lines that do not parse stay.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& l) {
                               Entry e;
                               return parse_entry(l, e) && e.name == name;
                             }),
              lines.end());
  if (lines.size() == before) {
    o.out += "not listed in index.hs\n";
    return apply(o);
  }
  Slots sorted = slots_of(lines);
  // The count was taken with the player still in. Below LISTED the index had room, so nobody was
  // kept out of it and there is no one to move up.
  if (before >= size_t(layouts::LISTED)) {
    // The freed place goes to the best player the index had no room for, as that player's
    // next update would enter them.
    const RecordSlot* best = nullptr;
    char best_entry[layouts::SLOT_CHARS], entry[layouts::SLOT_CHARS];
    for (const auto& r : records) {
      if (!r.sound() || !r.record.tested() || r.record.name == name) continue;
      const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        Entry e;
        return parse_entry(l, e) && e.name == r.record.name;
      });
      if (listed) continue;
      layouts::format_entry(entry, r.record.points, r.record.name.c_str());
      // best_entry is not set until best is, so the test of best must come first. The strict
      // comparison lets the earlier record win a tie.
      if (!best || layouts::compare_entries(entry, best_entry) > 0) {
        best = &r;
        std::memcpy(best_entry, entry, sizeof entry);
      }
    }
    if (best) {
      // enter_player works on slots as read from the file, best entry in slot 0, while sorted has
      // it in the highest slot. So slot SLOTS - 1 goes to 0, the next lower to 1, and so on; the
      // result is in sorted order again.
      Slots read;
      for (int i = 0; i < layouts::LISTED; ++i)
        std::memcpy(read.s[i], sorted.s[layouts::SLOTS - 1 - i], layouts::SLOT_CHARS);
      layouts::enter_player(read.s, best->record.points, best->record.name.c_str());
      sorted = read;
      o.out += cp437_to_utf8(best->record.name) + " takes the freed place in the top ten\n";
    }
  }
  set_scores(update, sorted);
  o.out += "index.hs and KORVA.HS rewritten without " + name_utf8 + "\n";
  return apply(o);
}

// Takes the records as the truth and writes both score files anew; the old index gives only the
// hint passed to replay, and may be missing. Damaged records change the status to
// DONE_WITH_FINDINGS, but the rest is still rebuilt.
Outcome repair(const std::string& path, int wait_ms) {
  const DoorDir dir(path);
  NodeLock lock(dir, wait_ms, false);
  if (!lock.held()) return not_locked(lock);
  if (const std::string why = unsafe_name(dir); !why.empty()) return refused_name(why);
  Outcome o;
  o.changed = o.out = finished(dir, lock);
  const std::vector<RecordSlot> records = read_records(lock.read_records());
  for (const auto& r : records)
    if (!r.sound()) {
      o.out += "record " + std::to_string(r.position) + " skipped: " + r.damage + "\n";
      o.status = DONE_WITH_FINDINGS;
    }
  // What is left of the index may still tell whose update came last.
  const Slots sorted = replay(records, fresh_entry_name(dir.read(INDEX_FILE).value_or("")));
  // Both files in one all-or-nothing update: never a new index beside an old bulletin.
  SharedUpdate update;
  set_scores(update, sorted);
  if (std::string failed = apply_update(dir, lock, update); !failed.empty())
    return {FILE_ERROR, o.out, "korvaq: " + failed + "\n"};
  const size_t listed = listed_entries(sorted).size();
  o.out += "index.hs and KORVA.HS rebuilt from " + std::to_string(records.size()) +
           " records: " + std::to_string(listed) + (listed == 1 ? " player" : " players") +
           " listed\n";
  return o;
}

Outcome bulletin(const std::string& path, const std::string& format, bool cp437, int wait_ms) {
  if (format != "text" && format != "ansi" && format != "html" && format != "json")
    return {FILE_ERROR, "", "korvaq: --format is text, ansi, html or json\n"};
  const DoorDir dir(path);
  std::optional<std::string> index_disk;
  std::string pending_note;
  {
    // The lock ends with this block. The index is in memory by then, and the rendering need not
    // keep a node waiting.
    NodeLock lock(dir, wait_ms, false);
    if (!lock.held()) return not_locked(lock);
    if (const std::string why = unsafe_name(dir); !why.empty()) return refused_name(why);
    pending_note = finished(dir, lock);
    index_disk = dir.read(INDEX_FILE);
  }
  if (!index_disk)
    return {FILE_ERROR, "", pending_note + "korvaq: no index.hs in " + path + "\n", pending_note};
  Outcome o;
  // The note goes to err so that out holds the document alone; a line before it would spoil the
  // JSON and the HTML.
  o.changed = o.err = pending_note;
  std::vector<Entry> entries;
  long line = 0;
  for (const std::string& l : index_lines(*index_disk)) {
    ++line;
    Entry e;
    if (parse_entry(l, e) && entries.size() < size_t(layouts::LISTED)) {
      // A damaged or hand-edited index may hold control bytes, which would steer the
      // terminal of everyone shown the bulletin: each is shown as '?', in every format.
      if (std::string name = without_controls(e.name); name != e.name) {
        o.err +=
            "index.hs:" + std::to_string(line) + ": control characters in the name, shown as ?\n";
        o.status = DONE_WITH_FINDINGS;
        e.name = std::move(name);
      }
      entries.push_back(e);
    } else {
      o.err += "index.hs:" + std::to_string(line) + ": not an entry, left out\n";
      o.status = DONE_WITH_FINDINGS;
    }
  }
  // Serves text and ansi; html and json are UTF-8 whatever cp437 says.
  const auto shown = [&](const std::string& s) { return cp437 ? s : cp437_to_utf8(s); };
  const std::string eol = cp437 ? "\r\n" : "\n";
  const std::string rule(43, '\xCD');
  char points[32];
  if (format == "text" || format == "ansi") {
    const bool ansi = format == "ansi";
    const auto sgr = [&](const char* p) { return ansi ? "\x1b[" + std::string(p) + "m" : ""; };
    o.out += std::string(20, ' ') + sgr("1;33") + "Zenthoria" + sgr("0") + eol;
    o.out += std::string(13, ' ') + sgr("0;36") + shown(rule) + sgr("0") + eol;
    o.out += std::string(25, ' ') + sgr("1;37") + "TOP RANKED CADETS" + sgr("0") + eol;
    o.out += std::string(13, ' ') + sgr("0;36") + shown(rule) + sgr("0") + eol;
    for (const Entry& e : entries) {
      // A total of 120 becomes 000120, as in the index; one of more than six digits is printed
      // whole.
      std::snprintf(points, sizeof points, "%06ld", e.points);
      o.out += std::string(14, ' ') + sgr("1;32") + points + sgr("0") + std::string(27, ' ') +
               sgr("1;36") + shown(e.name) + sgr("0") + eol;
    }
  } else if (format == "html") {
    o.out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Zenthoria: top ranked cadets</title>\n<style>\n"
        ".korva-bulletin{font-family:monospace;background:#000;color:#aaa;"
        "border-collapse:collapse;margin:1em auto}\n"
        ".korva-bulletin caption{color:#ff5;font-weight:bold;padding:.5em}\n"
        ".korva-bulletin th{color:#fff;border-bottom:2px double #0aa;padding:.2em 1em}\n"
        ".korva-bulletin td{padding:.2em 1em}\n.korva-bulletin .points{color:#5f5;"
        "text-align:right}\n.korva-bulletin .name{color:#5ff}\n</style>\n</head>\n<body>\n"
        "<table class=\"korva-bulletin\">\n<caption>Zenthoria &mdash; TOP RANKED CADETS</caption>\n"
        "<thead><tr><th>Rank</th><th>Points</th><th>Cadet</th></tr></thead>\n<tbody>\n";
    int rank = 0;
    // Converts first and escapes after, since a name may hold characters that mean markup in HTML.
    for (const Entry& e : entries)
      o.out += "<tr><td>" + std::to_string(++rank) + "</td><td class=\"points\">" +
               std::to_string(e.points) + "</td><td class=\"name\">" +
               html_escape(cp437_to_utf8(e.name)) + "</td></tr>\n";
    o.out += "</tbody>\n</table>\n</body>\n</html>\n";
  } else {
    // array() makes an index without entries come out as [] and not null. The library throws on
    // text that is not UTF-8, so names are converted first.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int rank = 0;
    for (const Entry& e : entries)
      list.push_back({{"rank", ++rank}, {"points", e.points}, {"name", cp437_to_utf8(e.name)}});
    const nlohmann::ordered_json doc = {
        {"title", "Zenthoria"}, {"heading", "TOP RANKED CADETS"}, {"entries", list}};
    o.out = doc.dump(2) + "\n";
  }
  return o;
}

}  // namespace sysop
