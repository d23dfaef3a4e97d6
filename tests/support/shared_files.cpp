/*
 * Decodes the player records and the ranking index, renders the bulletin that the index should
 * produce, and compares the three. check_shared_files drives the rest: both readers add to one
 * fault list and carry on past damage, so a single broken entry can also cause faults in the later
 * cross-checks. Points are looked up by player name, and the bulletin is compared as text-mode
 * data after its raw line ends have been checked.
 */
#include "support/shared_files.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace test {

namespace {

constexpr size_t RECORD_BYTES = 81;
constexpr size_t NAME_COLUMN = 33;  // 0-based: the name begins in column 34 of an entry
constexpr size_t MAX_ENTRIES = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string where(size_t record) { return "record " + std::to_string(record + 1) + ": "; }

// What a DOS text-mode read gives: every CR dropped, the data ended at a Ctrl-Z.
std::string text_mode(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    // The Ctrl-Z itself is dropped with all that follows: "A", CR, LF, "B", Ctrl-Z, "C" gives "A",
    // LF, "B".
    if (c == '\x1a') break;
    if (c != '\r') out += c;
  }
  return out;
}

// Decimal digits from `at`, then only NULs to `end`; -1 when the field is not so.
long digits_then_nuls(const std::string& r, size_t at, size_t end) {
  size_t i = at;
  long value = 0;
  while (i < end && is_digit(r[i]) && i - at < 9) value = value * 10 + (r[i++] - '0');
  // An empty field is a fault, not a zero: "0" followed by NULs gives 0, NULs alone give -1.
  if (i == at) return -1;
  for (; i < end; ++i)
    if (r[i] != 0) return -1;
  return value;
}

// The fixed offsets need all 81 bytes, which read_players ensures by passing whole records only.
// The columns are name 0-25, number 26-30, date 31-38, a blank at 39, points 40-72, question
// 73-77, then Q, CR and LF.
void check_record(const std::string& r, size_t n, PlayerRow& row, std::vector<std::string>& faults) {
  const char* rec = r.data();
  const void* nul = std::memchr(rec, 0, 26);
  if (!nul) {
    faults.push_back(where(n) + "name field without its NUL");
  } else {
    row.name.assign(rec, static_cast<const char*>(nul));
  }
  // The number: its digits, then a NUL unless it has five; what follows is the "    " the
  // digits were written over, and the field's own NUL.
  size_t i = 26;
  while (i < 31 && is_digit(r[i])) row.number = row.number * 10 + (r[i++] - '0');
  // Five digits fill 26 to 30 and leave no room for a NUL; with "37" the NUL must stand at 28.
  if (i == 26 || (i < 31 && r[i] != 0)) faults.push_back(where(n) + "number field unreadable");
  if (row.number != int(n + 1))
    faults.push_back(where(n) + "holds number " + std::to_string(row.number));
  row.date = r.substr(31, 8);
  const std::string& d = row.date;
  // Only the shape is tested, so 99/99/99 passes.
  if (!(is_digit(d[0]) && is_digit(d[1]) && d[2] == '/' && is_digit(d[3]) && is_digit(d[4]) &&
        d[5] == '/' && is_digit(d[6]) && is_digit(d[7])))
    faults.push_back(where(n) + "date field unreadable");
  if (r[39] != ' ') faults.push_back(where(n) + "separator overwritten");
  row.points = digits_then_nuls(r, 40, 73);
  if (row.points < 0) faults.push_back(where(n) + "point field unreadable");
  i = 73;
  while (i < 77 && is_digit(r[i])) row.question = row.question * 10 + (r[i++] - '0');
  if (i == 73 || r[77] != 0) faults.push_back(where(n) + "question field unreadable");
  if (r[78] != 'Q' || r[79] != '\r' || r[80] != '\n')
    faults.push_back(where(n) + "record mark or line end overwritten");
}

}  // namespace

bool text_safe(const std::string& name) {
  return name.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos;
}

