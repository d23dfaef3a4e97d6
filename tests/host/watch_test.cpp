// Watching a door: the messages between door and watcher, the door's socket and who may
// reach it, a watcher that stops reading, and the list `korva --attach` prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/attach_client.h"
#include "host/door_log.h"
#include "host/watch_dir.h"
#include "host/watch_protocol.h"
#include "host/watch_server.h"
#include "support/temp_dir.h"

namespace {

using host::ScreenFrame;
using host::TermKey;
using host::WatchServer;
namespace watch = host::watch;

// The usual uid of the user nobody on Linux; the tests below use it as the gid too.
constexpr uid_t NOBODY = 65534;
// Nanoseconds in a millisecond: the times handed to the server's poll and show are in nanoseconds.
constexpr uint64_t MS = 1'000'000;

// Text goes on row 3 and is cut at the screen's width. Equal arguments give equal frames, so tests
// can rebuild the frame they expect instead of keeping it.
ScreenFrame frame_with(const std::string& text, int cursor_col = 0) {
  ScreenFrame f;
  for (size_t i = 0; i < text.size() && i < size_t(ScreenFrame::COLS); ++i)
    f.cells[3][i] = host::ScreenCell{uint8_t(text[i]), 0x1E};
  f.cursor_row = 3;
  f.cursor_col = cursor_col;
  return f;
}

std::vector<watch::Message> messages_of(const std::string& bytes) {
  watch::MessageReader reader;
  for (char c : bytes) {  // a byte at a time: messages split anywhere
    uint8_t b = uint8_t(c);
    reader.feed(&b, 1);
  }
  std::vector<watch::Message> out;
  // Messages are drained first and broken() is checked after, so a stream that goes bad partway
  // fails the test even if its first messages were good.
  for (watch::Message m; reader.next(m);) out.push_back(m);
  EXPECT_FALSE(reader.broken());
  return out;
}

TEST(WatchProtocol, FramesKeysAndInfoComeBackAsSent) {
  std::string stream;
  ScreenFrame frame = frame_with("Your Choice ?? >>", 17);
  // The far corner of the screen, so a frame that lost its last cell or swapped rows and columns
  // would not compare equal.
  frame.cells[24][79] = host::ScreenCell{0xDB, 0x8F};
  watch::append_frame(stream, frame);
  watch::append_key(stream, TermKey{TermKey::KEY, 0x4400});
  watch::append_key(stream, TermKey{TermKey::BREAK, 0});
  watch::DoorInfo info{"12", "ALICE\tCALLER", "at the main menu", "10:02"};
  watch::append_info(stream, info);

  auto got = messages_of(stream);
  ASSERT_EQ(got.size(), 4u);
  ScreenFrame back;
  ASSERT_TRUE(watch::parse_frame(got[0].payload, back));
  EXPECT_EQ(back, frame);
  TermKey key;
  ASSERT_TRUE(watch::parse_key(got[1].payload, key));
  EXPECT_EQ(key, (TermKey{TermKey::KEY, 0x4400}));
  ASSERT_TRUE(watch::parse_key(got[2].payload, key));
  EXPECT_EQ(key.kind, TermKey::BREAK);
  watch::DoorInfo info_back;
  ASSERT_TRUE(watch::parse_info(got[3].payload, info_back));
  // The tab in the caller's name comes back as a space. Tabs separate the fields of the info
  // payload, so one left inside a name would make a fifth field and the message would be refused.
  EXPECT_EQ(info_back, (watch::DoorInfo{"12", "ALICE CALLER", "at the main menu", "10:02"}));
}

TEST(WatchProtocol, MalformedPayloadsAreRefused) {
  ScreenFrame frame;
  TermKey key;
  watch::DoorInfo info;
  std::string cursor_off_screen(watch::FRAME_PAYLOAD, ' ');
  // Row 25 is one past the last row, 24. The rest of the payload is spaces, and a space is 32, a
  // valid column, so the row alone is what gets this frame refused.
  cursor_off_screen[watch::FRAME_PAYLOAD - 2] = 25;
  EXPECT_FALSE(watch::parse_frame(cursor_off_screen, frame));
  EXPECT_FALSE(watch::parse_frame(std::string(watch::FRAME_PAYLOAD - 1, ' '), frame));
  // The length is given because the payload holds a NUL.
  EXPECT_FALSE(watch::parse_key(std::string("\x02\x00\x44", 3), key));  // no such kind
  EXPECT_FALSE(watch::parse_key("ab", key));
  // An info payload must have exactly four fields: three are refused here and five on the next
  // line.
  EXPECT_FALSE(watch::parse_info("1\tname\tdoing", info));
  EXPECT_FALSE(watch::parse_info("1\tname\tdoing\t10:00\textra", info));

  watch::MessageReader reader;
  // Both length bytes are 0xFF, so the length is 65535 in either byte order. The reader must give
  // up on the header alone rather than wait for a payload of that size.
  const uint8_t too_long[] = {watch::FRAME, 0xFF, 0xFF};
  reader.feed(too_long, sizeof too_long);
  watch::Message m;
  EXPECT_FALSE(reader.next(m));
  EXPECT_TRUE(reader.broken());
}

TEST(WatchProtocol, TextFromADoorCannotSteerTheTerminal) {
  // Escape becomes '?', which leaves the rest of the sequence as harmless text, and the CP437 byte
  // 0x82 becomes the UTF-8 for e acute, C3 A9.
  EXPECT_EQ(watch::printable("J\x1b[2JOE\x82"), "J?[2JOE\xc3\xa9");
}

// A test's own directory of door sockets, as $KORVA_ATTACH_DIR.
class WatchDir : public ::testing::Test {
 protected:
  // The variable is set before user_dir is called, so that the path falls inside the temporary
  // directory. The user's own directory is named here but not created: a test does that with
  // make_dir or by opening a server.
  WatchDir() {
    base = dir.path() + "/run";
    mkdir(base.c_str(), 0755);
    setenv("KORVA_ATTACH_DIR", base.c_str(), 1);
    mine = watch::user_dir(geteuid());
  }
  // The environment belongs to the whole process, so the variable would otherwise reach later
  // tests and point at a deleted directory.
  ~WatchDir() override { unsetenv("KORVA_ATTACH_DIR"); }

