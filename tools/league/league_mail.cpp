#include "league/league_mail.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/door_log.h"

namespace league {

namespace {

// A busy flag older than this was left by a process that died (binkd's own default).
constexpr int STALE_BUSY_SECONDS = 12 * 3600;

class BusyFlag {
 public:
  BusyFlag(const Dir& dir, std::string name, int wait_ms) : dir_(dir), name_(std::move(name)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      if (make()) {
        held_ = true;
        return;
      }
      if (errno != EEXIST) {
        error =
            "cannot make the busy flag " + dir.path() + "/" + name_ + ": " + std::strerror(errno);
        return;
      }
      if (stale()) {
        unlinkat(dir.fd(), name_.c_str(), 0);
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        error = "the node is busy (" + dir.path() + "/" + name_ +
                " is there: binkd is in a session with it); try again later";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~BusyFlag() {
    if (held_) unlinkat(dir_.fd(), name_.c_str(), 0);
  }
  bool held() const { return held_; }
  std::string error;

 private:
  // Makes the flag with this process's id in it, in one step where the system can (an
  // unnamed file given its name), so that a kill never leaves a flag without an id.
  bool make() const {
    const std::string pid = std::to_string(getpid()) + "\n";
    const size_t slash = name_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name_.substr(0, slash);
    const int fd = openat(dir_.fd(), folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      const bool named = written && linkat(AT_FDCWD, self.c_str(), dir_.fd(), name_.c_str(),
                                           AT_SYMLINK_FOLLOW) == 0;
      const int saved = errno;
      ::close(fd);
      errno = written ? saved : EIO;
      if (named || errno == EEXIST) return named;
    }
    const int flag = openat(dir_.fd(), name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (flag < 0) return false;
    if (::write(flag, pid.data(), pid.size()) < 0) {
      // The flag is its name; its process id only lets a dead one be told apart.
    }
    ::close(flag);
    return true;
  }

  // A flag whose process is gone (binkd and korvaq write their process id in it), or one
  // older than binkd's own limit for a flag it cannot read.
  bool stale() const {
    const int fd = openat(dir_.fd(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[32] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    struct stat st {};
    const bool old = fstat(fd, &st) == 0 && std::time(nullptr) - st.st_mtime > STALE_BUSY_SECONDS;
    ::close(fd);
    char* end = nullptr;
    const long pid = n > 0 ? std::strtol(buf, &end, 10) : 0;
    if (pid > 0 && end != buf && (*end == '\n' || *end == 0 || *end == ' '))
      return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    return old;
  }

  const Dir& dir_;
  std::string name_;
  bool held_ = false;
};

std::string shown(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

std::string attach(const Mailer& mailer, const FtnAddress& to, char flavour, const Dir& spool,
                   const std::string& name, const std::string& bytes, int wait_ms) {
  const auto [parent, folder] = split_path(mailer.outbound);
  std::string error;
  const auto root = Dir::open(parent, error);
  if (!root) return error;
  const std::string flow = flow_name(folder, mailer.zone, to, flavour);
  // The zone's outbound and a point's folder are made as binkd would.
  for (size_t slash = flow.find('/'); slash != std::string::npos; slash = flow.find('/', slash + 1))
    if (mkdirat(root->fd(), flow.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
      return "cannot make " + parent + "/" + flow.substr(0, slash) + ": " + std::strerror(errno);
  BusyFlag busy(*root, busy_name(folder, mailer.zone, to), wait_ms);
  if (!busy.held()) return busy.error;
  // Written whole under another name first: binkd never meets half a file.
  if (spool.exists(name)) return "cannot attach " + spool.path() + "/" + name + ": it is there";
  if (std::string e = spool.replace(name, bytes, 0644); !e.empty()) return e;
  if (std::string e = root->append(flow, "^" + spool.path() + "/" + name + "\n"); !e.empty()) {
    spool.remove(name);
    return e;
  }
  return "";
}

void log_line(const Dir& dir, const std::string& text) {
  // The door log's own writer: whole lines among the nodes, rotated past its size, never
  // through a link, and never a reason to stop the league's work.
  host::DoorLog log(dir.path() + "/KORVA.LOG", "korvaq");
  log.utf8_text = true;
  log.write("league", text);
}

std::string refuse(const Dir& inbound, const std::string& name, const std::string& reason,
                   const Dir& log_dir) {
  std::string error;
  const auto bad = Dir::open(split_path(inbound.path()).first + "/bad", error, true);
  std::string moved = bad ? inbound.move_into(name, *bad) : "";
  const std::string where = moved.empty() ? "left in " + inbound.path() + " (it cannot be moved)"
                                          : "moved to " + bad->path() + "/" + moved;
  const std::string line = "refused " + inbound.path() + "/" + name + ": " + reason + "; " + where;
  log_line(log_dir, line);
  return shown(line) + "\n";
}

sysop::Outcome failure(int status, const std::string& why) {
  return {status, "", "korvaq: " + why + "\n"};
}

bool LockedDir::open(const std::string& path, int wait_ms, sysop::Outcome& failed) {
  std::string error;
  if (!(dir = Dir::open(path, error))) {
    failed = failure(sysop::FILE_ERROR, error);
    return false;
  }
  lock = std::make_unique<DirLock>(*dir, LOCK_FILE, wait_ms);
  if (!lock->held()) {
    failed = failure(sysop::BUSY, "another league command holds " + dir->path() + "/" + LOCK_FILE);
    return false;
  }
  return true;
}

std::vector<std::string> league_files(const Dir& inbound, const char* suffix) {
  return inbound.files_ending(suffix);
}

}  // namespace league
