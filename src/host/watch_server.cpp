/*
 * Serves the door's screen to watchers and collects their keys, without blocking on any of them.
 * poll() accepts connections, reads messages into the shared key queue and resumes stalled writes;
 * show() encodes a frame once and hands it to the watching peers. A peer moves from HELLO to
 * LISTED or WATCHING by its first message. Code that finds a peer finished only sets `gone`;
 * drop_gone() closes and frees it at the end of poll(), show() and flush(), so references and
 * epoll pointers stay good until then.
 */
#include "host/watch_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/door_log.h"
#include "host/watch_dir.h"

namespace host {

namespace {
constexpr int BACKLOG = 8;
// Up to 4 reads of 4096 bytes for a peer in one go, so a busy sender cannot hold the door. The
// epoll set is level-triggered, so what is left is reported again at the next look.
constexpr int READS_PER_POLL = 4;
constexpr size_t MAX_KEYS = 64;  // typed ahead by watchers and not yet taken
}  // namespace

// A failed step leaves listen_fd_ at -1, which is what headless() tests. An epoll descriptor made
// before the failure stays for the destructor to close.
WatchServer::WatchServer(std::string path, Describe describe)
    : path_(std::move(path)), describe_(std::move(describe)), uid_(geteuid()) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Bound under a name no watcher looks for, then renamed once it listens, so a watcher
  // (or another door's sweep) never finds a socket that refuses it.
  std::string fresh = path_ + ".new";
  if (fresh.size() >= sizeof addr.sun_path) {
    error_ = path_ + ": the path is too long for a socket";
    return;
  }
  std::memcpy(addr.sun_path, fresh.c_str(), fresh.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  // bind() fails if the name exists, even as a leftover from a door that ended before its rename.
  unlink(fresh.c_str());
  epoll_event ev{};
  ev.events = EPOLLIN;
  // A null pointer marks the listening socket in poll(); the watchers carry their Peer.
  ev.data.ptr = nullptr;
  if (fd < 0 || epoll_fd_ < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, BACKLOG) != 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0 ||
      rename(fresh.c_str(), path_.c_str()) != 0) {
    error_ = path_ + ": " + std::strerror(errno);
    unlink(fresh.c_str());
    if (fd >= 0) close(fd);
    return;
  }
  listen_fd_ = fd;
}

// The path is removed only if the server got as far as listening there; the rename is the last
// step, so a headless server has put nothing at path_.
WatchServer::~WatchServer() {
  for (auto& peer : peers_) close(peer->fd);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(path_.c_str());
  }
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

size_t WatchServer::watchers() const {
  return size_t(std::count_if(peers_.begin(), peers_.end(), [](const auto& p) {
    return p->state == Peer::State::WATCHING && !p->gone;
  }));
}

// A frame that is only marked as waiting is not counted, since it has not been copied into `out`
// yet.
size_t WatchServer::queued_bytes() const {
  size_t total = 0;
  for (const auto& p : peers_) total += p->out.size() - p->sent;
  return total;
}

void WatchServer::poll(uint64_t now_ns) {
  // After a look at 10 ms the next one is due at 12 ms, unless about_to_sleep() asked for one at
  // once.
  if (headless() || (!look_now_ && now_ns < next_look_ns_)) return;
  look_now_ = false;
  next_look_ns_ = now_ns + POLL_NS;
  // Room for every watcher and the listening socket: 8 + 1.
  epoll_event events[MAX_PEERS + 1];
  int n = epoll_wait(epoll_fd_, events, int(std::size(events)), 0);
  for (int i = 0; i < n; ++i) {
    // The pointer stays valid while new peers are added: the vector may move its unique_ptrs, but
    // not the Peers they own.
    auto* peer = static_cast<Peer*>(events[i].data.ptr);
    if (!peer) {
      accept_peers(now_ns);
      continue;
    }
    if (!peer->gone && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
      read_peer(*peer, now_ns);
    if (!peer->gone && (events[i].events & EPOLLOUT)) write_peer(*peer);
  }
  for (auto& peer : peers_)
    if (peer->state == Peer::State::HELLO && now_ns >= peer->hello_deadline_ns) peer->gone = true;
  drop_gone();
}

void WatchServer::accept_peers(uint64_t now_ns) {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    uid_t uid = 0;
    pid_t pid = 0;
    // Turned away by closing, with no message. Peers marked `gone` but not yet dropped still count
    // towards the limit.
    if (!watch::peer_credentials(fd, uid, pid) || !watch::may_watch(uid_, uid) ||
        peers_.size() >= MAX_PEERS) {
      close(fd);
      continue;
    }
    int size = SEND_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    peer->hello_deadline_ns = now_ns + HELLO_NS;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = peer.get();
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      continue;
    }
    peers_.push_back(std::move(peer));
    read_peer(*peers_.back(), now_ns);  // the hello often comes with the connection
  }
}