  // The node is captured by value because the server keeps the callback after this call returns. A
  // failure is only recorded here, since ASSERT cannot be used in a function that returns a value;
  // callers check the pointer before using it.
  std::unique_ptr<WatchServer> open_server(const std::string& node = "3") {
    std::string error;
    auto server = host::open_watch_server(
        node,
        [node] {
          return watch::DoorInfo{node, "ALICE CALLER", "in the Testing room", "10:00"};
        },
        error);
    EXPECT_TRUE(server) << error;
    return server;
  }

  // What `lister` says, run in a child while `answering` doors answer from their own poll
  // points here (a door and its lister are never one process).
  static std::string list_in_child(const std::vector<WatchServer*>& answering,
                                   const std::function<std::string()>& lister) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
      const std::string said = lister();
      ssize_t ignored = write(out[1], said.data(), said.size());
      (void)ignored;
      // _exit leaves out the exit handlers and the flush of stdio buffers the child copied from
      // the test process.
      _exit(0);
    }
    // The parent must give up its copy of the write end, or the read below would not see end of
    // file when the child exits.
    close(out[1]);
    std::string said;
    for (;;) {
      for (WatchServer* door : answering) {
        // In these tests each poll of a server after its first has an about_to_sleep before it.
        door->about_to_sleep();
        door->poll(0);
      }
      pollfd p{out[0], POLLIN, 0};
      // Waits 5 ms at most, so the doors are soon polled again while the child's lister waits on
      // them. The loop ends when the child exits and the pipe reads as closed.
      if (::poll(&p, 1, 5) == 1) {
        char buf[8192];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, size_t(n));
      }
    }
    close(out[0]);
    waitpid(child, nullptr, 0);
    return said;
  }

  test::TempDir dir;
  std::string base, mine;
};

