/*
 * Works on one door directory through a descriptor held open, so a rename of the directory's path
 * does not send later steps elsewhere. A name is matched to its entry whatever the case; a
 * whole-file change then goes to a new temporary file, which is synced and renamed over the entry.
 * The player records are the exception: NodeLock opens them, takes the node lock and changes them
 * in place through that same descriptor. Take the lock before changing files the doors share, and
 * keep the NodeLock alive until the last change, since its end releases the lock.
 */
#include "sysop/door_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "game/file_layouts.h"
#include "game/shared_update.h"
#include "host/record_lock.h"
#include "sysop/change_points.h"

namespace sysop {

namespace {

// Bounds the search for a free temporary name, so replace_entry gives up with an error instead of
// looping for ever.
constexpr int TEMP_TRIES = 100;

// The files korvaq replaces only while it holds the node lock.
constexpr const char* LOCKED_FILES[] = {layouts::INDEX_FILE, layouts::BULLETIN_FILE, INTENT_FILE};

// pwrite may take fewer bytes than asked, so each round drops what was written and moves the
// offset on: if 4 of 10 bytes go out at offset 100, the other 6 go to offset 104. An interrupted
// call is repeated; a zero result counts as failure, as retrying might never end. Empty input
// succeeds without a write.
bool write_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
    offset += n;
  }
  return true;
}

// The link case needs a mode taken without following links, as fstatat gives with
// AT_SYMLINK_NOFOLLOW.
const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

std::string refusal(const std::string& path, mode_t mode) {
  return path + " is " + kind_of(mode) + ", not a regular file";
}

// A name beside `entry` that nobody could have made ready for us.
std::string temp_name(const std::string& entry) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
    for (unsigned char& r : random) r = static_cast<unsigned char>(std::rand());
  std::string name = entry + std::string(DoorDir::TEMP_MARK);
  // sizeof letters counts the closing zero byte, so 1 is taken off to leave the 36 usable
  // characters. is_temp_name accepts just this set and length, so the two must change together.
  for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
  return name;
}

