// A watcher (`korva --attach` spoken by hand) that sends key messages as fast as it can,
// while the caller types: the door takes the watcher's keys at a typist's rate, so the
// caller's key still arrives and is echoed, and the watcher's echoes stay few.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/watch_dir.h"
#include "host/watch_protocol.h"
#include "host/watch_server.h"
#include "support/child_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

namespace watch = host::watch;

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(WatchFlood, AKeyFloodingWatcherDoesNotHoldTheCallerUp) {
  test::TempDir dir;
  dir.copy_sample_bbs();
  dir.write("DOOR.SYS", test::remote_door_sys("ALICE CALLER"));
  const std::string run = dir.path() + "/run";
  mkdir(run.c_str(), 0755);
  setenv("KORVA_ATTACH_DIR", run.c_str(), 1);
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none"});
  ASSERT_TRUE(door.to_the_menu());

  const auto sockets = watch::list_sockets(watch::user_dir(geteuid()), false);
  unsetenv("KORVA_ATTACH_DIR");
  ASSERT_EQ(sockets.size(), 1u);
  std::string error;
  const int fd = watch::connect_door(sockets[0], geteuid(), error);
  ASSERT_GE(fd, 0) << error;
  std::string hello;
  watch::append_message(hello, watch::ATTACH);
  ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));

  // A printable key, which the door echoes to the caller: taken as fast as it comes, it
  // fills the caller's line at once and every key the caller types after it is refused.
  std::string keys;
  for (int i = 0; i < 1000; ++i) watch::append_key(keys, host::TermKey{host::TermKey::KEY, 0x2D78});
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flooder([&] {
    size_t at = 0;
    while (!stop) {
      ssize_t n = send(fd, keys.data() + at, keys.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += n;
        at = (at + size_t(n)) % keys.size();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
      char sink[65536];  // the frames the door sends, read and forgotten
      while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      pollfd p{fd, POLLOUT, 0};
      if (n <= 0) ::poll(&p, 1, 10);
    }
  });

  // The watcher's keys reach the call, and the caller's key, typed while they keep coming,
  // is taken and echoed too.
  const int64_t start = now_ms();
  ASSERT_TRUE(door.expect("x", 20000));
  const size_t flood_from = door.output().size() - 1;
  door.send("!");
  const bool echoed = door.expect("!", 20000);
  stop = true;
  flooder.join();
  const int64_t elapsed = now_ms() - start;
  close(fd);
  EXPECT_TRUE(echoed) << door.output().substr(flood_from, 400);
  EXPECT_GT(sent.load(), 100'000);  // the watcher did flood
  // Of the watcher's keys, the caller was shown a typist's rate at most.
  const std::string shown = door.output().substr(flood_from);
  const long per_second = 1'000'000'000 / long(host::WatchServer::KEY_INTERVAL_NS);
  EXPECT_LE(long(std::count(shown.begin(), shown.end(), 'x')),
            host::WatchServer::KEY_BURST + per_second * (elapsed / 1000 + 1))
      << elapsed << " ms";
  EXPECT_EQ(shown.find('\a'), std::string::npos);  // the line never filled

  door.send("\r");
  EXPECT_TRUE(door.expect("Your Choice ?? >>  "));
  door.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
}

}  // namespace
