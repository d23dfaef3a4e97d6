// The league's files, reached through an open directory: a file is read with a bound and
// only when it is a regular file (never through a link); it is written as the sysop's tools
// write every file (sysop::DoorDir: made new, O_EXCL|O_NOFOLLOW, relative to the directory
// held open, and renamed over the old one), so a killed command leaves each file old or new.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/door_dir.h"

namespace league {

class Dir {
 public:
  // The directory at `path` (made first when `make` is set); nullopt with `error` set.
  static std::optional<Dir> open(const std::string& path, std::string& error, bool make = false);
  int fd() const { return door_.fd(); }
  const std::string& path() const { return path_; }
  const sysop::DoorDir& door() const { return door_; }

  enum class Read { ok, missing, not_regular, too_big, failed };
  // At most `limit` bytes of `name` (a link or anything but a regular file is refused).
  Read read(const std::string& name, size_t limit, std::string& out) const;
  bool exists(const std::string& name) const;
  // DoorDir::replace, DoorDir::create and DoorDir::remove. "" or why not.
  std::string replace(const std::string& name, std::string_view bytes, unsigned mode = 0644) const {
    return door_.replace(name, bytes, mode);
  }
  std::string create(const std::string& name, std::string_view bytes, unsigned mode) const {
    return door_.create(name, bytes, mode);
  }
  bool remove(const std::string& name) const { return door_.remove(name); }
  // Moves `name` into `to` under a name not yet taken there (name, name.1, name.2...);
  // the name it got, empty when it could not be moved.
  std::string move_into(const std::string& name, const Dir& to) const;
  // The names of the regular files whose names end in `suffix` (any case), sorted.
  std::vector<std::string> files_ending(std::string_view suffix) const;

 private:
  Dir(sysop::DoorDir door, std::string path) : door_(std::move(door)), path_(std::move(path)) {}
  sysop::DoorDir door_;
  std::string path_;
};

// An exclusive lock held on `name` in the directory while it lives (a league command at a
// time on one directory); the lock file itself is made but never replaced.
class DirLock {
 public:
  DirLock(const Dir& dir, const std::string& name, int wait_ms);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The parent directory and the last part of a path ("a/b/c" -> "a/b", "c").
std::pair<std::string, std::string> split_path(const std::string& path);

}  // namespace league
