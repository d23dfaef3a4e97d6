// A door directory as the sysop's tools reach it: files found whatever their case (as the
// door finds them), whole files replaced through a temporary file and a rename, and the
// door's node lock taken with the same host lock the door's DOS record lock maps to.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sysop {

class DoorDir {
 public:
  explicit DoorDir(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The file's path: an exact match first, else a name that differs only in case, else the
  // name as given (for a new file).
  std::string path_of(std::string_view name) const;
  bool exists(std::string_view name) const;
  std::optional<std::string> read(std::string_view name) const;
  // Writes `bytes` beside the file and renames them over it, synced to the disk; empty on
  // success, else what failed (the file is then as it was).
  std::string replace(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

// The node lock on KRVAUSER.FIL. While it is held no door reads or writes the player
// records, index.hs or KORVA.HS. KRVAUSER.FIL carries the lock, so it is changed in place
// (never replaced: a door waiting on the old file would then hold a lock nobody else sees).
class NodeLock {
 public:
  // Waits up to `wait_ms` for the lock. `create`: make an empty KRVAUSER.FIL when there is
  // none (as the door's first sign-in would); otherwise a missing file leaves nothing to
  // lock and the lock counts as held.
  NodeLock(const DoorDir& dir, int wait_ms, bool create);
  ~NodeLock();
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;

  bool held() const { return held_; }
  // Why it is not held.
  const std::string& error() const { return error_; }
  // KRVAUSER.FIL open for reading and writing (-1 when there is none).
  int records_fd() const { return fd_; }
  // The whole KRVAUSER.FIL as it is now (empty when there is none).
  std::string read_records() const;
  // Writes bytes at `offset` of KRVAUSER.FIL and syncs; false on failure.
  bool write_records(long offset, std::string_view bytes) const;
  // Cuts KRVAUSER.FIL to `size` bytes and syncs; false on failure.
  bool truncate_records(long size = 0) const;

 private:
  int fd_ = -1;
  bool held_ = false;
  std::string error_;
};

// Default wait for the node lock: a door's update takes milliseconds.
inline constexpr int LOCK_WAIT_MS = 10000;

}  // namespace sysop
