// The league table: every board's players ranked, and the league's top ten as LEAGUE.HS
// (in the style of the board's own KORVA.HS) and as korvaq's bulletin formats.
#pragma once
#include <string>
#include <vector>

#include "league/game_file.h"

namespace league {

inline constexpr size_t SHOWN = 10;

// Highest total first; equal totals by board address, then name. At most `keep` entries.
void rank(std::vector<TableEntry>& entries, size_t keep);

// LEAGUE.HS as the door's text-mode read gives it (CP437, LF line ends): the league's name,
// the season and the top ten with rank, name, board and points.
std::string standings_text(const std::string& league, unsigned season,
                           const std::vector<TableEntry>& entries);

// The top ten as text, ansi (UTF-8, or CP437 with CR LF), html or json; "" for another format.
std::string bulletin_text(const Table& t, const std::string& format, bool cp437);

}  // namespace league
