// DOS file services over host files: names found whatever their case, sharing modes as
// whole-file locks, 5Ch as record locks on the handle's own open file description, and 4Bh
// as a child process that the door waits for.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/record_lock.h"
#include "host/writable.h"
#include "pc/ansi_console.h"
#include "pc/dos.h"
#include "pc/machine.h"

extern char** environ;

namespace pc {

namespace {

using namespace dos_error;

constexpr uint16_t INVALID_FUNCTION = 1, NOT_ENOUGH_MEMORY = 8, INVALID_FORMAT = 11,
                   INVALID_ACCESS = 12, SEEK_ERROR = 25;
constexpr uint16_t FIRST_FILE_HANDLE = 5;  // 0-4: CON, CON, CON, AUX, PRN
constexpr size_t MAX_OPEN_FILES = 20;
constexpr uint8_t ACCESS_READ = 0, ACCESS_WRITE = 1, ACCESS_READ_WRITE = 2;
constexpr uint8_t SHARE_COMPATIBILITY = 0, SHARE_DENY_ALL = 1, SHARE_DENY_WRITE = 2,
                  SHARE_DENY_READ = 3, SHARE_DENY_NONE = 4;
constexpr uint16_t ATTR_READ_ONLY = 0x01;
constexpr uint32_t CHILD_POLL_MS = 20;

uint16_t error_of(int host_errno) {
  switch (host_errno) {
    case ENOENT:
      return FILE_NOT_FOUND;
    case ENOTDIR:
      return PATH_NOT_FOUND;
    case EEXIST:
      return FILE_EXISTS;
    case EMFILE:
    case ENFILE:
      return TOO_MANY_FILES;
    default:
      return ACCESS_DENIED;
  }
}

int host_access(uint8_t access) {
  if (access == ACCESS_READ) return O_RDONLY;
  return access == ACCESS_WRITE ? O_WRONLY : O_RDWR;
}

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

bool is_directory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  return dir.back() == '/' ? dir + part : dir + "/" + part;
}

// DOS folded only the ASCII letters.
bool same_name_any_case(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (n != a.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The entry of `dir` that is `part` whatever its case. When several are, the first in byte
// order wins, so the choice does not depend on the order the directory lists them in.
std::string find_any_case(const std::string& dir, const std::string& part, bool want_dir) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (dirent* e = readdir(d)) {
    if (!same_name_any_case(part, e->d_name)) continue;
    if (want_dir && !is_directory(join(dir, e->d_name))) continue;
    if (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
  }
  closedir(d);
  return best;
}

struct Lookup {
  std::string path;
  uint16_t error = 0;
};

Lookup lookup(const std::string& name, bool for_create) {
  if (name.empty()) return {{}, FILE_NOT_FOUND};
  if (exists(name)) return {name, 0};
  std::vector<std::string> parts;
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (slash > start) parts.push_back(name.substr(start, slash - start));
    start = slash + 1;
  }
  std::string dir = name[0] == '/' ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string exact = join(dir, parts[i]);
    if (last ? exists(exact) : is_directory(exact)) {
      dir = exact;
      continue;
    }
    std::string found = find_any_case(dir, parts[i], !last);
    if (!found.empty()) {
      dir = join(dir, found);
      continue;
    }
    if (!last) return {{}, PATH_NOT_FOUND};
    if (for_create) return {exact, 0};
    return {{}, FILE_NOT_FOUND};
  }
  return {dir, 0};
}

// Takes the whole-file lock a sharing mode holds, or, for the modes that hold none, checks
// that no handle holds the file exclusively. 0, or the DOS error.
uint16_t take_sharing_lock(int fd, uint8_t sharing) {
  bool held =
      sharing == SHARE_DENY_ALL || sharing == SHARE_DENY_WRITE || sharing == SHARE_DENY_READ;
  int op = (sharing == SHARE_DENY_ALL ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return SHARING_VIOLATION;
    // A host that cannot lock this file: a mode that promises to keep others out must not
    // pretend it does; the others only looked.
    return held ? ACCESS_DENIED : 0;
  }
  if (!held) flock(fd, LOCK_UN);
  return 0;
}

// While a child runs the door leaves Ctrl-C and Ctrl-\ to it, as system() does; the child
// itself starts with default handling.
class ChildSignals {
 public:
  ChildSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_int_);
    sigaction(SIGQUIT, &ignore, &saved_quit_);
  }
  ~ChildSignals() {
    sigaction(SIGINT, &saved_int_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

 private:
  struct sigaction saved_int_ {
  }, saved_quit_{};
};

uint16_t exec_error_of(int host_errno) {
  switch (host_errno) {
    case ENOENT:
      return FILE_NOT_FOUND;
    case ENOTDIR:
      return PATH_NOT_FOUND;
    case ENOEXEC:
      return INVALID_FORMAT;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return NOT_ENOUGH_MEMORY;
    default:
      return ACCESS_DENIED;
  }
}

// The folder a name is opened or made in, held open so the name is taken relative to it.
int open_folder(const std::string& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

uint16_t folder_error(int host_errno) {
  return host_errno == ENOENT || host_errno == ENOTDIR ? PATH_NOT_FOUND : error_of(host_errno);
}

int open_at(int folder, const std::string& leaf, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, leaf.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string resolve_dos_path(const std::string& name, bool for_create) {
  return lookup(name, for_create).path;
}

Dos::HostFd::~HostFd() {
  if (fd >= 0) ::close(fd);
}

void Dos::open(Regs& r, bool create, bool only_new) {
  const char* name = static_cast<const char*>(r.ptr);
  uint8_t access = create ? ACCESS_READ_WRITE : uint8_t(r.al() & 0x07);
  uint8_t sharing = create ? SHARE_COMPATIBILITY : uint8_t((r.al() >> 4) & 0x07);
  if (access > ACCESS_READ_WRITE || sharing > SHARE_DENY_NONE) return fail(r, INVALID_ACCESS);
  if (!name) return fail(r, FILE_NOT_FOUND);
  if (handles_.size() >= MAX_OPEN_FILES) return fail(r, TOO_MANY_FILES);
  Lookup found = lookup(name, create);
  if (found.error) return fail(r, found.error);
  const host::PathParts at = host::split_path(found.path);
  HostFd folder(open_folder(at.folder));
  if (folder.fd < 0) return fail(r, folder_error(errno));

  // Every handle is a regular file's: a pipe, a device, a socket or a directory at the name
  // is refused, never waited for (O_NONBLOCK until the file is known to be regular: a named
  // pipe nobody writes would hold the open, and the node lock with it, for ever). A handle
  // that may write never reaches a file through a link at its name either.
  const bool writes = access != ACCESS_READ;
  const int flags =
      host_access(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (writes ? O_NOFOLLOW : 0);
  mode_t mode = (r.cx & ATTR_READ_ONLY) ? 0444 : 0666;
  // No O_TRUNC: an existing file is emptied only once its sharing check has passed. A new
  // file is made new (O_EXCL), relative to its folder held open.
  bool made = false;
  int fd = -1;
  if (create) {
    fd = open_at(folder.fd, at.leaf, flags | O_CREAT | O_EXCL, mode);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST && !only_new) fd = open_at(folder.fd, at.leaf, flags, 0);
  } else {
    fd = open_at(folder.fd, at.leaf, flags, 0);
  }
  if (fd < 0) return fail(r, error_of(errno));
  HostFd host(fd);

  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(r, ACCESS_DENIED);
  // Written in place: only a file with no other name (no hard link to a file elsewhere).
  if (writes && st.st_nlink != 1) return fail(r, ACCESS_DENIED);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (uint16_t e = take_sharing_lock(fd, sharing)) return fail(r, e);
  if (create && !made && ftruncate(fd, 0) != 0) return fail(r, error_of(errno));

  uint16_t handle = FIRST_FILE_HANDLE;
  while (handles_.count(handle)) ++handle;
  handles_.emplace(handle, OpenFile{std::move(host), access, sharing, found.path, {}});
  r.ax = handle;
}

uint16_t Dos::replace(const std::string& from, const std::string& target) {
  const Lookup source = lookup(from, false);
  if (source.error) return source.error;
  const Lookup dest = lookup(target, true);
  if (dest.error) return dest.error;
  const host::PathParts source_at = host::split_path(source.path),
                        dest_at = host::split_path(dest.path);
  HostFd source_folder(open_folder(source_at.folder)), dest_folder(open_folder(dest_at.folder));
  if (source_folder.fd < 0 || dest_folder.fd < 0) return PATH_NOT_FOUND;

  // Only a file of this program's own takes the old one's place, mode and owner: a regular
  // file it owns with no other name (the door made it new a moment ago), reached without
  // following a link.
  HostFd file(open_at(source_folder.fd, source_at.leaf,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != geteuid())
    return ACCESS_DENIED;

  // The new file keeps the old one's mode and group (and its owner, for a door run as root),
  // so a sysop's sharing of it between nodes and the BBS stays as set. A link at the name is
  // replaced itself: nothing is copied from, or written to, what it points to.
  struct stat old;
  if (fstatat(dest_folder.fd, dest_at.leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) return ACCESS_DENIED;
    if (S_ISREG(old.st_mode)) {
      const uid_t owner = ::geteuid() == 0 ? old.st_uid : uid_t(-1);
      if (fchown(file.fd, owner, old.st_gid) != 0) {
        // Not a group of ours: the file keeps the door's group.
      }
      fchmod(file.fd, old.st_mode & 0777);
    }
  }
  if (renameat(source_folder.fd, source_at.leaf.c_str(), dest_folder.fd, dest_at.leaf.c_str()) != 0)
    return error_of(errno);
  return 0;
}

void Dos::close(Regs& r) {
  auto it = handles_.find(r.bx);
  if (it == handles_.end()) {
    if (r.bx >= FIRST_FILE_HANDLE) fail(r, INVALID_HANDLE);
    return;  // the devices stay
  }
  int fd = std::exchange(it->second.host.fd, -1);
  handles_.erase(it);
  // The handle is gone either way; a failing close may have lost written data.
  if (::close(fd) != 0 && errno != EINTR) fail(r, ACCESS_DENIED);
}

void Dos::read(Regs& r) {
  auto it = handles_.find(r.bx);
  if (it == handles_.end()) {
    if (r.bx >= FIRST_FILE_HANDLE) return fail(r, INVALID_HANDLE);
    r.ax = 0;  // the devices have nothing to read
    return;
  }
  if (it->second.access == ACCESS_WRITE) return fail(r, ACCESS_DENIED);
  if (r.cx && !r.ptr) return fail(r, ACCESS_DENIED);
  auto* p = static_cast<uint8_t*>(r.ptr);
  size_t done = 0;
  while (done < r.cx) {
    ssize_t n = ::read(it->second.host.fd, p + done, r.cx - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) return fail(r, error_of(errno));
    if (n <= 0) break;
    done += size_t(n);
  }
  r.ax = uint16_t(done);
}

void Dos::write(Regs& r) {
  if (r.cx && !r.ptr) return fail(r, ACCESS_DENIED);
  auto* p = static_cast<const uint8_t*>(r.ptr);
  if (r.bx == 1 || r.bx == 2) {
    for (uint16_t i = 0; i < r.cx; ++i) console_.output(p[i]);
    r.ax = r.cx;
    return;
  }
  auto it = handles_.find(r.bx);
  if (it == handles_.end()) {
    if (r.bx >= FIRST_FILE_HANDLE) return fail(r, INVALID_HANDLE);
    r.ax = r.cx;  // nothing is attached to the other devices
    return;
  }
  if (it->second.access == ACCESS_READ) return fail(r, ACCESS_DENIED);
  if (r.cx == 0) {  // no bytes: the file ends where the handle stands
    const int fd = it->second.host.fd;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd, at) != 0) return fail(r, error_of(errno));
    r.ax = 0;
    return;
  }
  size_t done = 0;
  while (done < r.cx) {
    ssize_t n = ::write(it->second.host.fd, p + done, r.cx - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    // A full disk shows as a short count, as in DOS; other errors only when nothing went.
    if (done == 0 && errno != ENOSPC && errno != EFBIG) return fail(r, error_of(errno));
    break;
  }
  r.ax = uint16_t(done);
}

void Dos::seek(Regs& r) {
  auto it = handles_.find(r.bx);
  if (it == handles_.end()) {
    if (r.bx >= FIRST_FILE_HANDLE) return fail(r, INVALID_HANDLE);
    r.ax = r.dx = 0;
    return;
  }
  uint32_t raw = (uint32_t(r.cx) << 16) | r.dx;
  off_t offset;
  int whence;
  switch (r.al()) {
    case 0:
      offset = off_t(raw), whence = SEEK_SET;
      break;
    case 1:
      offset = off_t(int32_t(raw)), whence = SEEK_CUR;
      break;
    case 2:
      offset = off_t(int32_t(raw)), whence = SEEK_END;
      break;
    default:
      return fail(r, INVALID_FUNCTION);
  }
  int fd = it->second.host.fd;
  off_t before = lseek(fd, 0, SEEK_CUR);
  off_t pos = lseek(fd, offset, whence);
  if (pos < 0) return fail(r, SEEK_ERROR);
  if (pos > off_t(UINT32_MAX)) {  // DX:AX cannot tell it: stay where the handle was
    lseek(fd, before, SEEK_SET);
    return fail(r, SEEK_ERROR);
  }
  r.dx = uint16_t(uint64_t(pos) >> 16);
  r.ax = uint16_t(pos);
}

void Dos::remove(Regs& r) {
  const char* name = static_cast<const char*>(r.ptr);
  if (!name) return fail(r, FILE_NOT_FOUND);
  Lookup found = lookup(name, false);
  if (found.error) return fail(r, found.error);
  struct stat st;
  if (lstat(found.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(r, ACCESS_DENIED);
  if (unlink(found.path.c_str()) != 0) return fail(r, error_of(errno));
}

void Dos::commit(Regs& r) {
  auto it = handles_.find(r.bx);
  if (it == handles_.end()) {
    if (r.bx >= FIRST_FILE_HANDLE) fail(r, INVALID_HANDLE);
    return;  // the devices have nothing to commit
  }
  if (fsync(it->second.host.fd) != 0 && errno != EINVAL) fail(r, ACCESS_DENIED);
}

void Dos::lock_region(Regs& r) {
  uint8_t op = r.al();
  if (op > 1) return fail(r, INVALID_FUNCTION);
  auto it = handles_.find(r.bx);
  if (it == handles_.end())
    return fail(r, r.bx >= FIRST_FILE_HANDLE ? INVALID_HANDLE : ACCESS_DENIED);
  OpenFile& file = it->second;
  uint64_t offset = (uint32_t(r.cx) << 16) | r.dx;
  uint64_t length = (uint32_t(r.si) << 16) | r.di;
  if (length == 0) return;

  if (op == 0) {
    bool overlap = std::any_of(file.locks.begin(), file.locks.end(), [&](const auto& held) {
      return offset < held.first + held.second && held.first < offset + length;
    });
    if (overlap) return fail(r, LOCK_VIOLATION);
    // A read-only descriptor can hold only a shared lock.
    switch (host::lock_range(file.host.fd, offset, length, file.access != ACCESS_READ)) {
      case host::RangeLock::locked:
        break;
      case host::RangeLock::busy:
        return fail(r, LOCK_VIOLATION);
      case host::RangeLock::failed:
        return fail(r, ACCESS_DENIED);
    }
    file.locks.emplace_back(offset, length);
  } else {
    auto held = std::find(file.locks.begin(), file.locks.end(), std::pair{offset, length});
    if (held == file.locks.end()) return fail(r, LOCK_VIOLATION);
    if (!host::unlock_range(file.host.fd, offset, length)) return fail(r, ACCESS_DENIED);
    file.locks.erase(held);
  }
}

void Dos::exec(Regs& r) {
  if (r.al() != 0) return fail(r, INVALID_FUNCTION);
  const char* name = static_cast<const char*>(r.ptr);
  if (!name) return fail(r, FILE_NOT_FOUND);
  Lookup found = lookup(name, false);
  if (found.error) return fail(r, found.error);

  // The child's console: the sysop's terminal, never the door's own standard streams.
  int console = child_on_terminal ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (console < 0) console = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (console < 0) return fail(r, ACCESS_DENIED);
  HostFd console_fd(console);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_adddup2(&actions, console, fd);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {found.path.data(), nullptr};

  int rc;
  {
    ChildSignals signals;
    if (before_exec) before_exec();
    pid_t pid = 0;
    rc = posix_spawn(&pid, found.path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) {
      try {
        wait_for_child(pid);
      } catch (...) {
        // The door cannot go on while its child runs on the terminal: wait for it first.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (after_exec) after_exec();
        throw;
      }
    }
    if (after_exec) after_exec();
  }
  if (rc != 0) fail(r, exec_error_of(rc));
}

void Dos::wait_for_child(int pid) {
  // As under DOS, interrupts go on while the child runs: the serial port keeps sending
  // what was queued and keeps receiving. The machine sleeps until the child ends (its
  // pidfd becomes readable), a device needs serving or the next tick is due.
  Machine& m = machine();
  int status = 0;
  HostFd child(int(syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return;
    if (child.fd >= 0) {
      m.serve_until_readable(child.fd);
    } else {
      // A kernel without pidfds: look again shortly.
      bool was = m.interrupt_flag();
      m.sti();
      m.wait_ms(CHILD_POLL_MS);
      if (!was) m.cli();
    }
  }
  if (WIFEXITED(status))
    child_exit_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    child_exit_ = 128 + WTERMSIG(status);
}

}  // namespace pc
