/*
 * Names the directories and sockets through which doors and watchers meet, checks who owns them,
 * and makes the watcher's connection. The names carry data: user_dir writes a uid and dirs_for
 * reads it back, socket_path writes a process id and abandoned reads it back, so the two halves of
 * such a pair must change together. Nothing is remembered between calls; the file system and the
 * kernel are asked afresh. Failures come back as false, -1 or an empty list.
 */
#include "host/watch_dir.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host::watch {

namespace {
constexpr char DIR_PREFIX[] = "korva-";
constexpr char SOCKET_SUFFIX[] = ".sock";

bool ends_with(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// False when the path and its closing NUL do not fit in sun_path; cutting it short would name a
// different socket.
bool fill_address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The door that made `path` has ended: its process is gone and nobody listens there. (A
// process id alone could be another namespace's; a refusal alone, a door between bind and
// listen.) Live doors are not connected to, so sweeping costs them nothing.
bool abandoned(const std::string& path) {
  size_t dash = path.rfind('-');
  if (dash == std::string::npos) return false;
  // strtol stops at the dot, so "node1-4242.sock" gives 4242. A name without a number gives 0 and
  // is left alone, as kill() treats 0 and negative ids as process groups.
  long pid = std::strtol(path.c_str() + dash + 1, nullptr, 10);
  // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM for another user's
  // process, counts as a live door.
  if (pid <= 0 || kill(pid_t(pid), 0) == 0 || errno != ESRCH) return false;
  sockaddr_un addr;
  if (!fill_address(path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only ECONNREFUSED means that nobody listens. A full queue gives EAGAIN on this non-blocking
  // socket, and that door is kept.
  bool refused =
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}
}  // namespace

std::string base_dir() {
  const char* base = std::getenv("KORVA_ATTACH_DIR");
  return base && *base ? base : "/tmp";
}

// With the default base, uid 1000 gives /tmp/korva-1000.
std::string user_dir(uid_t uid) {
  return base_dir() + "/" + DIR_PREFIX + std::to_string(uid);
}

bool make_dir(const std::string& dir, uid_t uid, std::string& error) {
  // EEXIST is no failure here, but what has the name may be a link or another user's, so check_dir
  // decides in both cases.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  return check_dir(dir, uid, error);
}

bool check_dir(const std::string& dir, uid_t uid, std::string& error) {
  struct stat st {};
  // lstat does not follow a link, so a link to a good directory still fails the S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return false;
  }
  if (st.st_uid != uid) {
    error = dir + " belongs to another user";
    return false;
  }
  // Any group or other bit refuses the directory: 0750 & 0077 leaves 0050.
  if ((st.st_mode & 0077) != 0) {
    error = dir + " is open to other users (it must be mode 0700)";
    return false;
  }
  return true;
}

// Dropping all but letters and digits keeps a slash in `node` from changing the directory. Node
// "1" and process 4242 give node1-4242.sock.
std::string socket_path(const std::string& dir, const std::string& node, pid_t pid) {
  std::string name;
  for (char c : node)
    if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
  if (name.empty()) name = "local";
  return dir + "/node" + name + "-" + std::to_string(pid) + SOCKET_SUFFIX;
}

// A directory that cannot be opened gives the same empty list as one without doors.
std::vector<std::string> list_sockets(const std::string& dir, bool sweep) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // This also passes over the ".sock.new" name that a starting WatchServer binds first.
    if (!ends_with(name, SOCKET_SUFFIX)) continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (sweep && abandoned(path)) {
      unlink(path.c_str());
      continue;
    }
    found.push_back(path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::pair<std::string, uid_t>> dirs_for(uid_t watcher) {
  std::vector<std::pair<std::string, uid_t>> dirs;
  if (watcher != 0) {
    dirs.emplace_back(user_dir(watcher), watcher);
    return dirs;
  }
  std::string base = base_dir();
  DIR* d = opendir(base.c_str());
  if (!d) return dirs;
  // Ten digits hold the largest 32-bit uid, 4294967295; a bare prefix or a longer name is skipped.
  const size_t prefix = std::strlen(DIR_PREFIX);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix, DIR_PREFIX) != 0 || name.size() == prefix ||
        name.size() > prefix + 10)
      continue;
    if (!std::all_of(name.begin() + long(prefix), name.end(), ::isdigit)) continue;
    dirs.emplace_back(base + "/" + name, uid_t(std::strtoul(name.c_str() + prefix, nullptr, 10)));
  }
  closedir(d);
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

bool peer_credentials(int fd, uid_t& uid, pid_t& pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // `uid` and `pid` are written only on success.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  uid = cred.uid;
  pid = cred.pid;
  return true;
}

bool may_watch(uid_t door_uid, uid_t peer_uid) {
  return peer_uid == door_uid || peer_uid == 0;
}

int connect_door(const std::string& path, uid_t door_uid, std::string& error, pid_t* door_pid,
                 bool* busy) {
  // Cleared first, so a failure for another reason never leaves an old true behind.
  if (busy) *busy = false;
  sockaddr_un addr;
  if (!fill_address(path, addr)) {
    error = path + ": the path is too long for a socket";
    return -1;
  }
  // Non-blocking from the start: a door that does not take connections (its queue full)
  // is reported as busy instead of holding the watcher up.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (busy) *busy = errno == EAGAIN;
    error = path + ": " + (errno == EAGAIN ? "the door is busy" : std::strerror(errno));
    close(fd);
    return -1;
  }
  uid_t uid = 0;
  pid_t pid = 0;
  // The connection is already up here, so a mismatch must close it. On success the descriptor
  // passes to the caller, who closes it.
  if (!peer_credentials(fd, uid, pid) || uid != door_uid) {
    error = path + ": the door there is not run by the directory's owner";
    close(fd);
    return -1;
  }
  if (door_pid) *door_pid = pid;
  return fd;
}

}  // namespace host::watch