void WatchServer::read_peer(Peer& peer, uint64_t now_ns) {
  for (int i = 0; i < READS_PER_POLL && !peer.gone; ++i) {
    uint8_t buf[4096];
    ssize_t n = recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // recv() returning 0 is an orderly hang-up; other errors end the peer in the same way.
    if (n <= 0) {  // the watcher detached or went away
      peer.gone = true;
      break;
    }
    peer.reader.feed(buf, size_t(n));
    watch::Message m;
    while (!peer.gone && peer.reader.next(m)) {
      // The first message settles what the peer is. Another type than LIST or ATTACH drops it,
      // while later messages other than KEY from a watcher are ignored.
      if (peer.state == Peer::State::HELLO) {
        if (m.type == watch::LIST) {
          peer.state = Peer::State::LISTED;
          std::string info;
          watch::append_info(info, describe_ ? describe_() : watch::DoorInfo{});
          answer(peer, std::move(info));
        } else if (m.type == watch::ATTACH) {
          peer.state = Peer::State::WATCHING;
          // No frame is sent here: needs_frame() now asks for one, and show() delivers it even if
          // the screen has not changed.
          new_watcher_ = true;
        } else {
          peer.gone = true;
        }
      } else if (peer.state == Peer::State::WATCHING && m.type == watch::KEY) {
        TermKey key;
        if (!watch::parse_key(m.payload, key)) continue;
        // The rate is charged first, so a key that finds the shared queue full still uses up its
        // turn.
        if (key_allowed(peer, now_ns) && keys_.size() < MAX_KEYS) {
          keys_.push_back(key);
        } else {
          ++dropped_keys_;
          if (!peer.keys_dropped)  // said once for each watcher
            log_event("watch", "a watcher sends keys faster than a typist: the excess is dropped");
          peer.keys_dropped = true;
        }
      }
    }
    // Checked after the loop, so whole messages that came before the bad length have been handled.
    if (peer.reader.broken()) peer.gone = true;
  }
}

// key_due_ns moves one interval ahead for each key taken. From idle at time T, 15 keys bring it to
// T + 15 intervals, which still admits the 16th; the 17th is refused until an interval has passed.
// The max() keeps a long silence from saving up more than one burst.
bool WatchServer::key_allowed(Peer& peer, uint64_t now_ns) {
  if (peer.key_due_ns > now_ns + (KEY_BURST - 1) * KEY_INTERVAL_NS) return false;
  peer.key_due_ns = std::max(peer.key_due_ns, now_ns) + KEY_INTERVAL_NS;
  return true;
}

// Overwriting `out` loses nothing, because a peer still in HELLO has been sent nothing.
void WatchServer::answer(Peer& peer, std::string bytes) {
  peer.out = std::move(bytes);
  peer.sent = 0;
  write_peer(peer);
}