// A watcher speaking the protocol by hand.
struct RawWatcher {
  // The effective user is given as the owner the door must have; connect_door refuses a door run
  // by anybody else.
  explicit RawWatcher(const std::string& path) {
    std::string error;
    fd = watch::connect_door(path, geteuid(), error);
    EXPECT_GE(fd, 0) << error;
  }
  ~RawWatcher() {
    if (fd >= 0) close(fd);
  }
  // Adds the message header itself, so the payload must come without one. MSG_NOSIGNAL makes a
  // send to a door that has hung up fail the assertion instead of killing the test with SIGPIPE.
  void say(uint8_t type, const std::string& payload = {}) {
    std::string bytes;
    watch::append_message(bytes, type, payload);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads what has come; false once the door has hung up.
  bool read_all() {
    for (;;) {
      uint8_t buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        reader.feed(buf, size_t(n));
        continue;
      }
      // EAGAIN means the door is still connected with nothing more to say. A result of 0 or any
      // other error counts as hung up; what was read before that is still in the reader.
      return n < 0 && errno == EAGAIN;
    }
  }
  // A hang-up also makes poll return, so this waits for the door's closing as well as for its
  // data.
  bool readable(int ms = 1000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  int fd = -1;
  watch::MessageReader reader;
};

TEST_F(WatchDir, TheDirectoryMustBeTheUsersAloneAndNoLink) {
  std::string error;
  ASSERT_TRUE(watch::make_dir(mine, geteuid(), error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  struct Case {
    const char* name;
    mode_t mode;
    bool link;
    bool ok;
  };
  for (const Case& c :
       {Case{"private", 0700, false, true}, Case{"group_may_enter", 0710, false, false},
        Case{"open_to_all", 0755, false, false}, Case{"a_link", 0700, true, false}}) {
    std::string target = base + "/" + c.name + "-target";
    std::string path = base + "/" + c.name;
    mkdir(target.c_str(), 0700);
    // The mode given to mkdir is cut down by the umask; chmod sets exactly the one under test.
    chmod(target.c_str(), c.mode);
    // The link's target is a private directory of the right owner, so the link itself is the sole
    // reason to refuse it.
    if (c.link)
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    else
      ASSERT_EQ(rename(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(watch::check_dir(path, geteuid(), error), c.ok) << c.name;
  }
  // The directory stays as it is and the expected owner changes, which tests the ownership check
  // without needing a second user.
  EXPECT_FALSE(watch::check_dir(mine, geteuid() + 1, error));  // somebody else's
  EXPECT_NE(error.find("another user"), std::string::npos);
}

TEST_F(WatchDir, ListingAnswersWhatTheDoorIsDoingAndHangsUp) {
  auto server = open_server("3");
  ASSERT_TRUE(server);
  RawWatcher w(server->path());
  w.say(watch::LIST);
  server->poll(0);
  ASSERT_TRUE(w.readable());
  // False with a message still to take: the reply arrived before the hang-up, and the reader keeps
  // it.
  EXPECT_FALSE(w.read_all());  // answered and hung up
  watch::Message m;
  ASSERT_TRUE(w.reader.next(m));
  watch::DoorInfo info;
  ASSERT_TRUE(watch::parse_info(m.payload, info));
  EXPECT_EQ(info.caller, "ALICE CALLER");
  EXPECT_EQ(info.doing, "in the Testing room");
  EXPECT_EQ(server->watchers(), 0u);
}

TEST_F(WatchDir, AWatcherGetsTheScreenAtOnceAndItsKeysReachTheDoor) {
  auto server = open_server();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->next_frame_ns(), host::SysopScreen::NEVER);  // nobody to draw for
  RawWatcher w(server->path());
  w.say(watch::ATTACH);
  server->poll(0);
  EXPECT_EQ(server->watchers(), 1u);
  // A new watcher has seen nothing, so a frame is wanted at once. Showing it at time 0 meets the
  // need and starts the interval: one nanosecond short of FRAME_NS, the next is not yet due.
  EXPECT_TRUE(server->needs_frame());  // though the screen has not changed
  EXPECT_TRUE(server->frame_due(0));
  server->show(frame_with("Your Choice ?? >>"), 0);
  EXPECT_FALSE(server->needs_frame());
  EXPECT_FALSE(server->frame_due(WatchServer::FRAME_NS - 1));

  ASSERT_TRUE(w.readable());
  ASSERT_TRUE(w.read_all());
  watch::Message m;
  ASSERT_TRUE(w.reader.next(m));
  ScreenFrame got;
  ASSERT_TRUE(watch::parse_frame(m.payload, got));
  EXPECT_EQ(got, frame_with("Your Choice ?? >>"));

  std::string key;
  watch::append_key(key, TermKey{TermKey::KEY, 0x4400});  // F10
  // append_key writes a complete message and say() adds a header of its own, so the first header
  // is cut off.
  w.say(watch::KEY, key.substr(watch::HEADER));
  server->about_to_sleep();
  server->poll(1 * MS);
  TermKey k;
  ASSERT_TRUE(server->next_key(k));
  EXPECT_EQ(k.code, 0x4400);

  close(w.fd);  // detached
  // Marks the descriptor as closed, so that the destructor does not close the same number again.
  w.fd = -1;
  server->about_to_sleep();
  server->poll(2 * MS);
  EXPECT_EQ(server->watchers(), 0u);
}

// A watcher sending keys as fast as it can: the door takes a burst, then a typist's rate,
// and drops the rest; a watcher who types like a person loses nothing.
TEST_F(WatchDir, AWatchersKeysAreTakenAtATypistsRateAtMost) {
  host::DoorLog log("KORVA.LOG", "korva");
  host::set_door_log(&log);
  auto server = open_server();
  ASSERT_TRUE(server);
  RawWatcher flooder(server->path()), typist(server->path());
  flooder.say(watch::ATTACH);
  typist.say(watch::ATTACH);
  server->poll(0);
  ASSERT_EQ(server->watchers(), 2u);
  std::string key;
  watch::append_key(key, TermKey{TermKey::KEY, 0x1E01});  // Ctrl-A
  // Empties the server's key queue and returns how many keys were in it, so each call counts only
  // what came since the last.
  const auto taken = [&] {
    int n = 0;
    for (TermKey k; server->next_key(k); ++n) EXPECT_EQ(k.code, 0x1E01);
    return n;
  };
  // Sends 1000 keys at once and polls four times with the same clock. No time passes between the
  // rounds, so no allowance comes back, and splitting the input over several reads must not let
  // more keys through.
  const auto flood = [&](uint64_t now) {
    std::string keys;
    for (int i = 0; i < 1000; ++i) keys += key;
    ASSERT_EQ(send(flooder.fd, keys.data(), keys.size(), MSG_NOSIGNAL), ssize_t(keys.size()));
    for (int round = 0; round < 4; ++round) {  // however the reads split it
      server->about_to_sleep();
      server->poll(now);
    }
  };
  uint64_t now = 1000 * MS;
  flood(now);
  EXPECT_EQ(taken(), WatchServer::KEY_BURST);
  // All 1000 keys are accounted for: those beyond the burst are read and dropped, not left waiting
  // for a later poll.
  EXPECT_EQ(server->dropped_keys(), uint64_t(1000 - WatchServer::KEY_BURST));
  // One key's allowance returns per KEY_INTERVAL_NS, so a whole burst needs KEY_BURST intervals.
  now += WatchServer::KEY_BURST * WatchServer::KEY_INTERVAL_NS;  // the burst has come back
  flood(now);
  EXPECT_EQ(taken(), WatchServer::KEY_BURST);
  // The other watcher types one key every 50 ms meanwhile: every one is taken.
  for (int i = 0; i < 40; ++i) {
    now += 50 * MS;
    typist.say(watch::KEY, key.substr(watch::HEADER));
    server->about_to_sleep();
    server->poll(now);
    // Exactly one: the typist's allowance is its own and the flooder has not used it up, and
    // nothing of the flood is left over to be counted here.
    EXPECT_EQ(taken(), 1) << "key " << i;
  }
  host::set_door_log(nullptr);
  // The flooding watcher is said once in the log, the typist never.
  const std::string logged = dir.read("KORVA.LOG");
  // Two floods, one line: the message is not repeated when the same watcher floods again.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_NE(logged.find("watch: a watcher sends keys faster than a typist"), std::string::npos)
      << logged;
}

TEST_F(WatchDir, AWatcherThatStopsReadingHoldsOneFrameAndGetsTheNewestLater) {
  auto server = open_server();
  ASSERT_TRUE(server);
  RawWatcher w(server->path());
  w.say(watch::ATTACH);
  server->poll(0);
  ASSERT_EQ(server->watchers(), 1u);
  // Serves as the measure for the bound below: the payload of a frame has a fixed size, so any
  // screen takes as many bytes as this blank one.
  std::string one_frame;
  watch::append_frame(one_frame, ScreenFrame{});
  uint64_t now = 0;
  for (int i = 0; i < 2000; ++i) {  // far more than any socket holds
    now += WatchServer::FRAME_NS;
    server->show(frame_with("screen " + std::to_string(i), i % 80), now);
    // At most one frame may wait. If each new screen were queued behind the last, a stalled
    // watcher would make the door's memory grow by a frame at every step.
    EXPECT_LE(server->queued_bytes(), one_frame.size());
  }
  EXPECT_GT(server->queued_bytes(), 0u);  // the socket is full: the door went on without it
  EXPECT_EQ(server->watchers(), 1u);      // and still counts the watcher in

  // The watcher reads again: it ends with the newest screen.
  ScreenFrame last;
  // Each round empties the socket, then polls so the door can send what it held. Older screens
  // already in the socket come first, and some may have been skipped; the test asks only that the
  // last to arrive is number 1999, whose cursor is in column 79. The count of rounds keeps a
  // failure from hanging.
  for (int round = 0; round < 200 && !(last == frame_with("screen 1999", 1999 % 80)); ++round) {
    ASSERT_TRUE(w.read_all());
    for (watch::Message m; w.reader.next(m);) ASSERT_TRUE(watch::parse_frame(m.payload, last));
    server->about_to_sleep();
    server->poll(now);
    w.readable(100);
  }
  EXPECT_EQ(last, frame_with("screen 1999", 1999 % 80));
  EXPECT_EQ(server->queued_bytes(), 0u);
}

TEST_F(WatchDir, ASilentConnectionIsDroppedAfterAWhile) {
  auto server = open_server();
  ASSERT_TRUE(server);
  RawWatcher w(server->path());
  server->poll(0);
  // The connection was taken at time 0, so its deadline is HELLO_NS itself. With the silent one
  // dropped and no other connection, there is nothing left to wake for.
  EXPECT_EQ(server->next_event_ns(), WatchServer::HELLO_NS);
  server->about_to_sleep();
  server->poll(WatchServer::HELLO_NS);
  ASSERT_TRUE(w.readable());
  EXPECT_FALSE(w.read_all());
  EXPECT_EQ(server->next_event_ns(), host::SysopScreen::NEVER);
}

TEST_F(WatchDir, SocketsOfDoorsThatAreGoneAreClearedAndEachDoorRemovesItsOwn) {
  std::string error;
  ASSERT_TRUE(watch::make_dir(mine, geteuid(), error));
  // A door that crashed: its socket is there, its process is gone, nobody listens.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping the child matters: until then it is a zombie and its pid still exists, so the door
  // would not look gone.
  waitpid(gone, nullptr, 0);
  std::string stale = watch::socket_path(mine, "7", gone);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing a bound Unix socket leaves its file behind, just as a crash does.
  close(fd);
  ASSERT_EQ(access(stale.c_str(), F_OK), 0);

  auto other = open_server("2");  // a door that runs on
  auto server = open_server("3");
  ASSERT_TRUE(other && server);
  EXPECT_NE(access(stale.c_str(), F_OK), 0);
  // Node 2 comes before node 3, and the stale node 7 is missing because opening a door cleared it
  // away. Doors still running are left alone.
  EXPECT_EQ(watch::list_sockets(mine, true),
            (std::vector<std::string>{other->path(), server->path()}));
  std::string path = server->path();
  // Destroying the server removes its socket file, and the file of the other door must stay.
  server.reset();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(watch::list_sockets(mine, true), std::vector<std::string>{other->path()});
}

TEST_F(WatchDir, AnotherUserIsRefusedEvenWhereTheSocketIsOpenToAll) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // Only the door's check of the watcher stands in the way here: an open directory, an
  // open socket.
  chmod(dir.path().c_str(), 0755);
  std::string open_dir = base + "/open";
  mkdir(open_dir.c_str(), 0777);
  chmod(open_dir.c_str(), 0777);
  // Built directly instead of through open_watch_server, so the socket can lie in a directory that
  // is open to all.
  WatchServer server(open_dir + "/node1-1.sock", [] {
    return watch::DoorInfo{"1", "ALICE CALLER", "at the main menu", "10:00"};
  });
  ASSERT_FALSE(server.headless()) << server.error();
  chmod(server.path().c_str(), 0777);

  pid_t child = fork();
  if (child == 0) {
    // The group is changed first, because a process that has given up root may no longer change
    // it. Exit code 77 marks a failed setup, told apart from an answer received (1) and a
    // connection refused (2).
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(77);
    std::string error;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, server.path().c_str());
    // Connecting succeeds even for the wrong user, since the kernel completes it from the listen
    // queue; the refusal comes when the parent polls.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    std::string hello;
    watch::append_message(hello, watch::LIST);
    if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) _exit(0);  // already shut
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    _exit(n > 0 ? 1 : 0);  // 0: hung up on without a word
  }
  int status = 0;
  // The parent has to keep polling while the child runs, for the door lives in this process. The
  // wait is 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    server.about_to_sleep();
    server.poll(0);
    usleep(10000);
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 77) << "could not become nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server.watchers(), 0u);
}

