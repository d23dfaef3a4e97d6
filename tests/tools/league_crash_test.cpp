// kill -9 of a league command at any moment leaves every league file old or new: each one
// still reads as a whole signed file (or is not there yet), and the next run finishes the
// work. The built korvaq, killed after a random delay within its run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "game/game_fixture.h"
#include "league/game_file.h"
#include "support/league_boards.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using test::file_text;
using test::LeagueBoards;

// Starts korvaq with `args` and kills it after `delay_us` (if it is still running).
void killed_after(const std::vector<std::string>& args, int delay_us) {
  const std::string door = KORVA_BINARY;
  const std::string binary = door.substr(0, door.rfind('/') + 1) + "korvaq";
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv{const_cast<char*>("korvaq")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// A whole, signed game file of its kind, or none at all.
void whole_or_absent(const std::string& path, const league::PublicKey& key, int round) {
  if (!fs::exists(path)) return;
  const std::string bytes = file_text(path);
  std::string reason;
  const auto f = league::split_signed(bytes, reason);
  ASSERT_TRUE(f) << path << " after kill " << round << ": " << reason;
  EXPECT_TRUE(league::signature_holds(*f, key)) << path << " after kill " << round;
}

league::PublicKey key_of(const std::string& hex) {
  league::PublicKey k{};
  EXPECT_TRUE(league::from_hex(hex, k));
  return k;
}

TEST(LeagueCrash, KilledRunsLeaveEveryLeagueFileOldOrNew) {
  test::TempDir dir;
  LeagueBoards league(dir.path(), 2);
  const auto& board = league.boards[0];
  std::ofstream(board.dir() + "/KRVAUSER.FIL", std::ios::binary)
      << game_test::player_record("ALICE", 1, "12/01/26", "5000", 3);
  std::mt19937 rng(19);
  const auto hub_key = key_of(league.hub_key);
  for (int round = 0; round < 24; ++round) {
    const int delay = int(rng() % 40000);
    // The board's send, killed; then one that runs to its end.
    killed_after({"league", "send", "--dir=" + board.dir()}, delay);
    ASSERT_EQ(league::send(board.dir(), 1000).status, 0) << round;
    const std::string seq = file_text(board.dir() + "/LEAGUE.SEQ");
    EXPECT_EQ(seq.rfind("sequence ", 0), 0u) << round << ": " << seq;
    for (const auto& e : fs::directory_iterator(board.dir() + "/league-out"))
      if (e.path().extension() == ".kls")
        whole_or_absent(e.path().string(), key_of(league.board_keys[0]), round);
    LeagueBoards::carry(board, league.hub);

    killed_after({"league", "hub", "--dir=" + league.hub.dir()}, delay);
    whole_or_absent(league.hub.dir() + "/league/TABLE.klt", hub_key, round);
    whole_or_absent(league.hub.dir() + "/league/2.5020.1.0.kls", key_of(league.board_keys[0]),
                    round);
    EXPECT_NE(file_text(league.hub.dir() + "/LEAGUE.HUB").find("member 2:5020/2 "),
              std::string::npos);
    const auto o = league::hub(league.hub.dir(), 1000);
    ASSERT_LE(o.status, 2) << o.err;  // a file the killed run had taken is refused as a replay
    LeagueBoards::carry(league.hub, board);

    killed_after({"league", "receive", "--dir=" + board.dir()}, delay);
    whole_or_absent(board.dir() + "/LEAGUE.TBL", hub_key, round);
    ASSERT_LE(league::receive(board.dir(), 1000).status, 2);
    // After a run to the end, the board lists what its table holds.
    EXPECT_NE(file_text(board.dir() + "/LEAGUE.HS").find("ALICE"), std::string::npos) << round;
  }
}

}  // namespace
