// What the league does with binkd's folders: a file attached to a node through its BSO
// flow file (under the node's busy flag, deleted by binkd once sent), a refused file moved
// to bad/ beside its inbound, and the line the door log gets for each.
#pragma once
#include <string>

#include "league/ftn_address.h"
#include "league/league_config.h"
#include "league/league_files.h"

namespace league {

// Writes `bytes` as `name` into the spool folder `spool` (made new; a whole path, as binkd
// reads the flow file) and lists it in `to`'s flow file of `flavour` ('f' normal, 'h' hold)
// with the '^' that has binkd delete it once sent. "" or why not (then nothing is listed).
std::string attach(const Mailer& mailer, const FtnAddress& to, char flavour, const Dir& spool,
                   const std::string& name, const std::string& bytes, int wait_ms);

// Appends a line to KORVA.LOG in `dir` through the door log: the time, korvaq's process
// id, "league:" and `text` (control bytes escaped).
void log_line(const Dir& dir, const std::string& text);

// Moves `name` from `inbound` into bad/ beside it and logs why; what the sysop is told.
std::string refuse(const Dir& inbound, const std::string& name, const std::string& reason,
                   const Dir& log_dir);

// The names of the league's files of `suffix` in a folder; the folder must be there.
std::vector<std::string> league_files(const Dir& inbound, const char* suffix);

}  // namespace league