TEST_F(WatchDir, AWatcherTakesOnlyADoorOfTheDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  chmod(dir.path().c_str(), 0755);
  std::string open_dir = base + "/open";
  mkdir(open_dir.c_str(), 0777);
  chmod(open_dir.c_str(), 0777);
  std::string path = open_dir + "/node1-1.sock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {  // a "door" of user nobody, where root's doors would be
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(77);
    WatchServer fake(path, [] { return watch::DoorInfo{}; });
    chmod(path.c_str(), 0777);
    // Tells the parent that the socket is bound and open to all, so that it does not connect too
    // early.
    ssize_t ignored = write(ready[1], "x", 1);
    (void)ignored;
    // About three seconds of life, so the fake door ends by itself even if the parent fails before
    // killing it.
    for (int i = 0; i < 300; ++i) {
      fake.about_to_sleep();
      fake.poll(0);
      usleep(10000);
    }
    _exit(0);
  }
  // With this end closed, a child that fails its setup makes the read below return 0 and the test
  // fails instead of hanging.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  std::string error;
  // The same door is tried twice with only the expected owner changed: 0 is refused, as the
  // process behind the socket runs as nobody, and NOBODY is accepted.
  EXPECT_LT(watch::connect_door(path, 0, error), 0);
  EXPECT_NE(error.find("not run by"), std::string::npos) << error;
  int fd = watch::connect_door(path, NOBODY, error);  // the right owner is taken
  EXPECT_GE(fd, 0) << error;
  if (fd >= 0) close(fd);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(WatchDir, TheListShowsEachDoorAndANodeChoosesOne) {
  auto two = open_server("2");
  auto three = open_server("3");
  ASSERT_TRUE(two && three);
  const std::string table = list_in_child(
      {two.get(), three.get()}, [] { return host::door_table(host::find_doors(3000), false); });
  // The columns fit the widest entry: "ALICE CALLER" is 12 characters, so CALLER is padded to 12
  // and two spaces follow.
  EXPECT_NE(table.find("NODE  CALLER        DOING"), std::string::npos) << table;
  EXPECT_NE(table.find("2     ALICE CALLER  in the Testing room"), std::string::npos) << table;
  EXPECT_NE(table.find("3     ALICE CALLER  in the Testing room"), std::string::npos) << table;
}