// Writes, syncs and closes a file this process has just created; false (errno set) when
// any step failed.
bool fill(int fd, std::string_view bytes) {
  bool ok = write_all(fd, bytes, 0) && fsync(fd) == 0;
  // close may overwrite errno, so the first failure's value is put back for the caller's message;
  // an error from close itself counts only when all went well before it.
  const int saved = errno;
  if (close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace

DoorDir::DoorDir(std::string path) : path_(std::move(path)) {
  fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Kept now because open_error() may be asked after other calls have changed errno.
  if (fd_ < 0) open_errno_ = errno;
}

// The source is left with -1, so its destructor does not close the descriptor this object now
// owns.
DoorDir::DoorDir(DoorDir&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      open_errno_(other.open_errno_) {}

DoorDir& DoorDir::operator=(DoorDir&& other) noexcept {
  // Moving onto itself must do nothing: the close below would otherwise shut the very descriptor
  // being kept.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    open_errno_ = other.open_errno_;
  }
  return *this;
}

DoorDir::~DoorDir() {
  if (fd_ >= 0) close(fd_);
}

std::string DoorDir::open_error() const {
  return fd_ >= 0 ? "" : "cannot open " + path_ + ": " + std::strerror(open_errno_);
}

std::vector<std::string> DoorDir::entries() const {
  std::vector<std::string> out;
  // Opening "." anew gives the listing its own read position, so each call starts from the first
  // name; closedir closes this descriptor and leaves fd_ open.
  const int listing = fd_ < 0 ? -1 : openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return out;
  DIR* d = fdopendir(listing);
  if (!d) {
    close(listing);
    return out;
  }
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      out.push_back(e->d_name);
  closedir(d);
  return out;
}

std::string DoorDir::name_of(std::string_view name) const {
  const std::string wanted(name);
  struct stat st;
  if (fd_ < 0 || fstatat(fd_, wanted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return wanted;
  // When several entries differ only in case, the first one the directory lists is taken.
  for (const std::string& entry : entries())
    if (strcasecmp(entry.c_str(), wanted.c_str()) == 0) return entry;
  return wanted;
}

std::string DoorDir::path_of(std::string_view name) const {
  return path_ + "/" + name_of(name);
}

bool DoorDir::exists(std::string_view name) const {
  struct stat st;
  return fd_ >= 0 && fstatat(fd_, name_of(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

std::string DoorDir::not_regular(std::string_view name) const {
  const std::string entry = name_of(name);
  struct stat st;
  if (fd_ < 0 || fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode))
    return "";
  return refusal(path_ + "/" + entry, st.st_mode);
}

std::optional<std::string> DoorDir::read(std::string_view name, Links links) const {
  if (fd_ < 0) return std::nullopt;
  // Not blocking: a named pipe at the name must not hold the tool up before it is refused.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  const int fd = openat(fd_, name_of(name).c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // The check is made on the opened file, not on the name, so what is checked is what is read. An
  // empty file passes and gives an empty string, which is not the same as nullopt.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return out;
}

std::string DoorDir::replace(std::string_view name, std::string_view bytes,
                             unsigned new_mode) const {
  before_change();
  return replace_entry(name_of(name), bytes, new_mode);
}

// Takes the entry name exactly as given, without case matching or before_change(); replace() does
// both first, replace_file() neither.
std::string DoorDir::replace_entry(const std::string& entry, std::string_view bytes,
                                   unsigned new_mode) const {
  const std::string target = path_ + "/" + entry;
  if (fd_ < 0) return open_error();
  struct stat old;
  const bool had = fstatat(fd_, entry.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  // Only ENOENT means the name is free; after another failure the kind and mode of what stands
  // there are unknown, so nothing is written.
  if (!had && errno != ENOENT) return "cannot look at " + target + ": " + std::strerror(errno);
  if (had && !S_ISREG(old.st_mode)) return refusal(target, old.st_mode) + ": not replaced";

  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < TEMP_TRIES; ++tries) {
    temp = temp_name(entry);
    fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                new_mode & 0777);
    // Only a name already taken is worth another try with fresh letters.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "cannot create a new file beside " + target + ": " + std::strerror(errno);
  // The new file (only ever the one just made) keeps the mode and, for a sysop working as
  // root, the owner of the one it replaces, so the doors' user can still read and replace it.
  if (had) {
    if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Left to root: the doors replace the file through the directory all the same.
    }
    // The umask cuts down the mode given to openat but not this one, so a file of mode 0666 stays
    // 0666 under umask 022.
    fchmod(fd, old.st_mode & 0777);
  }
  // The bytes are synced before the rename, so that a crash leaves the name on the whole old file
  // or the whole new one.
  if (!fill(fd, bytes)) {
    const int e = errno;
    unlinkat(fd_, temp.c_str(), 0);
    return "cannot write " + path_ + "/" + temp + ": " + std::strerror(e);
  }
  // Should the name have become a link meanwhile, the rename replaces the link itself.
  if (renameat(fd_, temp.c_str(), fd_, entry.c_str()) != 0) {
    const int e = errno;
    unlinkat(fd_, temp.c_str(), 0);
    return "cannot replace " + target + ": " + std::strerror(e);
  }
  // Syncing the directory puts the rename itself on the disk; the file's own fsync covers its
  // contents.
  fsync(fd_);
  return "";
}

// Writes straight to the final name. O_EXCL ensures the file is new, so unlinking it after a
// failed write cannot lose an older one. The name is used as given, without name_of's search for
// another case.
std::string DoorDir::create(std::string_view name, std::string_view bytes, unsigned mode) const {
  const std::string entry(name);
  const std::string target = path_ + "/" + entry;
  if (fd_ < 0) return open_error();
  const int fd =
      openat(fd_, entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return "cannot create " + target + ": " + std::strerror(errno);
  if (!fill(fd, bytes)) {
    const int e = errno;
    unlinkat(fd_, entry.c_str(), 0);
    return "cannot write " + target + ": " + std::strerror(e);
  }
  fsync(fd_);
  return "";
}

std::optional<DoorDir> DoorDir::make_folder(std::string_view name, int& error) const {
  const std::string entry(name);
  if (fd_ < 0) {
    error = open_errno_;
    return std::nullopt;
  }
  if (mkdirat(fd_, entry.c_str(), 0755) != 0) {
    error = errno;
    return std::nullopt;
  }
  const int fd = openat(fd_, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    // Not the folder just made: someone put another in its place.
    error = fd < 0 ? errno : EPERM;
    if (fd >= 0) close(fd);
    return std::nullopt;
  }
  fsync(fd_);
  // The descriptor passes to the returned DoorDir, which closes it.
  return DoorDir(path_ + "/" + entry, fd);
}

std::optional<DoorDir> DoorDir::folder(std::string_view name, bool make, int& error) const {
  const std::string entry(name);
  if (fd_ < 0) {
    error = open_errno_;
    return std::nullopt;
  }
  // A failed mkdirat is not reported here: the name may be taken already, and the open below
  // decides whether a usable folder stands there.
  if (make && mkdirat(fd_, entry.c_str(), 0755) == 0) fsync(fd_);
  const int fd = openat(fd_, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  return DoorDir(path_ + "/" + entry, fd);
}

bool DoorDir::remove(std::string_view name) const {
  // A name that was not there also counts as gone. With flag 0 unlinkat refuses a directory, so a
  // folder at the name gives false.
  return fd_ >= 0 && (unlinkat(fd_, name_of(name).c_str(), 0) == 0 || errno == ENOENT);
}

bool DoorDir::is_temp_name(std::string_view entry) {
  constexpr size_t RANDOM_CHARS = 8;
  // Counts back from the end: index.hs.korvaq-a1b2c3d4 has 24 characters, and taking off 8 for the
  // mark and 8 random ones leaves 8. The min keeps a short name from wrapping below zero; it gives
  // 0, which is refused because no file name stands before the mark.
  const size_t mark = entry.size() - std::min(entry.size(), TEMP_MARK.size() + RANDOM_CHARS);
  if (mark == 0 || entry.substr(mark, TEMP_MARK.size()) != TEMP_MARK) return false;
  return std::all_of(entry.end() - RANDOM_CHARS, entry.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::vector<std::string> DoorDir::remove_leftover_temps(const NodeLock& held) const {
  std::vector<std::string> removed;
  if (fd_ < 0 || !held.held()) return removed;
  // Without a KRVAUSER.FIL the lock keeps no other korvaq out: only old files are taken.
  const bool locked = held.records_fd() >= 0;
  const time_t now = time(nullptr);
  for (const std::string& entry : entries()) {
    if (!is_temp_name(entry)) continue;
    // The 8 is RANDOM_CHARS of is_temp_name, which has just passed the entry, so the subtraction
    // cannot wrap.
    const std::string file = entry.substr(0, entry.size() - TEMP_MARK.size() - 8);
    const bool lock_only = locked && std::any_of(std::begin(LOCKED_FILES), std::end(LOCKED_FILES),
                                                 [&](const char* name) {
                                                   return strcasecmp(file.c_str(), name) == 0;
                                                 });
    struct stat st;
    if (fstatat(fd_, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    // Such a file may belong to a run still writing it: at 599 seconds it stays, at 600 it goes.
    if (!lock_only && now - st.st_mtime < STALE_TEMP_SECONDS) continue;
    if (unlinkat(fd_, entry.c_str(), 0) == 0) removed.push_back(entry);
  }
  if (!removed.empty()) fsync(fd_);
  return removed;
}

std::string replace_file(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  // "index.hs" gives the folder ".", "/index.hs" gives "/" and "a/index.hs" gives "a"; a path
  // ending in a slash leaves no name and is refused below.
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return path + " names no file";
  return DoorDir(folder).replace_entry(name, bytes);
}

// Ends held, busy, or neither with error_ set. Check held() before any write: after a lock that
// failed or timed out the descriptor is still open until the destructor runs.
NodeLock::NodeLock(const DoorDir& dir, int wait_ms, bool create) {
  const std::string entry = dir.name_of(layouts::RECORDS_FILE);
  const std::string path = dir.path() + "/" + entry;
  if (dir.fd() < 0) {
    error_ = dir.open_error();
    return;
  }
  fd_ = openat(dir.fd(), entry.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0),
               0644);
  if (fd_ < 0 && errno == ENOENT && !create) {
    held_ = true;  // no records: nothing a door could be writing
    return;
  }
  // O_NOFOLLOW makes the open of a link fail with ELOOP, which gets a message naming the link.
  if (fd_ < 0 && errno == ELOOP) {
    error_ = dir.not_regular(layouts::RECORDS_FILE) + ": nothing was changed";
    return;
  }
  if (fd_ < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  // Written in place, so it must be this directory's own file: no device, and no second name
  // (a hard link) for a file elsewhere.
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    error_ = S_ISREG(st.st_mode) ? path + " has another name elsewhere (a hard link)"
                                 : refusal(path, st.st_mode);
    error_ += ": nothing was changed";
    // With fd_ back at -1, records_fd() does not offer the refused file and the write methods
    // return false.
    close(fd_);
    fd_ = -1;
    return;
  }
  // The lock the door's DOS record lock takes on its read-write open of the file: a write
  // lock on the node lock byte.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const host::RangeLock got = host::lock_range(fd_, uint64_t(layouts::NODE_LOCK_OFFSET),
                                                 uint64_t(layouts::NODE_LOCK_LENGTH), true);
    if (got == host::RangeLock::locked) {
      held_ = true;
      return;
    }
    if (got == host::RangeLock::failed) {
      error_ = "cannot lock " + path + ": " + std::strerror(errno);
      return;
    }
    // Tested after a try, so a wait of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  busy_ = true;
  error_ = "the door files are busy: a node kept the lock on " + path + " past the wait of " +
           std::to_string(wait_ms) + " ms; nothing was changed";
}

NodeLock::~NodeLock() {
  if (fd_ >= 0) close(fd_);  // closing the description lets the lock go
}

std::string NodeLock::read_records() const {
  std::string out;
  if (fd_ < 0) return out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    // pread takes its own offset, so reading starts at byte 0 wherever the descriptor's position
    // stands.
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    at += n;
  }
  return out;
}

// Unlike replace(), a failure here can leave some of the bytes already changed in the file.
bool NodeLock::write_records(long offset, std::string_view bytes) const {
  before_change();
  return fd_ >= 0 && write_all(fd_, bytes, off_t(offset)) && fsync(fd_) == 0;
}

// ftruncate lengthens a shorter file with zero bytes, so `size` must not exceed the present length
// if the file is only to be cut.
bool NodeLock::truncate_records(long size) const {
  before_change();
  return fd_ >= 0 && ftruncate(fd_, off_t(size)) == 0 && fsync(fd_) == 0;
}

}  // namespace sysop
