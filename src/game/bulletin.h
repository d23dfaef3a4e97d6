// The high-score bulletin: update_bulletin saves the player's record and rewrites index.hs
// and KORVA.HS; and the lock that keeps the nodes of a multi-line BBS, which share the door
// directory, from mixing their updates of those files.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "game/file_layouts.h"
#include "pc/dos_stream.h"

// Saves the player's record and rewrites index.hs and KORVA.HS; 1 when an index file
// could not be opened (or the other nodes kept the files locked too long). `not_saved`, when
// given, is set to why the player's record was not saved, and left empty when it was.
int16_t update_bulletin(std::string* not_saved = nullptr);

// The end of a test in either room: saves it as update_bulletin does and logs what the test
// earned, with the total the record then holds (a sysop's chore may have changed it
// meanwhile), or why nothing was saved. `points_before` is PlayerPoints as the test began.
void save_test(long points_before);

// One lock for every read-modify-write of KRVAUSER.FIL, index.hs and KORVA.HS: the byte of
// KRVAUSER.FIL that file_layouts.h names, locked through DOS function 5Ch (a host advisory lock,
// which the system drops when a process dies). KRVAUSER.FIL is never replaced, so every
// node locks the same file; index.hs and KORVA.HS are replaced whole and could not carry it.
// Taking the lock first finishes any update a killed node left (shared_update.h).
class NodeLock {
 public:
  // Waits for the lock; `records` is KRVAUSER.FIL, open (nullptr: nothing to lock).
  explicit NodeLock(pc::DosStream* records);
  ~NodeLock();
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  // False when another node kept the lock past the wait: the caller must not change the
  // shared files.
  bool held() const { return held_; }

 private:
  pc::DosStream* records_;
  bool locked_ = false;
  bool held_ = false;
};

// How long a node waits for another node's update, which takes milliseconds.
constexpr uint32_t NODE_LOCK_WAIT_MS = 30000;

// Seams for the multi-node tests.
struct NodeSync {
  bool locking = true;              // off only to show what the lock prevents
  std::function<void()> lock_busy;  // another node holds the lock: called before waiting
  std::function<void()> inside;     // between the read and the write of a shared file
};
extern NodeSync node_sync;
