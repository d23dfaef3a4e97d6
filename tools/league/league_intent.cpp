#include "league/league_intent.h"

#include <fcntl.h>
#include <sodium.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "league/league.h"
#include "league/league_mail.h"
#include "sysop/change_points.h"

namespace league {

namespace {

constexpr const char* INTENT_MAGIC = "LEAGUE.JNL 1\n";
// Bounds on what is read back: the hub's change holds every member's standings once and the
// table once for each member.
constexpr size_t MAX_INTENT_BYTES = 64 * 1024 * 1024;
constexpr size_t MAX_STEP_PATH = 1024;
constexpr size_t MAX_FLOW_BYTES = 1024 * 1024;

std::string digest(std::string_view bytes) {
  unsigned char sum[16];
  crypto_generichash(sum, sizeof sum, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  static const char hex_digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : sum) out += {hex_digits[c >> 4], hex_digits[c & 15]};
  return out;
}

bool take_line(const std::string& s, size_t& at, std::string& line) {
  const size_t end = s.find('\n', at);
  if (end == std::string::npos || end - at > 64) return false;
  line = s.substr(at, end - at);
  at = end + 1;
  return true;
}

// A length on its own line, then that many bytes.
bool take_bytes(const std::string& s, size_t& at, size_t limit, std::string& out) {
  std::string line;
  if (!take_line(s, at, line) || line.empty() || line.size() > 10 ||
      line.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const size_t length = std::stoul(line);
  if (length > limit || length > s.size() - at) return false;
  out = s.substr(at, length);
  at += length;
  return true;
}

// The folders of a step's path and its file's name; false when it would leave its place.
bool split_step_path(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
      return false;
    parts.push_back(std::move(part));
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

bool holds_line(const std::string& text, const std::string& line) {
  return text.rfind(line, 0) == 0 || text.find("\n" + line) != std::string::npos;
}

// Adds `line` to the flow file `name` in `folder` unless it is there, under the node's busy
// flag (binkd never edits a flow file while the flag is there).
std::string add_flow_line(const sysop::DoorDir& folder, const std::string& name,
                          const std::string& line, int wait_ms, bool flag_held) {
  std::unique_ptr<BusyFlag> busy;
  if (!flag_held) {
    const size_t dot = name.rfind('.');
    busy = std::make_unique<BusyFlag>(folder, name.substr(0, dot) + ".bsy", wait_ms);
    if (!busy->held()) return busy->error;
  }
  struct stat st {};
  if (fstatat(folder.fd(), folder.name_of(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode) && size_t(st.st_size) > MAX_FLOW_BYTES)
    return folder.path_of(name) + " is larger than a flow file can be";
  if (std::string e = folder.not_regular(name); !e.empty()) return e;
  std::string flow = folder.read(name).value_or("");
  if (holds_line(flow, line)) return "";
  if (!flow.empty() && flow.back() != '\n') flow += '\n';
  return folder.replace(name, flow + line);
}

// The folder a step's file lies in (made on the way when `make`), and the file's name;
// nullptr with `error` set when it cannot be reached, and with `error` empty when a folder
// on the way is not there (and was not to be made).
std::unique_ptr<sysop::DoorDir> folder_of(const Places& places, const Step& step, bool make,
                                          std::string& name, std::string& error) {
  const std::string& root = step.place == Place::league ? places.league
                            : step.place == Place::mail ? places.mail
                                                        : places.inbound;
  std::vector<std::string> parts;
  if (root.empty() || !split_step_path(step.path, parts)) {
    error = "a step of LEAGUE.JNL names no file of the league's folders (" + step.path + ")";
    return nullptr;
  }
  auto at = std::make_unique<sysop::DoorDir>(root);
  if (at->fd() < 0) {
    error = at->open_error();
    return nullptr;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int e = 0;
    auto next = at->folder(parts[i], make, e);
    if (!next) {
      if (make || e != ENOENT)
        error = "cannot open " + at->path() + "/" + parts[i] + ": " + std::strerror(e);
      return nullptr;
    }
    at = std::make_unique<sysop::DoorDir>(std::move(*next));
  }
  name = parts.back();
  return at;
}

std::string make_step(const Places& places, const Intent& intent, const Step& step, int wait_ms,
                      const HeldFlags& held) {
  std::string name, error;
  const auto at = folder_of(places, step, step.kind != Step::Kind::remove, name, error);
  if (!at) return error;  // a removal's folder that is gone took its file with it
  switch (step.kind) {
    case Step::Kind::replace:
      return at->replace(name, step.bytes, step.mode);
    case Step::Kind::copy:
      return at->replace(name, intent.steps[std::stoul(step.bytes)].bytes, step.mode);
    case Step::Kind::remove:
      sysop::before_change();
      return at->remove(name) ? ""
                              : "cannot remove " + at->path_of(name) + ": " + std::strerror(errno);
    case Step::Kind::add_line:
      return add_flow_line(*at, name, step.bytes, wait_ms, held.count(step.path) > 0);
  }
  return "";
}

// Why a step that writes a file cannot be made ("" when nothing stands in its way yet): a
// link, a folder or a device at its name is refused by DoorDir, so the change is refused
// before it begins rather than left half made.
std::string in_the_way(const Places& places, const Step& step) {
  std::string name, error;
  const auto at =
      step.kind == Step::Kind::remove ? nullptr : folder_of(places, step, false, name, error);
  const std::string e = at ? at->not_regular(name) : "";
  return e.empty() ? "" : e + ": not replaced";
}

std::string make_steps(const Places& places, const Intent& intent, int wait_ms,
                       const HeldFlags& held) {
  for (const Step& step : intent.steps)
    if (std::string e = make_step(places, intent, step, wait_ms, held); !e.empty()) return e;
  return "";
}

bool is_league_temp(const std::string& entry) {
  return sysop::DoorDir::is_temp_name(entry) && strncasecmp(entry.c_str(), "LEAGUE.", 7) == 0;
}

}  // namespace

void Intent::replace(Place p, std::string path, std::string bytes, unsigned mode) {
  steps.push_back({Step::Kind::replace, p, std::move(path), std::move(bytes), mode});
}

void Intent::copy(Place p, std::string path, size_t of_step) {
  steps.push_back({Step::Kind::copy, p, std::move(path), std::to_string(of_step), 0644});
}

void Intent::add_line(Place p, std::string path, std::string line) {
  steps.push_back({Step::Kind::add_line, p, std::move(path), std::move(line), 0644});
}

void Intent::remove(Place p, std::string path) {
  steps.push_back({Step::Kind::remove, p, std::move(path), "", 0644});
}

std::string encode_intent(const Intent& intent) {
  std::string out = INTENT_MAGIC;
  size_t size = out.size() + 64;
  for (const Step& s : intent.steps) size += 48 + s.path.size() + s.bytes.size();
  out.reserve(size);  // held once, however large the change
  for (const Step& s : intent.steps) {
    char head[32];
    std::snprintf(head, sizeof head, "%c %c %o\n", char(s.kind), char(s.place), s.mode & 0777);
    out += head + std::to_string(s.path.size()) + "\n" + s.path;
    out += std::to_string(s.bytes.size()) + "\n" + s.bytes;
  }
  const std::string end = "E " + digest(out) + "\n";
  out += end;
  return out;
}

std::optional<Intent> decode_intent(const std::string& bytes) {
  const size_t magic = std::strlen(INTENT_MAGIC);
  if (bytes.compare(0, magic, INTENT_MAGIC) != 0) return std::nullopt;
  Intent intent;
  size_t at = magic;
  for (std::string line; take_line(bytes, at, line);) {
    if (line.rfind("E ", 0) == 0)
      return line == "E " + digest(std::string_view(bytes).substr(0, at - line.size() - 1)) &&
                     at == bytes.size()
                 ? std::optional<Intent>(std::move(intent))
                 : std::nullopt;
    Step s;
    unsigned mode = 0;
    char kind = 0, place = 0;
    if (std::sscanf(line.c_str(), "%c %c %o", &kind, &place, &mode) != 3 || mode > 0777 ||
        std::string("WCLD").find(kind) == std::string::npos || kind == 0 ||
        std::string("doi").find(place) == std::string::npos || place == 0)
      return std::nullopt;
    s.kind = Step::Kind(kind);
    s.place = Place(place);
    s.mode = mode;
    if (!take_bytes(bytes, at, MAX_STEP_PATH, s.path) ||
        !take_bytes(bytes, at, MAX_INTENT_BYTES, s.bytes))
      return std::nullopt;
    // A copy names a file written earlier in the same change.
    if (s.kind == Step::Kind::copy &&
        (s.bytes.empty() || s.bytes.size() > 9 ||
         s.bytes.find_first_not_of("0123456789") != std::string::npos ||
         std::stoul(s.bytes) >= intent.steps.size() ||
         intent.steps[std::stoul(s.bytes)].kind != Step::Kind::replace))
      return std::nullopt;
    intent.steps.push_back(std::move(s));
  }
  return std::nullopt;  // cut short: it never reached its end mark
}

std::string make_change(const Dir& dir, const Places& places, const Intent& intent, int wait_ms,
                        const HeldFlags& held) {
  if (intent.steps.empty()) return "";
  for (const Step& step : intent.steps)
    if (std::string e = in_the_way(places, step); !e.empty()) return e + "; nothing was changed";
  // Readable by its owner only: a change may hold a new secret key.
  if (std::string e = dir.replace(INTENT_FILE, encode_intent(intent), 0600); !e.empty())
    return e + "; nothing was changed";
  if (std::string e = make_steps(places, intent, wait_ms, held); !e.empty())
    return e + "; the next league command finishes the change " + INTENT_FILE + " holds";
  sysop::before_change();
  dir.remove(INTENT_FILE);
  return "";
}

std::vector<std::string> leftover_temps(const Dir& dir) {
  std::vector<std::string> out;
  for (const std::string& entry : dir.door().entries())
    if (is_league_temp(entry)) out.push_back(entry);
  // The league's own folders hold nothing but the league's files; the spool's one folder a
  // member at the hub.
  std::vector<std::string> folders = {STATE_FOLDER, SPOOL_FOLDER};
  for (size_t i = 0; i < folders.size(); ++i) {
    int error = 0;
    const auto folder = dir.door().folder(folders[i], false, error);
    if (!folder) continue;
    for (const std::string& entry : folder->entries()) {
      struct stat st {};
      if (fstatat(folder->fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) && i == 1 && folders.size() < 1000)
        folders.push_back(folders[i] + "/" + entry);
      else if (!S_ISDIR(st.st_mode) && sysop::DoorDir::is_temp_name(entry))
        out.push_back(folders[i] + "/" + entry);
    }
  }
  return out;
}

std::string finish_change(const Dir& dir, const Places& places, int wait_ms, bool& unfinished) {
  unfinished = false;
  std::string out;
  Intent cleanup;
  for (const std::string& name : leftover_temps(dir)) {
    cleanup.remove(Place::league, name);
    out += name + ": removed, left by a league command that was stopped\n";
  }
  make_steps({dir.path(), "", ""}, cleanup, wait_ms, {});
  std::string bytes;
  const Dir::Read r = dir.read(INTENT_FILE, MAX_INTENT_BYTES, bytes);
  if (r == Dir::Read::missing) return out;
  // Only ever a regular file: anything else at the name holds no change of ours.
  if (r == Dir::Read::not_regular)
    return out + INTENT_FILE + " is not a regular file: it holds no change to finish\n";
  if (r != Dir::Read::ok) {
    unfinished = true;
    return out + INTENT_FILE +
           " cannot be read: the change a stopped league command may have left is not made, "
           "and no league file is changed until the sysop removes it\n";
  }
  const std::optional<Intent> intent = decode_intent(bytes);
  std::string what =
      std::string(INTENT_FILE) + ": finished the change a stopped league command left\n";
  if (!intent) {
    what =
        std::string(INTENT_FILE) + ": a stopped league command's change was cut short; dropped\n";
  } else if (std::string e = make_steps(places, *intent, wait_ms, {}); !e.empty()) {
    unfinished = true;
    return out + INTENT_FILE +
           ": the change a stopped league command left cannot be finished now (" + e +
           "); it is kept for the next league command\n";
  }
  sysop::before_change();
  dir.remove(INTENT_FILE);
  return out + what;
}

}  // namespace league
