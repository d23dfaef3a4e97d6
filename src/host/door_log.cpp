#include "host/door_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/cp437_table.h"
#include "host/writable.h"

namespace host {

namespace {

constexpr const char* ELLIPSIS = "...";

DoorLog* process_log = nullptr;
std::function<void(const std::string&)> headless_notice;

void append_hex(std::string& out, uint8_t c) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  out += hex;
}

// One character of code page 437 text as the log shows it.
void append_shown(std::string& out, uint8_t c, bool quoted) {
  if (c == '\\') {
    out += "\\\\";
  } else if (c < 0x20 || c == 0x7F || (quoted && c == '"')) {
    append_hex(out, c);
  } else if (c >= 0x80) {
    append_utf8(out, cp437_to_unicode[c]);
  } else {
    out.push_back(char(c));
  }
}

// The length of the UTF-8 character at `at` when it is a whole, printable one (no C1
// control, no surrogate, no overlong form); else 0.
size_t printable_utf8_at(std::string_view text, size_t at) {
  const uint8_t lead = uint8_t(text[at]);
  const size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                   : lead >= 0xE0 && lead <= 0xEF ? 3
                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                  : 0;
  if (n == 0 || at + n > text.size()) return 0;
  uint32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const uint8_t c = uint8_t(text[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  const uint32_t least[5] = {0, 0, 0xA0, 0x800, 0x10000};
  if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// Appends `text` escaped, without letting `out` pass `limit` bytes: what does not fit is
// left off, and an ellipsis says so. `utf8`: the text is UTF-8 (else code page 437).
void append_escaped(std::string& out, std::string_view text, size_t limit, bool utf8,
                    bool quoted = false) {
  std::string piece;
  for (size_t i = 0; i < text.size(); ++i) {
    piece.clear();
    const size_t n = utf8 && uint8_t(text[i]) >= 0x80 ? printable_utf8_at(text, i) : 0;
    if (n > 0) {
      piece.assign(text.substr(i, n));
    } else if (utf8 && uint8_t(text[i]) >= 0x80) {
      append_hex(piece, uint8_t(text[i]));
    } else {
      append_shown(piece, uint8_t(text[i]), quoted);
    }
    const size_t reserve = i + std::max<size_t>(n, 1) < text.size() ? std::strlen(ELLIPSIS) : 0;
    if (out.size() + piece.size() + reserve > limit) {
      out += ELLIPSIS;
      return;
    }
    out += piece;
    if (n > 1) i += n - 1;
  }
}

std::string trimmed(std::string_view s, const char* blanks = " ") {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

std::string local_stamp() {
  time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// An exclusive lock on the log, never waited for: a log is never worth holding up a call.
// An open-file-description write lock, which only a descriptor open for writing can take,
// on a log only its owner may write: no other user can take it to hold the doors off.
bool try_write_lock(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

void unlock(int fd) {
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &whole);
}

// Root (korvaq run by the sysop) hands a log it made to the directory's owner, so the
// doors, which run as the BBS's user, can go on writing it; false when it stays root's
// (still a log).
bool give_to_directory_owner(int fd, const struct stat& made, int dir_fd) {
  struct stat dir {};
  if (fstat(dir_fd, &dir) != 0) return false;
  if (made.st_uid == dir.st_uid && made.st_gid == dir.st_gid) return true;
  return fchown(fd, dir.st_uid, dir.st_gid) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string format_log_line(const std::string& stamp, std::string_view program, long pid,
                            std::string_view node, std::string_view caller, std::string_view event,
                            std::string_view text, bool utf8) {
  constexpr size_t LAST = DoorLog::MAX_LINE - 1;  // the line end always fits
  std::string line = stamp + " " + std::string(program) + "[" + std::to_string(pid) + "] node ";
  const std::string n = trimmed(node), c = trimmed(caller);
  if (n.empty())
    line += "-";
  else
    append_escaped(line, n, line.size() + 8, utf8);
  line += " caller ";
  if (c.empty()) {
    line += "-";
  } else {
    line += '"';
    append_escaped(line, c, line.size() + 96, utf8, true);
    line += '"';
  }
  line += ": ";
  append_escaped(line, event, line.size() + 32, utf8);
  line += ": ";
  append_escaped(line, text, LAST, utf8);
  line += '\n';
  return line;
}

DoorLog::DoorLog(std::string path, std::string program)
    : path_(std::move(path)), program_(std::move(program)) {
  PathParts parts = split_path(path_);
  dir_path_ = std::move(parts.folder);
  name_ = std::move(parts.leaf);
}

DoorLog::~DoorLog() {
  if (fd_ >= 0) ::close(fd_);
  if (dir_ >= 0) ::close(dir_);
  if (process_log == this) process_log = nullptr;
}

void DoorLog::trouble(const std::string& what, int error, const char* outcome) {
  if (told_ || telling_) return;
  told_ = true;
  telling_ = true;
  std::string text = "the log " + path_ + " " + what;
  if (error) text += std::string(": ") + std::strerror(error);
  trouble_ = text + "; " + outcome;
  if (on_trouble) on_trouble(trouble_);
  telling_ = false;
}

bool DoorLog::open_file() {
  if (name_.empty() || name_ == "." || name_ == "..") {
    trouble("names no file", 0);
    return false;
  }
  if (dir_ < 0) dir_ = ::open(dir_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) {
    trouble("is in a directory that cannot be opened", errno);
    return false;
  }
  // Non-blocking while it is opened: a FIFO planted under the name must not hold the door.
  constexpr int FLAGS = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  bool made = false;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 2; ++tries) {
    fd = ::openat(dir_, name_.c_str(), FLAGS);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::openat(dir_, name_.c_str(), FLAGS | O_CREAT | O_EXCL, LOG_MODE);
    made = fd >= 0;
    // Whatever the umask: no other user may write the log, nor read it and lock it.
    if (made) fchmod(fd, LOG_MODE);
    if (fd < 0 && errno != EEXIST) break;  // EEXIST: another node made it just now
  }
  if (fd < 0) {
    trouble(errno == ELOOP ? "is a link, which is never followed" : "cannot be opened", errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    trouble("is not a plain file", 0);
    return false;
  }
  if (made && geteuid() == 0) give_to_directory_owner(fd, st, dir_);
  fcntl(fd, F_SETFL, O_APPEND);
  fd_ = fd;
  return true;
}

bool DoorLog::rotate(bool without_lock) {
  const bool locked = try_write_lock(fd_);
  if (!locked && !without_lock) return false;
  // Only the process holding the lock on the log that the name still names, still too
  // long, renames it: a second one finds the name on the new log and leaves it.
  struct stat mine {
  }, named{};
  bool gone = false;
  if (fstat(fd_, &mine) == 0 && fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(mine, named)) {
    if (uint64_t(mine.st_size) >= ROTATE_BYTES) {
      const std::string old = name_ + ".1";
      gone = renameat(dir_, name_.c_str(), dir_, old.c_str()) == 0;
      if (!gone)
        trouble("could not be renamed to " + old, errno,
                "it is kept past its size up to twice that, then no more lines are written");
    }
  } else {
    gone = true;  // another process rotated it, or the sysop moved it
  }
  if (locked) unlock(fd_);
  if (gone) {
    ::close(fd_);
    fd_ = -1;
  }
  return gone;
}

void DoorLog::write(std::string_view event, std::string_view text) {
  std::string node, caller;
  if (identity) identity(node, caller);
  const std::string line = format_log_line(local_stamp(), program_, long(getpid()), node, caller,
                                           event, text, utf8_text);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (fd_ < 0 && !open_file()) return;
    struct stat mine {
    }, named{};
    const bool current = fstat(fd_, &mine) == 0 &&
                         fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         same_file(mine, named);
    const uint64_t size = uint64_t(mine.st_size);
    if (!current) {
      // Another process rotated it, or the sysop moved it: the name's file from now on.
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    // Past its size the log is rotated by whoever gets the lock; a busy lock costs the
    // line nothing, it goes to the long log and a later line rotates it. Past twice the
    // size the lock is not waited for: only a stranger would hold it that long.
    if (size >= ROTATE_BYTES && attempt < 2 && rotate(size >= HARD_CAP_BYTES)) continue;
    if (size >= HARD_CAP_BYTES) return;  // rotation failed, and was told: the cap holds
    // One write of the whole line: with O_APPEND no other node's line lands inside it.
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n != ssize_t(line.size())) trouble("could not be written", n < 0 ? errno : ENOSPC);
    return;
  }
}

void set_door_log(DoorLog* log) {
  process_log = log;
}

DoorLog* door_log() {
  return process_log;
}

void log_event(std::string_view event, std::string_view text) {
  if (process_log) process_log->write(event, text);
}

namespace {
// Each line of `text` that is not blank, without the blanks around it.
template <typename Take>
void for_each_line(std::string_view text, Take take) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    // The bell that calls the sysop to a message is no part of it.
    const std::string line = trimmed(text.substr(start, end - start), " \a\t");
    if (!line.empty()) take(line);
    start = end + 1;
  }
}
}  // namespace

void log_screen_message(std::string_view text, std::string_view event) {
  if (process_log)
    for_each_line(text, [&](const std::string& line) { process_log->write(event, line); });
}

std::string printable_text(std::string_view text) {
  std::string out;
  for (char c : text) append_shown(out, uint8_t(c), false);
  return out;
}

void set_headless_notice(std::function<void(const std::string&)> notice) {
  headless_notice = std::move(notice);
}

void notify_headless(std::string_view text) {
  if (headless_notice)
    for_each_line(text, [](const std::string& line) { headless_notice(printable_text(line)); });
}

}  // namespace host
