/*
 * Works on files by name relative to a directory descriptor that Dir holds open, so reads, moves
 * and listings stay in the same folder even if its path later leads elsewhere. Dir::open comes
 * first, and the other methods use its descriptor. DirLock takes a lock on a file in such a
 * folder, and its caller has to ask held() before relying on it.
 */
#include "league/league_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace league {

namespace {

// The name must be longer than the suffix: a file called just ".klt" does not match ".klt".
bool ends_with_nocase(const std::string& name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         strncasecmp(name.c_str() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

// Trailing slashes are dropped first: "a/b/" gives "a" and "b", "c" gives "." and "c", "/c" gives
// "/" and "c", and "/" gives "/" and an empty name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

std::optional<Dir> Dir::open(const std::string& path, std::string& error, bool make) {
  // Makes the last folder of the path only; its parents must exist.
  if (make && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  sysop::DoorDir door(path);
  if (door.fd() < 0) {
    // Relies on open_error() beginning with "cannot open ", whose 12 characters are cut off here.
    error = "cannot open the folder " + door.open_error().substr(std::strlen("cannot open "));
    return std::nullopt;
  }
  // Kept as a whole path: binkd's flow files name the files they list that way.
  char whole[PATH_MAX];
  return Dir(std::move(door), realpath(path.c_str(), whole) ? std::string(whole) : path);
}

Dir::Read Dir::read(const std::string& name, size_t limit, std::string& out) const {
  out.clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. O_NOFOLLOW makes a link
  // fail with ELOOP, reported as not_regular. The type and size are then taken from the open
  // descriptor, so they describe the file being read.
  const int fd = openat(door_.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? Read::missing : errno == ELOOP ? Read::not_regular : Read::failed;
  struct stat st {};
  Read result = Read::ok;
  if (fstat(fd, &st) != 0) {
    result = Read::failed;
  } else if (!S_ISREG(st.st_mode)) {
    result = Read::not_regular;
  } else if (size_t(st.st_size) > limit) {
    result = Read::too_big;
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = Read::failed;
        break;
      }
      if (n == 0) break;
      if (out.size() + size_t(n) > limit) {  // grew while read
        result = Read::too_big;
        break;
      }
      out.append(buf, size_t(n));
    }
  }
  ::close(fd);
  // A caller never sees part of a file.
  if (result != Read::ok) out.clear();
  return result;
}

bool Dir::exists(const std::string& name) const {
  struct stat st {};
  return fstatat(door_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string Dir::move_into(const std::string& name, const Dir& to) const {
  for (int n = 0; n < 1000; ++n) {
    const std::string target = n == 0 ? name : name + "." + std::to_string(n);
    // RENAME_NOREPLACE makes the test for a free name and the move one step, so nothing in `to` is
    // overwritten. Only EEXIST leads to the next name, up to name.999.
    if (renameat2(door_.fd(), name.c_str(), to.door_.fd(), target.c_str(), RENAME_NOREPLACE) == 0) {
      fsync(to.door_.fd());
      fsync(door_.fd());
      return target;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

std::vector<std::string> Dir::files_ending(std::string_view suffix) const {
  std::vector<std::string> out;
  // Opened afresh because closedir closes the descriptor it was given, and door_'s must stay open.
  const int fd = openat(door_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name[0] == '.' || !ends_with_nocase(name, suffix)) continue;
    struct stat st {};
    // Links and folders are listed too: they are refused when read, not passed over.
    if (fstatat(door_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      out.push_back(name);
  }
  closedir(d);
  // Byte order, in which "n10" comes before "n9".
  std::sort(out.begin(), out.end());
  return out;
}

DirLock::DirLock(const Dir& dir, const std::string& name, int wait_ms) {
  fd_ = openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Tries at least once, even with wait_ms 0, then every 20 ms until the deadline. An error other
  // than a busy lock ends the wait at once.
  while (!(held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0)) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Closing the descriptor releases the lock. The file stays, since removing it could let two
// commands lock different files of the same name.
DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace league