// Sends until the socket is full or nothing is left. A message once begun is finished before a
// newer frame starts, since the reader finds the next message by the length of this one.
void WatchServer::write_peer(Peer& peer) {
  while (!peer.gone) {
    while (peer.sent < peer.out.size()) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error; SIGPIPE would by default end the
      // door.
      ssize_t n = send(peer.fd, peer.out.data() + peer.sent, peer.out.size() - peer.sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        peer.sent += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch_output(peer);
        return;
      } else {
        peer.gone = true;
        return;
      }
    }
    peer.out.clear();
    peer.sent = 0;
    if (peer.state == Peer::State::LISTED) {  // answered: done with this one
      peer.gone = true;
      return;
    }
    if (!peer.frame_waiting || frame_message_.empty()) break;
    peer.frame_waiting = false;
    // A copy, because show() may replace frame_message_ while this one is half sent.
    peer.out = frame_message_;
  }
  watch_output(peer);
}

// Wakes the machine when the socket can take more, only while something waits for it.
void WatchServer::watch_output(Peer& peer) {
  // An idle socket is nearly always writable, so asking for EPOLLOUT with nothing to send would
  // end every sleep at once.
  const bool wanted = !peer.out.empty();
  if (wanted == peer.output_watched) return;
  peer.output_watched = wanted;
  epoll_event ev{};
  ev.events = EPOLLIN | (peer.out.empty() ? 0u : uint32_t(EPOLLOUT));
  ev.data.ptr = &peer;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, peer.fd, &ev);
}

// Must not be called from inside a loop over peers_ or its events, as it frees the Peers.
void WatchServer::drop_gone() {
  std::erase_if(peers_, [this](const std::unique_ptr<Peer>& p) {
    if (!p->gone) return false;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, p->fd, nullptr);
    close(p->fd);
    return true;
  });
}

bool WatchServer::next_key(TermKey& key) {
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  return true;
}

// Only hello deadlines need a wake-up of their own; the time of the next frame comes from
// next_frame_ns().
uint64_t WatchServer::next_event_ns() const {
  uint64_t next = NEVER;
  for (const auto& p : peers_)
    if (p->state == Peer::State::HELLO) next = std::min(next, p->hello_deadline_ns);
  return next;
}

void WatchServer::show(const ScreenFrame& frame, uint64_t now_ns) {
  if (headless()) return;
  std::string message;
  watch::append_frame(message, frame);
  // The same screen again (for a newcomer): only those who have not had it get it.
  const bool same = message == frame_message_;
  frame_message_ = std::move(message);
  // This call gives the screen to every watcher that lacks it, so the request is met.
  new_watcher_ = false;
  next_frame_ns_ = now_ns + FRAME_NS;
  for (auto& peer : peers_) {
    if (peer->gone || peer->state != Peer::State::WATCHING) continue;
    if (same && peer->has_screen) continue;
    peer->has_screen = true;
    if (peer->out.empty()) {
      peer->out = frame_message_;
      peer->sent = 0;
      write_peer(*peer);
    } else {
      peer->frame_waiting = true;  // sent when the socket has taken the one before
    }
  }
  drop_gone();
}

bool WatchServer::frame_due(uint64_t now_ns) const {
  return !headless() && now_ns >= next_frame_ns_ && watchers() > 0;
}

// NEVER with nobody watching, so that the frame clock does not wake the machine.
uint64_t WatchServer::next_frame_ns() const {
  return watchers() > 0 ? next_frame_ns_ : NEVER;
}

// Tries pending output straight away, without the POLL_NS wait or an EPOLLOUT event.
void WatchServer::flush(uint64_t /*now_ns*/) {
  for (auto& peer : peers_)
    if (!peer->gone && !peer->out.empty()) write_peer(*peer);
  drop_gone();
}

std::unique_ptr<WatchServer> open_watch_server(const std::string& node,
                                               WatchServer::Describe describe, std::string& error) {
  uid_t uid = geteuid();
  std::string dir = watch::user_dir(uid);
  // The check comes before the sweep, which deletes files and so must run only in the user's own
  // directory.
  if (!watch::make_dir(dir, uid, error)) return nullptr;
  // Called for the sweep alone; the list is not used.
  watch::list_sockets(dir, true);
  auto server =
      std::make_unique<WatchServer>(watch::socket_path(dir, node, getpid()), std::move(describe));
  if (server->headless()) {
    error = server->error();
    return nullptr;
  }
  return server;
}

}  // namespace host
