// A door directory as the sysop's tools reach it: files found whatever their case (as the
// door finds them), whole files replaced through a temporary file and a rename, and the
// door's node lock taken with the same host lock the door's DOS record lock maps to.
//
// The tools often run as root in a directory the doors' user can write, so every file they
// create is made new (O_CREAT|O_EXCL|O_NOFOLLOW under a name nobody could have guessed)
// relative to the directory held open, and nothing is ever written through a link: a name
// that stands for a link, a directory or a device where a regular file belongs is refused,
// with nothing written.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sysop {

// Whether a read may go through a symbolic link at the name.
enum class Links {
  refuse,  // files the tools also write or copy elsewhere: a link there is an attack
  follow,  // files only read (KORVA.CFG, KORVA.DAT, screens): a sysop may share them by link
};

class NodeLock;

class DoorDir {
 public:
  // Holds the directory open (a link to the directory itself is the sysop's and is
  // followed); when it cannot be opened every call below fails and says why.
  explicit DoorDir(std::string path);
  ~DoorDir();
  DoorDir(DoorDir&& other) noexcept;
  DoorDir(const DoorDir&) = delete;
  DoorDir& operator=(const DoorDir&) = delete;
  DoorDir& operator=(DoorDir&& other) noexcept;

  const std::string& path() const { return path_; }
  // The open directory (-1 when it could not be opened).
  int fd() const { return fd_; }
  // Why the directory could not be opened; empty when it is open.
  std::string open_error() const;
  // The names in the directory (not . and ..), in the order it lists them.
  std::vector<std::string> entries() const;
  // The entry's name: an exact match first, else a name that differs only in case, else the
  // name as given (for a new file).
  std::string name_of(std::string_view name) const;
  // The file's path, for messages: the directory and name_of(name).
  std::string path_of(std::string_view name) const;
  // A regular file stands at the name (a link there does not count).
  bool exists(std::string_view name) const;
  // Why the name cannot take a regular file ("index.hs is a symbolic link, not a regular
  // file"); empty when it holds a regular file or nothing.
  std::string not_regular(std::string_view name) const;
  // The whole file; empty when there is none, or it is no regular file, or (by default) the
  // name is a link.
  std::optional<std::string> read(std::string_view name, Links links = Links::refuse) const;
  // Writes `bytes` to a new file under a fresh temporary name beside the file and renames it
  // over it, synced to the disk. The new file takes the old one's mode (and, for a sysop
  // working as root, its owner), or `new_mode` when there was none. Empty on success, else
  // what failed (the file is then as it was, and nothing was written through a link).
  std::string replace(std::string_view name, std::string_view bytes,
                      unsigned new_mode = 0644) const;
  // Writes a file that must not exist yet, synced to the disk; empty on success, else why.
  std::string create(std::string_view name, std::string_view bytes, unsigned mode = 0644) const;
  // Makes a new folder in the directory and holds it open; errno-style `error` (EEXIST when
  // the name is taken) when it cannot.
  std::optional<DoorDir> make_folder(std::string_view name, int& error) const;
  // The folder at the name, held open (made first when `make` is set and it is not there);
  // a link there is refused, never followed. errno-style `error` when it cannot be opened.
  std::optional<DoorDir> folder(std::string_view name, bool make, int& error) const;
  // Removes the name (a link itself, never what it points to); true when it is gone.
  bool remove(std::string_view name) const;

  // The temporary names replace() uses begin with the file's name and this.
  static constexpr std::string_view TEMP_MARK = ".korvaq-";
  // A name replace() makes: a file's name, TEMP_MARK and eight of a-z and 0-9.
  static bool is_temp_name(std::string_view entry);
  // With the node lock held: removes the temporary files korvaq runs that were stopped left
  // (each name itself, never what a link there points to); the names removed. Only the
  // holder of the lock on KRVAUSER.FIL makes those of index.hs, KORVA.HS and KORVA.JNL, so
  // any of theirs is left over; any other (KORVA.DAT's, which korvaq build also writes
  // without the lock) is removed only once it is STALE_TEMP_SECONDS old.
  std::vector<std::string> remove_leftover_temps(const NodeLock& held) const;
  static constexpr int STALE_TEMP_SECONDS = 600;

 private:
  DoorDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string replace_entry(const std::string& entry, std::string_view bytes,
                            unsigned new_mode = 0644) const;
  friend std::string replace_file(const std::string& path, std::string_view bytes);
  std::string path_;
  int fd_ = -1;
  int open_errno_ = 0;
};

// Replaces the file at `path` (any directory, the name exactly as given) the way
// DoorDir::replace does.
std::string replace_file(const std::string& path, std::string_view bytes);

// The node lock on KRVAUSER.FIL. While it is held no door reads or writes the player
// records, index.hs or KORVA.HS. KRVAUSER.FIL carries the lock, so it is changed in place
// (never replaced: a door waiting on the old file would then hold a lock nobody else sees);
// it is opened only when it is a regular file with no other name (no link of either kind).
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
  // Not held because a node kept the lock past the wait; when it is not held otherwise, the
  // file itself is at fault (a link, a device, no permission) and waiting longer never helps.
  bool busy() const { return busy_; }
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
  bool busy_ = false;
  std::string error_;
};

// Default wait for the node lock: a door's update takes milliseconds.
inline constexpr int LOCK_WAIT_MS = 10000;

}  // namespace sysop
