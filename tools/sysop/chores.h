// The sysop's chores on a door directory, each one command of korvaq and each safe while
// doors play: taken under the node lock, whole files replaced through a temporary file and
// a rename, KRVAUSER.FIL changed in place record by record (the doors know their records by
// position, so no record ever moves).
#pragma once
#include <string>

#include "sysop/door_dir.h"

namespace sysop {

// What a chore printed and its exit status: 0 done, 1 refused (nothing changed), 2 done with
// findings (listed), 3 a file that cannot be read or written, 4 the lock could not be had.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  // What a chore that only reads changed first (a stopped update finished, temporary files
  // removed), a line each, also in `out` or `err`; empty when it changed nothing.
  std::string changed = {};
};

inline constexpr int DONE = 0, REFUSED = 1, DONE_WITH_FINDINGS = 2, FILE_ERROR = 3, BUSY = 4;

// The status of a node lock that was not had: busy past the wait, or a file fault (a link
// at KRVAUSER.FIL, say) that no retry mends.
inline int not_locked_status(const NodeLock& lock) {
  return lock.busy() ? BUSY : FILE_ERROR;
}

// The records as a table: number, name, last game, points, question number.
Outcome list_players(const std::string& dir, int wait_ms = LOCK_WAIT_MS);

// Copies KRVAUSER.FIL, index.hs and KORVA.HS into the folder season-`today` (YYYY-MM-DD;
// -2, -3... when it exists), then empties the index and the bulletin. The records are kept
// with their totals back to a new player's, or cleared.
Outcome season_reset(const std::string& dir, bool clear_records, const std::string& today,
                     int wait_ms = LOCK_WAIT_MS);

// Takes the player (the name as the drop file gives it, UTF-8) out of the records, the
// index and the bulletin. The record keeps its place, marked removed.
Outcome remove_player(const std::string& dir, const std::string& name, int wait_ms = LOCK_WAIT_MS);

// Rebuilds index.hs and KORVA.HS from KRVAUSER.FIL as the door's updates write them.
Outcome repair(const std::string& dir, int wait_ms = LOCK_WAIT_MS);

// The top ten as the index ranks them: "text", "ansi", "html" or "json". `cp437`: text and
// ansi in the door's code page and CR LF, as a BBS shows a bulletin; else UTF-8.
Outcome bulletin(const std::string& dir, const std::string& format, bool cp437,
                 int wait_ms = LOCK_WAIT_MS);

}  // namespace sysop
