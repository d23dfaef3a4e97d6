#include "sysop/door_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "game/file_layouts.h"
#include "host/record_lock.h"
#include "sysop/change_points.h"

namespace sysop {

namespace {

std::string join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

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

void sync_dir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::string DoorDir::path_of(std::string_view name) const {
  const std::string exact = join(path_, name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  if (DIR* d = opendir(path_.c_str())) {
    const std::string wanted(name);
    std::string found;
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, wanted.c_str()) == 0) {
        found = join(path_, e->d_name);
        break;
      }
    closedir(d);
    if (!found.empty()) return found;
  }
  return exact;
}

bool DoorDir::exists(std::string_view name) const {
  struct stat st;
  return stat(path_of(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> DoorDir::read(std::string_view name) const {
  const int fd = open(path_of(name).c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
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

std::string DoorDir::replace(std::string_view name, std::string_view bytes) const {
  before_change();
  const std::string target = path_of(name);
  const std::string temp = target + ".korvaq-new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return "cannot create " + temp + ": " + std::strerror(errno);
  // The new file keeps the mode and, for a sysop working as root, the owner of the one it
  // replaces, so the doors' user can still read and replace it.
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Left to root: the doors replace the file through the directory all the same.
    }
    fchmod(fd, st.st_mode & 07777);
  }
  const bool written = write_all(fd, bytes, 0) && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    unlink(temp.c_str());
    return "cannot write " + temp + ": " + std::strerror(saved);
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return "cannot replace " + target + ": " + std::strerror(e);
  }
  sync_dir(path_);
  return "";
}

NodeLock::NodeLock(const DoorDir& dir, int wait_ms, bool create) {
  const std::string path = dir.path_of(layouts::RECORDS_FILE);
  fd_ = open(path.c_str(), O_RDWR | (create ? O_CREAT : 0), 0644);
  if (fd_ < 0 && errno == ENOENT && !create) {
    held_ = true;  // no records: nothing a door could be writing
    return;
  }
  if (fd_ < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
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
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    at += n;
  }
  return out;
}

bool NodeLock::write_records(long offset, std::string_view bytes) const {
  before_change();
  return fd_ >= 0 && write_all(fd_, bytes, off_t(offset)) && fsync(fd_) == 0;
}

bool NodeLock::truncate_records(long size) const {
  before_change();
  return fd_ >= 0 && ftruncate(fd_, off_t(size)) == 0 && fsync(fd_) == 0;
}

}  // namespace sysop
