/*
 * Lists the doors running on this machine and lets the user watch one from a terminal. attach_main
 * first has find_doors collect the sockets and ask each door what it is doing; the result is
 * either printed by door_table or narrowed to one door by choose_door. That door is connected to
 * afresh and told of the watch, and watch_door then passes keys out and screens in until one side
 * ends it. A signal to end only sets a flag, which watch_door looks at on each round, so the
 * terminal is closed on the normal path.
 */
#include "host/attach_client.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/clock.h"
#include "host/sysop_terminal.h"
#include "host/watch_dir.h"

namespace host {

namespace {
constexpr uint64_t MS = 1'000'000;
constexpr uint64_t HINT_NS = 3'000 * MS;    // how long the detach hint covers the bottom row
constexpr uint64_t MAX_WAIT_NS = 250 * MS;  // the window size is asked at least this often
constexpr int SEND_WAIT_MS = 1000;
constexpr size_t MAX_ASKED_AT_ONCE = 256;  // descriptors open at once while listing
constexpr uint8_t HINT_ATTR = 0x70;        // black on light grey

// A request to end (SIGTERM, SIGHUP, SIGINT) ends the watch the way detaching does, so the
// terminal is given back as it was.
volatile sig_atomic_t end_requested = 0;
// Sets a flag and nothing more, as little else may be done inside a signal handler.
extern "C" void request_end(int) {
  end_requested = 1;
}
void install_end_handlers() {
  struct sigaction sa {};
  sa.sa_handler = request_end;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  // With SIGPIPE ignored, writing to something that has gone away returns an error instead of
  // killing the process before the terminal is given back.
  signal(SIGPIPE, SIG_IGN);
}

void print(FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// Waits until `fd` is ready for `events` or `deadline_ns` passes.
bool wait_for(int fd, short events, const RealClock& clock, uint64_t deadline_ns) {
  for (;;) {
    uint64_t now = clock.now_ns();
    if (now >= deadline_ns) return false;
    pollfd p{fd, events, 0};
    // Rounded up to whole milliseconds: with 0.4 ms left, rounding down would give a timeout of 0
    // and spin until the deadline. After an interrupted poll the loop works out the remaining time
    // again.
    int r = ::poll(&p, 1, int((deadline_ns - now + MS - 1) / MS));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Sends the whole of `bytes`, across several sends if need be. One deadline covers them all and is
// checked when the socket has no room; on false, part of the bytes may already have gone out.
bool send_all(int fd, const std::string& bytes) {
  RealClock clock;
  uint64_t deadline = clock.now_ns() + SEND_WAIT_MS * MS;
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, clock, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Display width of UTF-8 text: one column per character.
size_t columns(const std::string& text) {
  // UTF-8 continuation bytes have 10 as their top bits and are not counted, so a letter stored in
  // two bytes takes one column.
  return size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string cell(const std::string& text, size_t width) {
  std::string out = text;
  for (size_t n = columns(text); n < width; ++n) out.push_back(' ');
  return out + "  ";
}

std::string user_name(uid_t uid) {
  // A uid without an entry in the user database is shown as its number.
  if (passwd* pw = getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

std::string node_label(const RunningDoor& door) {
  return door.info.node.empty() ? "?" : watch::printable(door.info.node);
}

// The hint over the bottom row while the watch begins.
void put_hint(ScreenFrame& frame, const std::string& cp437) {
  auto& row = frame.cells[ScreenFrame::ROWS - 1];
  // The whole row is overwritten: a hint longer than the row is cut, a shorter one is filled up
  // with blanks, so none of the door's own text shows beside it.
  for (int col = 0; col < ScreenFrame::COLS; ++col)
    row[col] =
        ScreenCell{col < int(cp437.size()) ? uint8_t(cp437[size_t(col)]) : uint8_t(' '), HINT_ATTR};
}

// How a watch ended; attach_main turns the first two into exit code 0 and the others into 1.
enum class WatchEnd { DETACHED, DOOR_ENDED, TERMINAL_GONE, FAILED };

// Each round handles the keys, empties the socket, draws at most one frame and then sleeps until
// something is due. The socket stays the caller's to close, whatever the result.
WatchEnd watch_door(int fd, SysopTerminal& terminal, const std::string& hint) {
  RealClock clock;
  const uint64_t hint_end = clock.now_ns() + HINT_NS;
  bool hint_shown = true;
  watch::MessageReader reader;
  ScreenFrame latest;
  bool have_frame = false;
  for (;;) {
    if (end_requested) return WatchEnd::DETACHED;
    uint64_t now = clock.now_ns();
    terminal.poll(now);
    if (terminal.headless()) return WatchEnd::TERMINAL_GONE;
    TermKey key;
    while (terminal.next_key(key)) {
      // Only the low byte of the code is compared. Keys typed before the detach key have already
      // been sent; those after it are dropped.
      if (key.kind == TermKey::KEY && (key.code & 0xFF) == DETACH_KEY) return WatchEnd::DETACHED;
      std::string bytes;
      watch::append_key(bytes, key);
      if (!send_all(fd, bytes)) return WatchEnd::DOOR_ENDED;
    }

    bool fresh = false;
    // Reads until the socket is empty, so when several frames have piled up only the newest is
    // drawn.
    for (;;) {
      uint8_t buf[16384];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        if (have_frame) terminal.flush(clock.now_ns());
        return WatchEnd::DOOR_ENDED;
      }
      reader.feed(buf, size_t(n));
      for (watch::Message m; reader.next(m);)
        if (m.type == watch::FRAME && watch::parse_frame(m.payload, latest))
          fresh = have_frame = true;
      if (reader.broken()) return WatchEnd::FAILED;
    }
    bool hint_now = now < hint_end;
    // A change of hint_now also forces a redraw; otherwise the hint would stay on a quiet door's
    // screen until its next frame.
    if (have_frame && (fresh || hint_now != hint_shown)) {
      // The hint goes onto a copy, so `latest` keeps the door's real bottom row for the redraw
      // that takes the hint away.
      ScreenFrame shown = latest;
      if (hint_now) put_hint(shown, hint);
      hint_shown = hint_now;
      terminal.show(shown, now);
    }

    uint64_t wake = std::min(terminal.next_event_ns(), now + MAX_WAIT_NS);
    if (hint_now) wake = std::min(wake, hint_end);
    // A negative descriptor from the terminal leaves only the socket to poll; keys are then picked
    // up when the wait runs out, after 250 ms at the latest.
    pollfd fds[2] = {{fd, POLLIN, 0}, {terminal.wait_fd(), POLLIN, 0}};
    // The clock is read again because sending and drawing took time. If `wake` has passed
    // meanwhile the timeout is 0; the unsigned subtraction would otherwise wrap round.
    now = clock.now_ns();
    int timeout = wake > now ? int((wake - now + MS - 1) / MS) : 0;
    ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
  }
}
}  // namespace

namespace {

// The pid in a socket's name (node1-PID.sock), for a door that could not be asked.
pid_t pid_in_name(const std::string& path) {
  // For node1-4321.sock the number after the last dash is read up to the dot, giving 4321; a path
  // with no dash gives 0.
  const size_t dash = path.rfind('-');
  return dash == std::string::npos ? 0 : pid_t(std::strtol(path.c_str() + dash + 1, nullptr, 10));
}

// One door being asked what it is doing.
struct Asking {
  size_t door;  // its place in the list
  int fd;
  // Keeps the start of a message that arrives in pieces until a later poll brings the rest.
  watch::MessageReader reader;
};

// Reads what a door sent; true once it has answered or hung up (nothing more to wait for).
bool take_answer(Asking& a, RunningDoor& door) {
  for (;;) {
    uint8_t buf[4096];
    ssize_t n = recv(a.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    a.reader.feed(buf, size_t(n));
    watch::Message m;
    if (a.reader.next(m)) {
      // Only the first message counts. One of another type, or one that does not parse, leaves
      // `answered` false but still ends the wait for this door.
      door.answered = m.type == watch::INFO && watch::parse_info(m.payload, door.info);
      return true;
    }
    if (a.reader.broken()) return true;
  }
}

}  // namespace

std::vector<RunningDoor> find_doors(int deadline_ms, std::string* warning) {
  std::vector<RunningDoor> doors;
  const uid_t me = geteuid();
  for (const auto& [dir, owner] : watch::dirs_for(me)) {
    std::string error;
    if (!watch::check_dir(dir, owner, error)) {
      // The directory is looked at again to tell a missing one, which is normal and passed over
      // silently, from one that exists but failed the check. Other users' directories never give a
      // warning.
      struct stat st {};
      if (warning && owner == me && lstat(dir.c_str(), &st) == 0)
        *warning = error;  // not just missing
      continue;
    }
    for (const std::string& path : watch::list_sockets(dir, owner == me)) {
      RunningDoor door;
      door.path = path;
      door.uid = owner;
      door.pid = pid_in_name(path);
      doors.push_back(door);
    }
  }
  // Every door is asked at once and given until one deadline for them all, so that doors
  // that keep silent (or sockets made to look like doors) cost the listing that time only.
  RealClock clock;
  const uint64_t deadline = clock.now_ns() + uint64_t(deadline_ms) * MS;
  // True from the start, so that doors whose turn has not come when the deadline passes are still
  // listed, as not answering.
  std::vector<bool> reachable(doors.size(), true);
  std::vector<Asking> asking;
  size_t next = 0;
  for (;;) {
    // Tops the open connections up to the limit on every round: with 300 doors, 256 are asked
    // first and the rest as answers free their places.
    while (next < doors.size() && asking.size() < MAX_ASKED_AT_ONCE) {
      RunningDoor& door = doors[next];
      std::string error, hello;
      watch::append_message(hello, watch::LIST);
      bool busy = false;
      const int fd = watch::connect_door(door.path, door.uid, error, &door.pid, &busy);
      if (fd < 0) {
        // A greeting that does not go out whole at once is not tried again; the door stays in the
        // list as not answering.
        reachable[next] = busy;  // a door too busy to take it: listed all the same
      } else if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                 ssize_t(hello.size())) {
        close(fd);
      } else {
        asking.push_back(Asking{next, fd, {}});
      }
      ++next;
    }
    if (asking.empty() && next == doors.size()) break;
    const uint64_t now = clock.now_ns();
    if (now >= deadline) break;
    std::vector<pollfd> fds;
    for (const Asking& a : asking) fds.push_back(pollfd{a.fd, POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), int((deadline - now + MS - 1) / MS));
    if (r < 0 && errno != EINTR) break;
    // Every connection is tried, not just those poll reported; the reads do not block, so a silent
    // door simply stays. Asking does not close its descriptor itself, hence the close before the
    // entry is dropped.
    std::erase_if(asking, [&](Asking& a) {
      if (!take_answer(a, doors[a.door])) return false;
      close(a.fd);
      return true;
    });
  }
  for (const Asking& a : asking) close(a.fd);
  // Sockets that are not doors of the directory's owner (nobody listening, an impostor)
  // are left out; every door that did not answer in time is listed as such.
  std::vector<RunningDoor> listed;
  for (size_t i = 0; i < doors.size(); ++i)
    if (reachable[i]) listed.push_back(doors[i]);
  return listed;
}

std::string door_table(const std::vector<RunningDoor>& doors, bool with_user) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"NODE", "CALLER", "DOING", "SINCE", "PID"});
  if (with_user) rows[0].push_back("USER");
  for (const RunningDoor& d : doors) {
    std::vector<std::string> row;
    if (d.answered)
      row = {node_label(d), watch::printable(d.info.caller), watch::printable(d.info.doing),
             watch::printable(d.info.since)};
    else
      row = {"?", "", "(not answering)", ""};
    row.push_back(std::to_string(d.pid));
    if (with_user) row.push_back(user_name(d.uid));
    rows.push_back(row);
  }
  // Sized from the heading row, so each row must have exactly as many cells as the heading; a new
  // column has to be added to both the answered and the unanswered form.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], columns(row[i]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    // The last column gets no padding, which keeps blanks off the line ends.
    for (size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? cell(row[i], width[i]) : row[i];
    out += line + "\n";
  }
  return out;
}

// The pointer returned points into `doors` and holds only as long as that vector is left
// unchanged.
const RunningDoor* choose_door(const std::vector<RunningDoor>& doors, const std::string& which,
                               std::string& error) {
  std::vector<const RunningDoor*> fits;
  bool by_pid = which.rfind("pid:", 0) == 0;
  for (const RunningDoor& d : doors) {
    // The pid is compared as text, so pid:0042 does not find 42. A door that did not answer has no
    // known node and can be chosen by pid only.
    if (by_pid ? std::to_string(d.pid) == which.substr(4)
               : d.answered && watch::printable(d.info.node) == which)
      fits.push_back(&d);
  }
  if (fits.size() == 1) return fits[0];
  if (fits.empty())
    error = by_pid ? "no door with pid " + which.substr(4) + " to watch"
                   : "no door on node " + which + " to watch";
  else
    error = "several doors are on node " + which + "; choose one with --attach=pid:PID";
  return nullptr;
}

int attach_main(const std::string& which) {
  const bool root = geteuid() == 0;
  std::string warning;
  std::vector<RunningDoor> doors = find_doors(LIST_DEADLINE_MS, &warning);
  if (!warning.empty()) print(stderr, "korva: not looked in: " + warning + "\n");
  if (which.empty()) {
    if (doors.empty()) {
      print(stdout, "No doors are running that you may watch.\n");
      return 0;
    }
    print(stdout, door_table(doors, root) +
                      "Watch one with korva --attach=NODE (or --attach=pid:PID); " +
                      DETACH_KEY_NAME + " detaches.\n");
    return 0;
  }
  std::string error;
  const RunningDoor* door = choose_door(doors, which, error);
  if (!door) {
    print(stderr, "korva: " + error + "\n" + (doors.empty() ? "" : door_table(doors, root)));
    return 1;
  }
  // A new connection is needed, since find_doors closed the ones it used for asking.
  int fd = watch::connect_door(door->path, door->uid, error);
  std::string hello;
  watch::append_message(hello, watch::ATTACH);
  if (fd < 0 || !send_all(fd, hello)) {
    print(stderr, "korva: " + (fd < 0 ? error : "the door did not take the watch") + "\n");
    if (fd >= 0) close(fd);
    return 1;
  }
  // Installed before the terminal is opened, so that a signal arriving from then on is seen by
  // watch_door instead of ending the process with the terminal still taken over.
  install_end_handlers();
  std::unique_ptr<SysopTerminal> terminal = SysopTerminal::open_controlling(&error);
  if (!terminal) {
    print(stderr, "korva: --attach needs a terminal: " + error + "\n");
    close(fd);
    return 1;
  }
  const std::string node = node_label(*door);
  // put_hint copies this text into screen cells byte by byte as CP437, so it takes the node and
  // caller as the door sent them, unlike `node`, which went through printable.
  std::string hint = " Watching node " + door->info.node + " (" + door->info.caller +
                     "): " + DETACH_KEY_NAME + " detaches, the call goes on.";
  WatchEnd end = watch_door(fd, *terminal, hint);
  close(fd);
  switch (end) {
    case WatchEnd::DETACHED:
      terminal->close("korva: detached from node " + node + "; the call goes on.");
      return 0;
    case WatchEnd::DOOR_ENDED:
      terminal->close("korva: the door on node " + node + " has ended.");
      return 0;
    // No closing message here, as the terminal it would go to is gone.
    case WatchEnd::TERMINAL_GONE:
      return 1;
    case WatchEnd::FAILED:
      break;
  }
  terminal->close("korva: the door on node " + node + " sent something else than its screen.");
  return 1;
}

}  // namespace host
