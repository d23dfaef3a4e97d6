// The league's commands (korvaq league ...), on a member board's door directory or on the
// hub's directory. Each takes the league lock (LEAGUE.LCK) for its run; every league file is
// replaced whole through a new file and a rename. A refused game file is moved to bad/
// beside the inbound it came through, with a line in the directory's KORVA.LOG.
#pragma once
#include <string>

#include "game/file_layouts.h"
#include "league/ftn_address.h"
#include "league/league_config.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"

namespace league {

using sysop::BUSY;
using sysop::DONE;
using sysop::DONE_WITH_FINDINGS;
using sysop::FILE_ERROR;
using sysop::Outcome;
using sysop::REFUSED;

// What the member files beside LEAGUE.CFG hold.
inline constexpr const char* SEQUENCE_FILE = "LEAGUE.SEQ";  // the last sequence number sent
inline constexpr const char* TABLE_FILE = "LEAGUE.TBL";     // the last table taken, as signed
inline constexpr const char* STANDINGS_FILE = layouts::LEAGUE_BULLETIN_FILE;  // the door shows it
inline constexpr const char* SPOOL_FOLDER = "league-out";  // files waiting for binkd
inline constexpr const char* STATE_FOLDER = "league";      // the hub's members' last files
inline constexpr const char* STANDINGS_SUFFIX = ".kls";    // a member's standings
inline constexpr const char* TABLE_SUFFIX = ".klt";        // the hub's table

// Joins a league: writes LEAGUE.CFG and a new key pair (LEAGUE.KEY, mode 0600); prints the
// public key for the coordinator. Refused when the board is in a league already.
Outcome init_member(const std::string& dir, const MemberSettings& s);
// Sets up a hub: LEAGUE.HUB (no members yet) and the hub's key pair.
Outcome init_hub(const std::string& dir, const HubSettings& s);
// Adds a member to LEAGUE.HUB, or gives a listed member a new public key.
Outcome add_member(const std::string& dir, const std::string& address, const std::string& key);
// The public key of the directory's LEAGUE.KEY (never the secret one).
Outcome show_key(const std::string& dir);
// Replaces LEAGUE.KEY with a new pair; prints the new public key.
Outcome new_key(const std::string& dir);
// The coordinator starts the next season: members' files of the old one are refused.
Outcome new_season(const std::string& dir);

// The board's standings, read under the node lock, signed, attached to the hub.
Outcome send(const std::string& dir, int wait_ms);
// The hub's tables from the secure inbound: checked, the newest taken into LEAGUE.TBL and
// LEAGUE.HS.
Outcome receive(const std::string& dir, int wait_ms);
// receive, then send: the board's daily league run.
Outcome run(const std::string& dir, int wait_ms);
// The hub's run: members' standings taken from the secure inbound, the table built, signed
// and attached to every member.
Outcome hub(const std::string& dir, int wait_ms);

// korvaq check-all's part for a board in a league (nothing when it is in none), under the
// league lock with a stopped league command's change finished first: LEAGUE.CFG readable,
// LEAGUE.KEY the door directory owner's alone, LEAGUE.HS what LEAGUE.TBL holds.
void check_league(const std::string& dir, int wait_ms, sysop::CheckReport& report);

// The league's top ten as `korvaq bulletin --league` gives it: text, ansi, html or json.
Outcome bulletin(const std::string& dir, const std::string& format, bool cp437);

}  // namespace league
