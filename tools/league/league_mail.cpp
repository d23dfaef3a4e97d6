/*
 * Takes nodes' busy flags, plans file attachments, moves refused files aside and opens a league
 * directory under its lock. attach only plans: it leaves the flag in the caller's Attachments and
 * the steps in the caller's Intent, and the spool and flow files change when make_change runs,
 * with those flags still held. LockedDir::open takes the lock, then finishes a leftover change and
 * logs it before the caller works on the directory.
 */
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

}  // namespace

// The folder's descriptor is duplicated because the flag outlives the DoorDir it was given: attach
// keeps the flag in Attachments after its own `root` is gone.
BusyFlag::BusyFlag(const sysop::DoorDir& dir, std::string name, int wait_ms)
    : dir_fd_(fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0)), name_(std::move(name)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // make comes first, so a wait of 0 still gets one try. A stale flag is removed and the name
  // tried again even past the deadline; EEXIST is the one error waited on.
  for (;;) {
    if (make()) {
      held_ = true;
      return;
    }
    if (errno != EEXIST) {
      error = "cannot make the busy flag " + dir.path() + "/" + name_ + ": " + std::strerror(errno);
      return;
    }
    if (stale()) {
      unlinkat(dir_fd_, name_.c_str(), 0);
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

BusyFlag::~BusyFlag() {
  // A flag that was not taken belongs to another process and has to stay.
  if (held_) unlinkat(dir_fd_, name_.c_str(), 0);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool BusyFlag::make() const {
  const std::string pid = std::to_string(getpid()) + "\n";
  const size_t slash = name_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name_.substr(0, slash);
  // The unnamed file is made in the flag's own folder because linkat cannot cross file systems;
  // linkat fails with EEXIST when the name is taken, as O_EXCL does below.
  const int fd = openat(dir_fd_, folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const bool written = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const bool named =
        written && linkat(AT_FDCWD, self.c_str(), dir_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    // close may change errno, which the constructor reads; a short write sets none, so it counts
    // as EIO.
    const int saved = errno;
    ::close(fd);
    errno = written ? saved : EIO;
    // Other failures, such as a file system without O_TMPFILE, go on to the plain create below.
    if (named || errno == EEXIST) return named;
  }
  const int flag =
      openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (flag < 0) return false;
  if (::write(flag, pid.data(), pid.size()) < 0) {
    // The flag is its name; its process id only lets a dead one be told apart.
  }
  ::close(flag);
  return true;
}

// The text "1234" with its LF gives process 1234, and signal 0 asks after it without sending
// anything. ESRCH alone means it is gone; EPERM means it runs as another user. With a readable id
// the age plays no part. An empty or odd text is judged by age, so a flag just created and not yet
// written is left alone.
bool BusyFlag::stale() const {
  const int fd = openat(dir_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

namespace {

std::string shown(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

Places places_of(const Dir& dir, const Mailer& mailer) {
  return {dir.path(), split_path(mailer.outbound).first, mailer.inbound};
}

std::string attach(const Mailer& mailer, const FtnAddress& to, char flavour, const Dir& dir,
                   const std::string& spool, const std::string& name, const std::string& bytes,
                   int wait_ms, Intent& change, Attachments& held, std::optional<size_t> copy_of) {
  const auto [parent, folder] = split_path(mailer.outbound);
  std::string error;
  const auto root = Dir::open(parent, error);
  if (!root) return error;
  const std::string flow = flow_name(folder, mailer.zone, to, flavour);
  // The zone's outbound and a point's folder are made as binkd would.
  for (size_t slash = flow.find('/'); slash != std::string::npos; slash = flow.find('/', slash + 1))
    if (mkdirat(root->fd(), flow.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
      return "cannot make " + parent + "/" + flow.substr(0, slash) + ": " + std::strerror(errno);
  // A second file for the same flow file must not take the flag again: it would meet this
  // process's own, whose id is alive, and wait until the deadline.
  if (!held.held.count(flow)) {
    auto busy =
        std::make_unique<BusyFlag>(root->door(), busy_name(folder, mailer.zone, to), wait_ms);
    if (!busy->held()) return busy->error;
    held.flags.push_back(std::move(busy));
    // make_step looks the flag up by the step's path, so this key has to equal the path given to
    // add_line.
    held.held.insert(flow);
  }
  const std::string file = spool + "/" + name;
  if (dir.exists(file)) return "cannot attach " + dir.path() + "/" + file + ": it is there";
  // Written whole first: binkd never meets half a file.
  if (copy_of)
    change.copy(Place::league, file, *copy_of);
  else
    change.replace(Place::league, file, bytes);
  change.add_line(Place::mail, flow, "^" + dir.path() + "/" + file + "\n");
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
  // `moved` is empty when bad/ did not open or the move failed, so `bad` is used below only where
  // it is set.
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

bool LockedDir::open(const std::string& path, int wait_ms, sysop::Outcome& failed,
                     const Mailer* mailer) {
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
  // Without settings only the league's own folder can be reached: a stopped join's change.
  const Places places = mailer ? places_of(*dir, *mailer) : Places{dir->path(), "", ""};
  bool unfinished = false;
  notes = finish_change(*dir, places, wait_ms, unfinished);
  for (size_t at = 0, end; (end = notes.find('\n', at)) != std::string::npos; at = end + 1)
    log_line(*dir, notes.substr(at, end - at));
  if (unfinished) {
    // failure adds its own LF, so the last one of the notes is cut.
    failed = failure(sysop::FILE_ERROR, notes.substr(0, notes.size() - 1));
    return false;
  }
  return true;
}

std::vector<std::string> league_files(const Dir& inbound, const char* suffix) {
  return inbound.files_ending(suffix);
}

}  // namespace league
