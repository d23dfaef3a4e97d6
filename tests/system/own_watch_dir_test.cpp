// A door a test starts is watched from the test's own directory, never from the machine's:
// running the tests on a BBS leaves the sysop's `korva --attach` listing its real doors only.
#include "support/own_watch_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/watch_dir.h"
#include "support/child_door.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

bool has_socket_of(const std::string& user_dir, pid_t pid) {
  for (const std::string& path : host::watch::list_sockets(user_dir, false))
    if (path.find("-" + std::to_string(pid) + ".") != std::string::npos) return true;
  return false;
}

TEST(OwnWatchDir, ADoorATestStartsIsListedOnlyInTheTestsOwnDirectory) {
  unsetenv("KORVA_ATTACH_DIR");  // as a test that set one of its own leaves it
  test::TempDir dir;
  dir.copy_sample_bbs();
  dir.write("DOOR.SYS", test::remote_door_sys("WATCH TEST"));
  test::ChildDoor door(dir.path(), {"DOOR.SYS", "--line=stdio", "--sysop=none"});
  ASSERT_TRUE(door.to_the_menu()) << door.errors();
  const char* own = std::getenv("KORVA_ATTACH_DIR");
  ASSERT_NE(own, nullptr);
  EXPECT_NE(std::string(own), "/tmp");
  EXPECT_TRUE(has_socket_of(host::watch::user_dir(getuid()), door.pid())) << own;
  unsetenv("KORVA_ATTACH_DIR");
  EXPECT_FALSE(has_socket_of(host::watch::user_dir(getuid()), door.pid()))
      << "the door is in the machine's listing";
  door.send("Q\r");
  EXPECT_EQ(door.wait(), 0);
}

}  // namespace