bool printable(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The cast keeps the upper half of the code page printable where char is signed.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::vector<PlayerRow> read_players(const std::string& bytes, std::vector<std::string>& faults) {
  std::vector<PlayerRow> rows;
  if (bytes.size() % RECORD_BYTES != 0)
    faults.push_back("KRVAUSER.FIL is " + std::to_string(bytes.size()) +
                     " bytes, not whole records");
  for (size_t n = 0; (n + 1) * RECORD_BYTES <= bytes.size(); ++n) {
    PlayerRow row;
    check_record(bytes.substr(n * RECORD_BYTES, RECORD_BYTES), n, row, faults);
    if (!text_safe(row.name)) faults.push_back(where(n) + "name holds a CR, LF or Ctrl-Z");
    rows.push_back(row);
  }
  return rows;
}

std::vector<IndexEntry> read_index(const std::string& bytes, std::vector<std::string>& faults) {
  std::vector<IndexEntry> entries;
  // CRs go before the split, so columns count from the line's start and no name ends in a CR.
  const std::string text = text_mode(bytes);
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      // What follows the last LF is reported and not taken as an entry.
      faults.push_back("index.hs ends inside an entry");
      break;
    }
    const std::string line = text.substr(at, end - at);
    // Moving on before the checks lets an unreadable line be skipped without reading it again.
    at = end + 1;
    IndexEntry e;
    size_t i = 0;
    while (i < line.size() && is_digit(line[i]) && i < 9) e.points = e.points * 10 + (line[i++] - '0');
    // Six to nine digits must be followed by blanks up to the name: six digits need 27 blanks,
    // seven need 26. The length test comes before compare, so the blanks are looked for only in a
    // line that reaches the name column. A line of exactly 33 characters passes with an empty
    // name.
    if (i < 6 || line.size() < NAME_COLUMN || line.compare(i, NAME_COLUMN - i, std::string(NAME_COLUMN - i, ' ')) != 0) {
      faults.push_back("index.hs entry unreadable: " + line);
      continue;
    }
    e.name = line.substr(NAME_COLUMN);
    entries.push_back(e);
  }
  if (entries.size() > MAX_ENTRIES) faults.push_back("index.hs holds more than ten entries");
  return entries;
}

std::string bulletin_for(const std::vector<IndexEntry>& entries) {
  // 0xCD is the double horizontal line of code page 437.
  const std::string rule = std::string(13, ' ') + std::string(43, '\xcd') + std::string(17, ' ') + "\n";
  std::string out = std::string(20, ' ') + "Zenthoria" + std::string(24, ' ') + "\n" + rule +
                    std::string(25, ' ') + "TOP RANKED CADETS" + std::string(31, ' ') + "\n" + rule;
  // All ten places are rendered. An unused place adds its 14 blanks but no line end, so three
  // entries leave 98 blanks at the end of the text.
  for (size_t s = 0; s < MAX_ENTRIES; ++s) {
    out += std::string(14, ' ');
    if (s < entries.size()) {
      std::string points = std::to_string(entries[s].points);
      // Short scores get leading zeros, 1250 becoming 001250. Longer ones are not cut; they push
      // the name to the right, as the gap stays at 27 blanks.
      if (points.size() < 6) points.insert(0, 6 - points.size(), '0');
      out += points + std::string(27, ' ') + entries[s].name + "\n";
    }
  }
  return out;
}

std::vector<std::string> check_shared_files(const std::string& players, const std::string& index,
                                            const std::string& bulletin) {
  std::vector<std::string> faults;
  const std::vector<PlayerRow> rows = read_players(players, faults);
  std::map<std::string, long> points;
  // The first record of a name supplies the points for the checks below; a later one is only
  // reported.
  for (const PlayerRow& r : rows)
    if (!points.emplace(r.name, r.points).second) faults.push_back("two records of " + r.name);

  const std::vector<IndexEntry> entries = read_index(index, faults);
  std::set<std::string> ranked;
  for (size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& e = entries[i];
    // Level scores may stand in either order; only a rise from one entry to the next is a fault.
    if (i > 0 && entries[i - 1].points < e.points) faults.push_back("index.hs out of order at " + e.name);
    if (!ranked.insert(e.name).second) faults.push_back("index.hs names " + e.name + " twice");
    auto it = points.find(e.name);
    if (it == points.end())
      faults.push_back("index.hs names " + e.name + ", who has no record");
    else if (it->second != e.points)
      faults.push_back("index.hs gives " + e.name + " " + std::to_string(e.points) +
                       ", the record " + std::to_string(it->second));
  }
  // A player with points has finished a test, so belongs in the index unless ten others
  // rank above or level with them.
  const long lowest = entries.size() < MAX_ENTRIES ? 0 : entries.back().points;
  for (const PlayerRow& r : rows)
    if (r.points > lowest && !ranked.count(r.name))
      faults.push_back(r.name + " with " + std::to_string(r.points) + " missing from index.hs");

  // Before the first test there is no bulletin yet.
  if (bulletin.empty() && entries.empty()) return faults;
  // This looks at the raw bytes because text_mode drops CRs, so the comparison below cannot notice
  // a missing one. The first such line end is enough.
  for (size_t i = 0; i < bulletin.size(); ++i)
    if (bulletin[i] == '\n' && (i == 0 || bulletin[i - 1] != '\r')) {
      faults.push_back("KORVA.HS has a line end without its CR");
      break;
    }
  if (text_mode(bulletin) != bulletin_for(entries)) faults.push_back("KORVA.HS does not show index.hs");
  return faults;
}

}  // namespace test