TEST_F(WatchDir, ADoorThatDoesNotAnswerIsListedAsSuch) {
  auto silent = open_server("5");  // never polled: it takes the connection, says nothing
  ASSERT_TRUE(silent);
  // Can be called in the door's own process here because no answer is expected: the kernel takes
  // the connection without a poll, and the lister gives up after 200 ms.
  auto doors = host::find_doors(200);
  ASSERT_EQ(doors.size(), 1u);
  EXPECT_FALSE(doors[0].answered);
  EXPECT_EQ(doors[0].pid, getpid());
  EXPECT_NE(host::door_table(doors, false).find("(not answering)"), std::string::npos);
}

// Thirty doors that take the connection and never answer, beside one that does: they are
// asked side by side under one deadline, so the listing is not thirty waits long, and
// every silent one is listed as not answering.
TEST_F(WatchDir, SilentDoorsAreAskedTogetherAndListedAsNotAnswering) {
  std::vector<std::unique_ptr<WatchServer>> silent;
  // Nodes 10 to 39 make thirty doors; with the live one the listing must have 31.
  for (int node = 10; node < 40; ++node) silent.push_back(open_server(std::to_string(node)));
  auto live = open_server("2");
  ASSERT_TRUE(live);
  const std::string said = list_in_child({live.get()}, [] {
    const auto start = std::chrono::steady_clock::now();
    const auto doors = host::find_doors();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The time comes first so that the stol below reads it from the start of the text and stops at
    // the space.
    return std::to_string(took.count()) + " ms\n" + std::to_string(doors.size()) + " doors\n" +
           host::door_table(doors, false);
  });
  EXPECT_NE(said.find("\n31 doors\n"), std::string::npos) << said;
  EXPECT_NE(said.find("2     ALICE CALLER  in the Testing room"), std::string::npos) << said;
  size_t silent_rows = 0;
  // Moving on by one after each match keeps find from returning the same row for ever.
  for (size_t at = 0; (at = said.find("(not answering)", at)) != std::string::npos; ++at)
    ++silent_rows;
  EXPECT_EQ(silent_rows, 30u) << said;
  // One deadline for all (LIST_DEADLINE_MS), not one for each: thirty would take 45 s.
  EXPECT_LT(std::stol(said), 10'000) << said;
}

TEST_F(WatchDir, AnUnsafeDirectoryOfTheUsersOwnIsSkippedAndSaidSo) {
  std::string warning;
  EXPECT_TRUE(host::find_doors(200, &warning).empty());
  EXPECT_EQ(warning, "");  // missing: nothing to say
  auto server = open_server("5");
  ASSERT_TRUE(server);
  // The door inside is running and belongs to the user, yet it is not listed: the directory's mode
  // decides before any socket is tried.
  chmod(mine.c_str(), 0755);
  EXPECT_TRUE(host::find_doors(200, &warning).empty());
  EXPECT_NE(warning.find("open to other users"), std::string::npos) << warning;
}

TEST(ChooseDoor, ByNodeOrByPid) {
  auto door = [](const char* node, pid_t pid) {
    host::RunningDoor d;
    d.pid = pid;
    d.answered = true;
    d.info.node = node;
    return d;
  };
  // Node 2 has two doors, so choosing by node is ambiguous and gives none, while "pid:300" still
  // reaches the second of them.
  std::vector<host::RunningDoor> doors = {door("1", 100), door("2", 200), door("2", 300)};
  struct Case {
    const char* which;
    pid_t pid;  // 0: none chosen
    const char* error;
  };
  for (const Case& c :
       {Case{"1", 100, ""}, Case{"pid:300", 300, ""}, Case{"2", 0, "several"},
        Case{"4", 0, "no door on node 4"}, Case{"pid:4", 0, "no door with pid 4"}}) {
    std::string error;
    const host::RunningDoor* chosen = host::choose_door(doors, c.which, error);
    EXPECT_EQ(chosen ? chosen->pid : 0, c.pid) << c.which;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.which << ": " << error;
  }
}

}  // namespace
