// Several nodes of a multi-line BBS in one door directory: two door processes that sign up
// new players, or finish tests, at the same moment. Without coordination one node's update
// is lost; with the node lock it cannot be. The moments are forced with pipes, so every run
// interleaves the two processes the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "game/bulletin.h"
#include "game/game_state.h"
#include "game/players.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

using game_test::player_record;

// A one-way signal between the processes.
struct Signal {
  int fd[2];
  Signal() { EXPECT_EQ(pipe(fd), 0); }
  ~Signal() {
    close(fd[0]);
    close(fd[1]);
  }
  void raise() { EXPECT_EQ(write(fd[1], "x", 1), 1); }
  void wait() {
    char c;
    EXPECT_EQ(read(fd[0], &c, 1), 1);
  }
};

class MultiNodeTest : public ::testing::Test {
 protected:
  void TearDown() override { node_sync = NodeSync{}; }

  // A door process for one caller: the fork shares the directory, nothing else.
  pid_t node(const char* name, const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
      game = GameState{};
      game_test::local_caller(name);
      work();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
  }
  static int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  void sign_up() {
    s.keyboard.type("\r");
    sign_in();
  }
  void finish_test(int32_t record, int32_t points) {
    game_test::signed_in_as(s.dir, record);
    game.PlayerPoints = points;
    game.QuestionNumber = 3;
    update_bulletin();
  }

  // Node A stops inside its update; B runs while A is stopped; then A goes on.
  void race(const std::function<void()>& a_work, const char* a_name,
            const std::function<void()>& b_work, const char* b_name) {
    Signal a_inside, a_go, b_blocked, b_go;
    node_sync.inside = [&] {
      a_inside.raise();
      a_go.wait();
    };
    const pid_t a = node(a_name, a_work);
    a_inside.wait();
    node_sync.inside = nullptr;
    // With the lock B finds it taken and waits until A is done; without it B runs through.
    node_sync.lock_busy = [&] {
      b_blocked.raise();
      b_go.wait();
    };
    const pid_t b = node(b_name, b_work);
    if (node_sync.locking) {
      b_blocked.wait();
      a_go.raise();
      EXPECT_EQ(finish(a), 0);
      b_go.raise();
      EXPECT_EQ(finish(b), 0);
    } else {
      EXPECT_EQ(finish(b), 0);
      a_go.raise();
      EXPECT_EQ(finish(a), 0);
    }
  }

  test::Scenario s;
};

TEST_F(MultiNodeTest, UncoordinatedSignUpsLeaveOnePlayerWithoutARecord) {
  node_sync.locking = false;
  race([&] { sign_up(); }, "ANN", [&] { sign_up(); }, "BORIS");
  // Both found an empty file and meant record 1: BORIS wrote it, ANN's write found it taken.
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") == game_test::new_player_record("BORIS", 1, "01/05/91"));
}

TEST_F(MultiNodeTest, LockedSignUpsNumberEachPlayerOnce) {
  race([&] { sign_up(); }, "ANN", [&] { sign_up(); }, "BORIS");
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") ==
              game_test::new_player_record("ANN", 1, "01/05/91") +
                  game_test::new_player_record("BORIS", 2, "01/05/91"));
}

// On a directory without KRVAUSER.FIL, BORIS's node finds no file, and before it creates one
// ANN's node creates it and signs up in full. BORIS's create must not empty the file.
TEST_F(MultiNodeTest, SignUpsOnAFreshDirectoryKeepEveryRecord) {
  Signal b_found_none, b_go;
  const pid_t b = node("BORIS", [&] {
    pc::Handler dos = s.machine.get_vector(0x21);
    s.machine.set_vector(0x21, [&](pc::Regs& r) {
      const bool opening_for_update = r.ah() == 0x3D && (r.al() & 0x07) == 2;
      dos(r);
      if (opening_for_update && r.carry) {
        b_found_none.raise();
        b_go.wait();
      }
    });
    sign_up();
  });
  b_found_none.wait();
  EXPECT_EQ(finish(node("ANN", [&] { sign_up(); })), 0);
  b_go.raise();
  EXPECT_EQ(finish(b), 0);
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") ==
              game_test::new_player_record("ANN", 1, "01/05/91") +
                  game_test::new_player_record("BORIS", 2, "01/05/91"));
}

class BulletinNodesTest : public MultiNodeTest {
 protected:
  void SetUp() override {
    s.dir.write("KRVAUSER.FIL",
                player_record("ANN", 1, "12/31/90") + player_record("BORIS", 2, "12/31/90"));
    s.dir.write("index.hs", "");
  }
  static std::string entry(const char* points, const char* name) {
    return std::string(points) + std::string(27, ' ') + name + "\r\n\r";
  }
};

TEST_F(BulletinNodesTest, UncoordinatedTestsLoseAnEntry) {
  node_sync.locking = false;
  race([&] { finish_test(1, 3000); }, "ANN", [&] { finish_test(2, 6000); }, "BORIS");
  EXPECT_EQ(s.dir.read("index.hs"), entry("003000", "ANN"));
}

TEST_F(BulletinNodesTest, LockedTestsKeepBothEntries) {
  race([&] { finish_test(1, 3000); }, "ANN", [&] { finish_test(2, 6000); }, "BORIS");
  // B read the index after A had written it, and wrote its own entry back with ANN's.
  EXPECT_EQ(s.dir.read("index.hs"), std::string("006000") + std::string(27, ' ') + "BORIS\r\n\r" +
                                        "003000" + std::string(27, ' ') + "ANN\r\n");
  const std::string records = s.dir.read("KRVAUSER.FIL");
  EXPECT_EQ(records.substr(40, 4), "3000");
  EXPECT_EQ(records.substr(81 + 40, 4), "6000");
}

// A node that dies in the middle of its update leaves whole files and no lock behind.
TEST_F(BulletinNodesTest, NodeKilledInsideItsUpdateLeavesWholeFilesAndTheLockFree) {
  s.dir.write("index.hs", entry("001000", "CARLA").substr(0, 40) + "\r\n");
  const std::string before = s.dir.read("index.hs");
  Signal inside;
  node_sync.inside = [&] {
    inside.raise();
    pause();
  };
  const pid_t a = node("ANN", [&] { finish_test(1, 3000); });
  inside.wait();
  EXPECT_EQ(s.dir.read("index.hs"), before);
  kill(a, SIGKILL);
  finish(a);
  node_sync.inside = nullptr;
  EXPECT_EQ(s.dir.read("index.hs"), before);
  EXPECT_FALSE(s.dir.exists("KORVA.HS"));

  node_sync.lock_busy = [] { ADD_FAILURE() << "the killed node's lock is still held"; };
  EXPECT_EQ(finish(node("BORIS", [&] { finish_test(2, 6000); })), 0);
  EXPECT_EQ(s.dir.read("index.hs"), entry("006000", "BORIS") + before);
  EXPECT_TRUE(s.dir.exists("KORVA.HS"));
}

}  // namespace
