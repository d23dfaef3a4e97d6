// Checks a whole door directory: every file the door reads or writes, and their agreement
// (every index entry has its player's record with the same total, the bulletin is the
// index's). Taken under the node lock, so what it sees is what the doors left between two
// updates. The reliability tests use it, changing nothing, as their invariant check.
#pragma once
#include <string>
#include <vector>

#include "sysop/door_dir.h"

namespace sysop {

enum class Severity { error, warning };

struct Finding {
  Severity severity;
  std::string file;
  long line = 0;  // 1-based line, record or entry number; 0 for the whole file
  std::string text;
};

struct CheckReport {
  // What was done first (a stopped node's update finished), a line each; empty when nothing.
  std::string finished;
  std::vector<Finding> findings;
  std::string lock_error;  // the node lock could not be had: nothing was checked
  bool lock_busy = false;  // ... because a node kept it (else KRVAUSER.FIL is at fault)
  int count(Severity s) const;
  // 0 sound, 1 errors, 2 warnings only, 3 KRVAUSER.FIL cannot carry the lock (a link, say),
  // 4 a node kept the lock past the wait.
  int exit_status() const;
  // One line a finding and a summary.
  std::string format() const;
};

struct CheckOptions {
  bool take_lock = true;
  int wait_ms = LOCK_WAIT_MS;
  // With the lock had, first finish what a stopped node or korvaq left, as every chore does
  // (korvaq check-all). Without it the check changes nothing: it reports the files as the
  // next holder of the lock will leave them (the reliability tests' invariant check).
  bool finish_pending = false;
};

CheckReport check_all(const std::string& dir, const CheckOptions& options = {});

// The lowest screen row the file reaches when the door shows it from row 2, with ANSI
// cursor moves and the column-80 wrap (before the file's final line end).
int lowest_row(const std::string& screen);
// Lines as the file display counts them for its "More" pauses: a line feed, or 82 bytes
// without one.
int paged_lines(const std::string& text);

}  // namespace sysop
