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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::string failed(const char* what, const std::string& dir, const std::string& name) {
  return std::string("cannot ") + what + " " + dir + "/" + name + ": " + std::strerror(errno);
}

bool ends_with_nocase(const std::string& name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         strncasecmp(name.c_str() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

std::pair<std::string, std::string> split_path(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

std::optional<Dir> Dir::open(const std::string& path, std::string& error, bool make) {
  if (make && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the folder " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Kept as a whole path: binkd's flow files name the files they list that way.
  char whole[PATH_MAX];
  return Dir(fd, realpath(path.c_str(), whole) ? std::string(whole) : path);
}

Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

Dir::Read Dir::read(const std::string& name, size_t limit, std::string& out) const {
  out.clear();
  const int fd = openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
  if (result != Read::ok) out.clear();
  return result;
}

bool Dir::exists(const std::string& name) const {
  struct stat st {};
  return fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string Dir::create(const std::string& name, std::string_view bytes, unsigned mode) const {
  const int fd =
      openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failed("create", path_, name);
  fchmod(fd, mode);  // whatever the umask
  const bool written = write_all(fd, bytes) && fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    unlinkat(fd_, name.c_str(), 0);
    errno = saved;
    return failed("write", path_, name);
  }
  return "";
}

std::string Dir::replace(const std::string& name, std::string_view bytes, unsigned mode) const {
  // A name.new left by a killed run is ours to drop (a link there is removed, not followed).
  const std::string temp = name + ".new";
  unlinkat(fd_, temp.c_str(), 0);
  if (std::string e = create(temp, bytes, mode); !e.empty()) return e;
  if (renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
    const std::string e = failed("replace", path_, name);
    unlinkat(fd_, temp.c_str(), 0);
    return e;
  }
  fsync(fd_);
  return "";
}

std::string Dir::append(const std::string& name, std::string_view line) const {
  const int fd =
      openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return failed("open", path_, name);
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && write_all(fd, line) && fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok ? "" : failed("append to", path_, name);
}

bool Dir::remove(const std::string& name) const {
  return unlinkat(fd_, name.c_str(), 0) == 0;
}

std::string Dir::move_into(const std::string& name, const Dir& to) const {
  for (int n = 0; n < 1000; ++n) {
    const std::string target = n == 0 ? name : name + "." + std::to_string(n);
    if (renameat2(fd_, name.c_str(), to.fd_, target.c_str(), RENAME_NOREPLACE) == 0) {
      fsync(to.fd_);
      fsync(fd_);
      return target;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

std::vector<std::string> Dir::files_ending(std::string_view suffix) const {
  std::vector<std::string> out;
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

DirLock::DirLock(const Dir& dir, const std::string& name, int wait_ms) {
  fd_ = openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!(held_ = flock(fd_, LOCK_EX | LOCK_NB) == 0)) {
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DirLock::~DirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace league
