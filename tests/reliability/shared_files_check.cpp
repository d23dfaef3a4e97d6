/*
 * Cross-checks a door directory's player records, ranking index and bulletin against one another,
 * collecting mismatches as text instead of stopping at the first. The records are read first and
 * give a map from name to points. The index entries are then compared with that map and copied
 * into slots, and the slots give the text the stored bulletin must equal. Each step uses the
 * result of the one before, so their order matters.
 */
#include "shared_files_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "game/file_layouts.h"
#include "sysop/check_all.h"

namespace reliability {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A missing or empty file yields no characters, which sets failbit on s, yet str() still returns
  // "".
  s << in.rdbuf();
  return s.str();
}

namespace {

bool exists(const std::string& path) {
  return std::ifstream(path).good();
}

// Text mode as the door writes it: every LF stored as CR LF.
std::string as_stored(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

SharedFiles check_shared_files(const std::string& dir) {
  using namespace layouts;
  SharedFiles r;
  auto problem = [&](const std::string& p) { r.problems.push_back(p); };

  const std::string records = read_file(dir + "/KRVAUSER.FIL");
  if (records.size() % RECORD_BYTES) problem("KRVAUSER.FIL is not whole records");
  // The division drops a partial last record, so the loop reads whole ones only: with 81-byte
  // records, 200 bytes give 2 records and 38 bytes left over.
  r.records = long(records.size()) / RECORD_BYTES;
  for (long n = 1; n <= r.records; ++n) {
    PlayerRecord rec;
    const std::string why =
        parse_record(std::string_view(records).substr(size_t((n - 1) * RECORD_BYTES), 81), n, rec);
    if (!why.empty()) problem("record " + std::to_string(n) + ": " + why);
    if (r.points.count(rec.name)) problem("two records for " + rec.name);
    // -1 marks a player who has not finished a test and keeps him out of best below, while a
    // finished test worth 0 points still counts.
    r.points[rec.name] = rec.tested() ? rec.points : -1;
  }

  // index.hs: entries end CR LF, the freshest CR LF CR.
  const std::string index = read_file(dir + "/index.hs");
  char slots[SLOTS][SLOT_CHARS] = {};
  int count = 0;
  std::vector<long> listed;
  for (size_t at = 0; at < index.size();) {
    size_t end = index.find("\r\n", at);
    if (end == std::string::npos) {
      problem("index.hs ends inside an entry");
      break;
    }
    const std::string name = index.substr(at + NAME_COLUMN - 1, end - at - (NAME_COLUMN - 1));
    const long points = std::strtol(index.substr(at, 7).c_str(), nullptr, 10);
    std::string text = index.substr(at, end - at) + "\n";
    at = end + 2;
    if (at < index.size() && index[at] == '\r') {
      text += '\r';
      ++at;
    }
    if (count == LISTED) {
      problem("index.hs holds more than ten entries");
      break;
    }
    // Slots fill from the last one down, so the entry before this one is in slots[SLOTS - count]:
    // for the second entry (count 1) that is SLOTS - 1, and the new one goes to SLOTS - 2.
    std::snprintf(slots[SLOTS - 1 - count], SLOT_CHARS, "%s", text.c_str());
    if (count > 0 && compare_entries(slots[SLOTS - count], slots[SLOTS - 1 - count]) < 0)
      problem("index.hs is out of rank order at " + name);
    ++count;
    auto it = r.points.find(name);
    if (it == r.points.end() || it->second != points)
      problem("index.hs lists " + name + " with " + std::to_string(points) +
              " points, the records disagree");
    listed.push_back(points);
  }
  // The ten best totals of the players who finished a test, whoever of equal totals is in.
  std::vector<long> best;
  for (const auto& [name, points] : r.points)
    if (points >= 0) best.push_back(points);
  std::sort(best.rbegin(), best.rend());
  // The min matters with fewer than ten finished players: a plain resize to LISTED would pad best
  // with zeros that index.hs does not list.
  best.resize(std::min<size_t>(best.size(), LISTED));
  std::sort(listed.rbegin(), listed.rend());
  if (listed != best) problem("index.hs does not hold the ten best totals of the records");

  const bool has_bulletin = exists(dir + "/KORVA.HS");
  if (has_bulletin && read_file(dir + "/KORVA.HS") != as_stored(bulletin_text(slots)))
    problem("KORVA.HS is not the bulletin of index.hs");
  // A directory whose index has no entries may do without a bulletin.
  if (!has_bulletin && count > 0) problem("index.hs has entries but there is no KORVA.HS");
  if (exists(dir + "/KORVA.JNL")) problem("an unfinished update (KORVA.JNL) is left");
  // And the sysop's own check of the whole directory, under the node lock.
  const sysop::CheckReport report = sysop::check_all(dir);
  if (!report.lock_error.empty()) problem("check-all: " + report.lock_error);
  for (const sysop::Finding& f : report.findings)
    if (f.severity == sysop::Severity::error) problem("check-all: " + f.file + ": " + f.text);
  return r;
}

}  // namespace reliability
