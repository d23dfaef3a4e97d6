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
#include "league/league_intent.h"
#include "sysop/chores.h"

namespace league {

// A node's busy flag (binkd's .bsy), made with this process's id in it; while it is there
// binkd has no session with the node and leaves its flow files alone. One a process that
// died left is taken over.
class BusyFlag {
 public:
  // `name` below `dir` (folders and the flag's name).
  BusyFlag(const sysop::DoorDir& dir, std::string name, int wait_ms);
  ~BusyFlag();
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  bool held() const { return held_; }
  std::string error;

 private:
  // Made in one step where the system can (an unnamed file given its name), so that a kill
  // never leaves a flag without an id.
  bool make() const;
  // A flag whose process is gone (binkd and korvaq write their process id in it), or one
  // older than binkd's own limit for a flag it cannot read.
  bool stale() const;
  int dir_fd_ = -1;
  std::string name_;
  bool held_ = false;
};

// What the league's changes reach: its directory, binkd's outbound and secure inbound.
Places places_of(const Dir& dir, const Mailer& mailer);

// The busy flags a change's attachments hold until it is made.
struct Attachments {
  HeldFlags held;
  std::vector<std::unique_ptr<BusyFlag>> flags;
};

// Plans `bytes` as `name` in the folder `spool` below the league's directory `dir`, listed
// (a whole path, as binkd reads it) in `to`'s flow file of `flavour` ('f' normal, 'h' hold)
// with the '^' that has binkd delete it once sent: `to`'s busy flag taken into `held` and
// the steps added to `change`. "" or why not (then nothing is added).
// `copy_of`: the file is that of an earlier replace step of `change` (`bytes` unused).
std::string attach(const Mailer& mailer, const FtnAddress& to, char flavour, const Dir& dir,
                   const std::string& spool, const std::string& name, const std::string& bytes,
                   int wait_ms, Intent& change, Attachments& held,
                   std::optional<size_t> copy_of = std::nullopt);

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

// A league directory opened under the league lock (one league command at a time on it),
// with the change a stopped command left finished first.
struct LockedDir {
  std::optional<Dir> dir;
  std::unique_ptr<DirLock> lock;
  std::string notes;  // what was finished or removed first, a line each, for the sysop
  // False with `failed` set when the directory cannot be opened, the lock is held or the
  // change a stopped command left cannot be finished now.
  bool open(const std::string& path, int wait_ms, sysop::Outcome& failed,
            const Mailer* mailer = nullptr);
};

// The same with the directory's settings read (a member's LEAGUE.CFG, the hub's LEAGUE.HUB).
template <typename Settings, std::optional<Settings> (*read)(const Dir&, std::string&)>
struct Opened : LockedDir {
  std::optional<Settings> settings;
  // The settings are looked for before the lock is taken, so that a directory in no league
  // (and no change of one left to finish) is left as it was; and read again under the lock.
  bool open(const std::string& path, int wait_ms, sysop::Outcome& failed) {
    std::string error;
    const auto first = Dir::open(path, error);
    const auto before = first ? read(*first, error) : std::nullopt;
    if (first && !before && !first->exists(INTENT_FILE)) {
      failed = failure(sysop::FILE_ERROR, error);
      return false;
    }
    if (!LockedDir::open(path, wait_ms, failed, before ? &before->mailer : nullptr)) return false;
    if (!(settings = read(*dir, error))) failed = failure(sysop::FILE_ERROR, error);
    return settings.has_value();
  }
};

}  // namespace league
