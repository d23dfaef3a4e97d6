// The door's side of `korva --attach`: a Unix socket that watchers connect to, shown the
// screen and keyboard of the sysop (pc/sysop_console.h) like the sysop's terminal is.
//
// The door never waits for a watcher. Sockets are non-blocking; each watcher holds at most
// one frame that the socket has not taken yet, and when frames come faster than it reads,
// it gets the newest screen once it has room again. A watcher that hangs up or whose socket
// fails is dropped. With nobody watching, the socket costs nothing: the machine sleeps on
// the server's one descriptor (an epoll set of the listening socket and the watchers), and
// between sleeps it is looked at only every POLL_NS.
//
// A watcher's keys are the sysop's keyboard, which the door reads before the caller's
// line: each watcher's keys are taken at a typist's rate at most (a burst of KEY_BURST,
// then one every KEY_INTERVAL_NS; the excess is dropped and counted), so that no watcher
// can keep the caller waiting.
#pragma once
#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/sysop_screen.h"
#include "host/watch_protocol.h"

namespace host {

class WatchServer final : public SysopScreen {
 public:
  static constexpr uint64_t FRAME_NS = 20'000'000;     // 50 frames a second at most
  static constexpr uint64_t POLL_NS = 2'000'000;       // between sleeps
  static constexpr uint64_t HELLO_NS = 5'000'000'000;  // to say LIST or ATTACH
  static constexpr size_t MAX_PEERS = 8;
  static constexpr int SEND_BUFFER = 16384;  // what the kernel holds for a slow watcher
  static constexpr uint64_t KEY_INTERVAL_NS = 1'000'000'000 / 30;  // 30 keys a second
  static constexpr int KEY_BURST = 16;  // a short word pasted at once still arrives whole

  // What the door is doing now, for LIST.
  using Describe = std::function<watch::DoorInfo()>;

  // Listens at `path` (its directory is the caller's to choose and check); a socket left
  // there by a door that is gone is replaced. Headless, with the reason in error(), when
  // that fails.
  WatchServer(std::string path, Describe describe);
  ~WatchServer() override;  // hangs up on every watcher, removes the socket
  WatchServer(const WatchServer&) = delete;
  WatchServer& operator=(const WatchServer&) = delete;

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  size_t watchers() const;
  // Bytes taken from the door and not yet in a watcher's socket.
  size_t queued_bytes() const;
  // Watchers' keys dropped because they came faster than a typist's rate.
  uint64_t dropped_keys() const { return dropped_keys_; }

  bool headless() const override { return listen_fd_ < 0; }
  int wait_fd() const override { return headless() ? -1 : epoll_fd_; }
  void poll(uint64_t now_ns) override;
  bool next_key(TermKey& key) override;
  uint64_t next_event_ns() const override;
  void about_to_sleep() override { look_now_ = true; }
  void show(const ScreenFrame& frame, uint64_t now_ns) override;
  bool frame_due(uint64_t now_ns) const override;
  uint64_t next_frame_ns() const override;
  bool needs_frame() const override { return new_watcher_; }
  void flush(uint64_t now_ns) override;

 private:
  struct Peer {
    int fd = -1;
    enum class State { HELLO, LISTED, WATCHING } state = State::HELLO;
    uint64_t hello_deadline_ns = 0;
    watch::MessageReader reader;
    std::string out;
    size_t sent = 0;
    bool frame_waiting = false;   // a newer screen than the one in `out`
    bool has_screen = false;      // has been given the screen at least once
    bool output_watched = false;  // the epoll set wakes the machine when it can write
    bool gone = false;
    uint64_t key_due_ns = 0;  // the rate's clock: keys up to KEY_BURST ahead of it are taken
    bool keys_dropped = false;
  };
  void accept_peers(uint64_t now_ns);
  void read_peer(Peer& peer, uint64_t now_ns);
  // Whether the watcher's rate allows one more key now.
  bool key_allowed(Peer& peer, uint64_t now_ns);
  void write_peer(Peer& peer);
  void answer(Peer& peer, std::string bytes);
  void watch_output(Peer& peer);
  void drop_gone();

  std::string path_;
  Describe describe_;
  std::string error_;
  int listen_fd_ = -1, epoll_fd_ = -1;
  uid_t uid_ = 0;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::deque<TermKey> keys_;
  uint64_t dropped_keys_ = 0;
  std::string frame_message_;  // the newest screen, ready to send
  bool new_watcher_ = false;
  bool look_now_ = true;
  uint64_t next_look_ns_ = 0;
  uint64_t next_frame_ns_ = 0;
};

}  // namespace host

namespace host {
// The server of this process's door on `node`, in the user's directory (made or checked
// first; sockets of doors that are gone are cleared out of it). nullptr, and why in
// `error`, when the door cannot be watched.
std::unique_ptr<WatchServer> open_watch_server(const std::string& node,
                                               WatchServer::Describe describe, std::string& error);
}  // namespace host
