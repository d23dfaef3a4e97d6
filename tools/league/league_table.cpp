/*
 * Orders league entries and renders them, as plain CP437 standings or as a text, ansi, html or
 * json bulletin. The renderers don't sort: they number entries by their place in the vector, so
 * they expect a list that rank() has already ordered. Columns line up because text is first turned
 * into CP437, one byte to a character, then padded, and only then turned back into UTF-8 where
 * that is wanted.
 */
#include "league/league_table.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "sysop/door_text.h"

namespace league {

namespace {

// Parentheses matter: braces would make a string of two characters, not 43 copies of one.
const std::string RULE(43, '\xCD');

// UTF-8 as the door's code page ('?' for a character it has not).
std::string to_cp437(const std::string& utf8) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t cp = 0;
    // A malformed sequence costs one '?' and one byte, so the loop still moves forward and picks
    // up again at the next byte.
    if (!sysop::next_code_point(utf8, at, cp)) {
      ++at;
      out += '?';
      continue;
    }
    const int b = sysop::cp437_of(cp);
    // The test also catches negative results. Control codes become '?', so a line feed or ESC in a
    // name can't break the row or start a colour sequence.
    out += b < 0x20 ? '?' : char(b);
  }
  return out;
}

std::string padded(std::string s, size_t width) {
  // Longer text is kept whole and shifts the columns after it.
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

std::string centred(const std::string& s, size_t width) {
  // The size test comes first because the unsigned subtraction would wrap. A 27-character heading
  // in 79 columns gets (79 - 27) / 2 = 26 spaces.
  return s.size() >= width ? s : std::string((width - s.size()) / 2, ' ') + s;
}

std::string heading(unsigned season) {
  return "LEAGUE TOP TEN  -  SEASON " + std::to_string(season);
}

std::string rank_text(size_t rank) {
  char text[32];
  std::snprintf(text, sizeof text, "%6zu. ", rank);
  return text;
}

// Six digits at least, as the board's own bulletin shows a total.
std::string points_text(long points) {
  // 1234 gives "001234"; 1234567 keeps all seven digits.
  char text[32];
  std::snprintf(text, sizeof text, "%06ld", points);
  return text;
}

// One ranked line in CP437: rank, name, board, points.
std::string entry_line(size_t rank, const TableEntry& e) {
  return rank_text(rank) + padded(to_cp437(e.name), 26) + padded(to_cp437(e.board), 26) +
         points_text(e.points);
}

}  // namespace

void rank(std::vector<TableEntry>& entries, size_t keep) {
  const auto better = [](const TableEntry& a, const TableEntry& b) {
    if (a.points != b.points) return a.points > b.points;
    // Without these tie-breaks, equal totals could change places between runs, since neither sort
    // below is stable.
    if (!(a.address == b.address)) return a.address < b.address;
    return a.name < b.name;
  };
  if (entries.size() > keep) {
    // Only the first `keep` places come out in order; the rest are left unordered and cut off
    // next. A `keep` of 0 empties the list.
    std::partial_sort(entries.begin(), entries.begin() + long(keep), entries.end(), better);
    entries.resize(keep);
  } else {
    std::sort(entries.begin(), entries.end(), better);
  }
}

std::string standings_text(const std::string& league, unsigned season,
                           const std::vector<TableEntry>& entries) {
  std::string out = centred(to_cp437(league), 79) + "\n";
  out += std::string(13, ' ') + RULE + "\n";
  out += centred(heading(season), 79) + "\n";
  out += std::string(13, ' ') + RULE + "\n";
  if (entries.empty()) out += centred("No league games this season yet", 79) + "\n";
  for (size_t i = 0; i < entries.size() && i < SHOWN; ++i)
    out += entry_line(i + 1, entries[i]) + "\n";
  return out;
}

std::string bulletin_text(const Table& t, const std::string& format, bool cp437) {
  const size_t n = std::min(SHOWN, t.entries.size());
  std::string out;
  if (format == "text" || format == "ansi") {
    const bool ansi = format == "ansi";
    // Gives an empty string for plain text, so both formats share one layout.
    const auto sgr = [&](const char* p) { return ansi ? "\x1b[" + std::string(p) + "m" : ""; };
    const auto shown = [&](const std::string& s) { return cp437 ? s : sysop::cp437_to_utf8(s); };
    const std::string eol = cp437 ? "\r\n" : "\n";
    out += sgr("1;33") + shown(centred(to_cp437(t.league), 79)) + sgr("0") + eol;
    out += std::string(13, ' ') + sgr("0;36") + shown(RULE) + sgr("0") + eol;
    out += sgr("1;37") + centred(heading(t.season), 79) + sgr("0") + eol;
    out += std::string(13, ' ') + sgr("0;36") + shown(RULE) + sgr("0") + eol;
    for (size_t i = 0; i < n; ++i) {
      const TableEntry& e = t.entries[i];
      // Colour codes go around the padded fields, because inside them their bytes would count
      // towards the 26 columns.
      out += rank_text(i + 1) + sgr("1;36") + shown(padded(to_cp437(e.name), 26)) + sgr("0;37") +
             shown(padded(to_cp437(e.board), 26)) + sgr("1;32") + points_text(e.points) + sgr("0") +
             eol;
    }
  } else if (format == "html") {
    // Html and json take the UTF-8 names directly and ignore `cp437`.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           sysop::html_escape(t.league) +
           ": league top ten</title>\n<style>\n"
           ".korva-league{font-family:monospace;background:#000;color:#aaa;"
           "border-collapse:collapse;margin:1em auto}\n"
           ".korva-league caption{color:#ff5;font-weight:bold;padding:.5em}\n"
           ".korva-league th{color:#fff;border-bottom:2px double #0aa;padding:.2em 1em}\n"
           ".korva-league td{padding:.2em 1em}\n.korva-league .points{color:#5f5;"
           "text-align:right}\n.korva-league .name{color:#5ff}\n</style>\n</head>\n<body>\n"
           "<table class=\"korva-league\">\n<caption>" +
           sysop::html_escape(t.league) + " &mdash; " + sysop::html_escape(heading(t.season)) +
           "</caption>\n<thead><tr><th>Rank</th><th>Cadet</th><th>Board</th><th>Points</th></tr>"
           "</thead>\n<tbody>\n";
    for (size_t i = 0; i < n; ++i) {
      const TableEntry& e = t.entries[i];
      out += "<tr><td>" + std::to_string(i + 1) + "</td><td class=\"name\">" +
             sysop::html_escape(e.name) + "</td><td>" + sysop::html_escape(e.board) +
             "</td><td class=\"points\">" + std::to_string(e.points) + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</body>\n</html>\n";
  } else if (format == "json") {
    // An explicit array makes an empty table print [] rather than null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < n; ++i) {
      const TableEntry& e = t.entries[i];
      list.push_back({{"rank", i + 1},
                      {"name", e.name},
                      {"board", e.board},
                      {"address", e.address.text()},
                      {"points", e.points}});
    }
    const nlohmann::ordered_json doc = {
        {"league", t.league}, {"season", t.season},   {"sequence", t.sequence}, {"time", t.time},
        {"boards", t.boards}, {"players", t.players}, {"entries", list}};
    // dump() throws on invalid UTF-8, where the text formats print '?'.
    out = doc.dump(2) + "\n";
  }
  return out;
}

}  // namespace league
