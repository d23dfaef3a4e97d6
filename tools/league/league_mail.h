// What the league does with binkd's folders: a file attached to a node through its BSO
// flow file (under the node's busy flag, deleted by binkd once sent), a refused file moved
// to bad/ beside its inbound, and the line the door log gets for each.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "league/ftn_address.h"
#include "league/league_config.h"
#include "league/league_files.h"
#include "sysop/chores.h"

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

// A command's failure: its status and what korvaq says.
sysop::Outcome failure(int status, const std::string& why);

// A league directory opened under the league lock (one league command at a time on it).
struct LockedDir {
  std::optional<Dir> dir;
  std::unique_ptr<DirLock> lock;
  // False with `failed` set when the directory cannot be opened or the lock is held.
  bool open(const std::string& path, int wait_ms, sysop::Outcome& failed);
};

// The same with the directory's settings read (a member's LEAGUE.CFG, the hub's LEAGUE.HUB).
template <typename Settings, std::optional<Settings> (*read)(const Dir&, std::string&)>
struct Opened : LockedDir {
  std::optional<Settings> settings;
  // The settings are looked for before the lock is taken, so that a directory in no league
  // is left as it was; and read again under the lock.
  bool open(const std::string& path, int wait_ms, sysop::Outcome& failed) {
    std::string error;
    const auto first = Dir::open(path, error);
    if (first && !read(*first, error)) {
      failed = failure(sysop::FILE_ERROR, error);
      return false;
    }
    if (!LockedDir::open(path, wait_ms, failed)) return false;
    if (!(settings = read(*dir, error))) failed = failure(sysop::FILE_ERROR, error);
    return settings.has_value();
  }
};

}  // namespace league
