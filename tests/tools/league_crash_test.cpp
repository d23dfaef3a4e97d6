// kill -9 of a league command at any moment leaves every league file old or new: each one
// still reads as a whole signed file (or is not there yet), and the next run finishes the
// work. The built korvaq, killed after a random delay within its run; and each command
// stopped before every one of its changes to the disk in turn, the files then agreeing with
// each other once the next league command has finished what it left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "game/game_fixture.h"
#include "league/game_file.h"
#include "league/league_mail.h"
#include "support/league_boards.h"
#include "support/temp_dir.h"
#include "sysop/change_points.h"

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
    ASSERT_LE(o.status, 2) << o.err;
    LeagueBoards::carry(league.hub, board);

    killed_after({"league", "receive", "--dir=" + board.dir()}, delay);
    whole_or_absent(board.dir() + "/LEAGUE.TBL", hub_key, round);
    ASSERT_LE(league::receive(board.dir(), 1000).status, 2);
    // After a run to the end, the board lists what its table holds.
    EXPECT_NE(file_text(board.dir() + "/LEAGUE.HS").find("ALICE"), std::string::npos) << round;
  }
}

// Runs `command` in a child that stops dead just before its `step`th change to the disk, as
// kill -9 would; false when the command ran to its end first.
bool stopped_at(int step, const std::function<int()>& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    int changes = 0;
    sysop::change_points.before_change = [&] {
      if (++changes == step) _exit(99);
    };
    _exit(command());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WEXITSTATUS(status) == 99;
}

// What the next league command does first: the change a stopped one left is finished.
template <typename Settings, std::optional<Settings> (*read)(const league::Dir&, std::string&)>
void finish(const std::string& dir) {
  league::Opened<Settings, read> opened;
  sysop::Outcome failed;
  ASSERT_TRUE(opened.open(dir, 1000, failed)) << failed.err;
  EXPECT_FALSE(fs::exists(dir + "/LEAGUE.JNL"));
}

template <typename T, std::optional<T> (*read)(std::string_view, std::string&)>
std::optional<T> body_of(const std::string& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::string reason;
  const std::string bytes = file_text(path);
  const auto f = league::split_signed(bytes, reason);
  EXPECT_TRUE(f) << path << ": " << reason;
  return f ? read(f->body, reason) : std::nullopt;
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> out;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) out.push_back(e.path().string());
  return out;
}

// The board's send: the number spent, the file spooled and its flow line, all or none.
void send_agrees(const test::LeagueNode& board, const test::LeagueNode& hub,
                 const std::string& sequence_before, const std::string& at) {
  const std::string sequence = file_text(board.dir() + "/LEAGUE.SEQ");
  const auto spooled = files_in(board.dir() + "/league-out");
  const auto address = league::parse_address(hub.address);
  const std::string flow =
      file_text(fs::path(board.root) / league::flow_name("outbound", 2, *address, 'f'));
  if (sequence == sequence_before) {
    EXPECT_TRUE(spooled.empty()) << at;
    EXPECT_EQ(flow, "") << at;
    return;
  }
  ASSERT_EQ(spooled.size(), 1u) << at;
  const auto st = body_of<league::Standings, league::read_standings>(spooled[0]);
  ASSERT_TRUE(st) << at;
  EXPECT_EQ("sequence " + std::to_string(st->sequence) + "\n", sequence) << at;
  EXPECT_EQ(flow, "^" + spooled[0] + "\n") << at;
}

// The hub's run: a member's file taken into its state, the table built from the state, and
// each member's copy of that table with its flow line, all or none.
void hub_agrees(const test::LeagueNode& hub, const test::LeagueNode& board,
                const std::vector<std::string>& arrived, const std::string& at) {
  const std::string state = hub.dir() + "/league/2.5020.1.0.kls";
  const auto member = body_of<league::Standings, league::read_standings>(state);
  const auto table = body_of<league::Table, league::read_table>(hub.dir() + "/league/TABLE.klt");
  for (const std::string& name : arrived) {
    // Gone from the inbound exactly when it is the member's state.
    const bool waiting = fs::exists(hub.inbound() + "/" + name);
    EXPECT_NE(waiting, file_text(state) == file_text(hub.dir() + "/league/" + name + ".sent"))
        << at << " " << name;
  }
  if (member && table) {
    ASSERT_FALSE(member->players.empty()) << at;
    ASSERT_FALSE(table->entries.empty()) << at;
    EXPECT_EQ(table->entries[0].points, member->players[0].points) << at;
  }
  const auto boxed =
      files_in(hub.dir() + "/league-out/" + league::parse_address(board.address)->file_key());
  const std::string flow =
      file_text(fs::path(hub.root) /
                league::flow_name("outbound", 2, *league::parse_address(board.address), 'h'));
  for (const std::string& copy : boxed) {
    EXPECT_EQ(file_text(copy), file_text(hub.dir() + "/league/TABLE.klt")) << at;
    EXPECT_NE(flow.find("^" + copy + "\n"), std::string::npos) << at;
  }
  EXPECT_EQ(boxed.empty(), flow.empty()) << at;
}

// The board's receive: the table taken, the standings written from it and the file gone
// from the inbound, all or none.
void receive_agrees(const test::LeagueNode& board, const std::vector<std::string>& arrived,
                    const std::string& copy, const std::string& at) {
  const auto table = body_of<league::Table, league::read_table>(board.dir() + "/LEAGUE.TBL");
  ASSERT_TRUE(table) << at;
  ASSERT_FALSE(table->entries.empty()) << at;
  char points[16];
  std::snprintf(points, sizeof points, "%06ld", long(table->entries[0].points));
  EXPECT_NE(file_text(board.dir() + "/LEAGUE.HS").find(points), std::string::npos)
      << at << "\n"
      << file_text(board.dir() + "/LEAGUE.HS");
  for (const std::string& name : arrived)
    EXPECT_NE(fs::exists(board.inbound() + "/" + name),
              file_text(board.dir() + "/LEAGUE.TBL") == copy)
        << at << " " << name;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& path : files_in(folder)) out.push_back(fs::path(path).filename());
  return out;
}

TEST(LeagueCrash, AStopBeforeAnyChangeLeavesTheLeagueFilesAgreeing) {
  test::TempDir dir;
  LeagueBoards league(dir.path(), 1);
  const auto& board = league.boards[0];
  const auto& hub = league.hub;
  int points = 5000;
  const auto round = [&](const std::string& at) {
    std::ofstream(board.dir() + "/KRVAUSER.FIL", std::ios::binary)
        << game_test::player_record("ALICE", 1, "12/01/26", std::to_string(++points), 3);
    ASSERT_EQ(league::send(board.dir(), 1000).status, 0) << at;
    LeagueBoards::carry(board, hub);
    ASSERT_EQ(league::hub(hub.dir(), 1000).status, 0) << at;
    LeagueBoards::carry(hub, board);
    ASSERT_EQ(league::receive(board.dir(), 1000).status, 0) << at;
    EXPECT_NE(file_text(board.dir() + "/LEAGUE.HS").find(std::to_string(points)), std::string::npos)
        << at;
  };
  round("the first round");
  enum Stopped { send, run_hub, receive };
  for (Stopped which : {send, run_hub, receive}) {
    bool ran_out = false;
    int step = 1;
    for (; !ran_out; ++step) {
      ASSERT_LT(step, 100);
      const std::string at =
          "command " + std::to_string(which) + " stopped at change " + std::to_string(step);
      std::ofstream(board.dir() + "/KRVAUSER.FIL", std::ios::binary)
          << game_test::player_record("ALICE", 1, "12/01/26", std::to_string(++points), 3);

      const std::string sequence = file_text(board.dir() + "/LEAGUE.SEQ");
      if (which == send) {
        ran_out = !stopped_at(step, [&] { return league::send(board.dir(), 1000).status; });
        finish<league::MemberSettings, league::read_member>(board.dir());
        send_agrees(board, hub, sequence, at);
      } else {
        ASSERT_EQ(league::send(board.dir(), 1000).status, 0) << at;
      }
      LeagueBoards::carry(board, hub);

      // What arrived, kept aside to tell the hub's state from it.
      const auto arrived = names_in(hub.inbound());
      for (const std::string& name : arrived)
        fs::copy_file(hub.inbound() + "/" + name, hub.dir() + "/league/" + name + ".sent",
                      fs::copy_options::overwrite_existing);
      if (which == run_hub) {
        ran_out = !stopped_at(step, [&] { return league::hub(hub.dir(), 1000).status; });
        finish<league::HubSettings, league::read_hub>(hub.dir());
        hub_agrees(hub, board, arrived, at);
      }
      ASSERT_LE(league::hub(hub.dir(), 1000).status, 0) << at;
      for (const std::string& name : arrived) fs::remove(hub.dir() + "/league/" + name + ".sent");
      LeagueBoards::carry(hub, board);

      const auto tables = names_in(board.inbound());
      ASSERT_EQ(tables.size(), 1u) << at;
      const std::string copy = file_text(board.inbound() + "/" + tables[0]);
      if (which == receive) {
        ran_out = !stopped_at(step, [&] { return league::receive(board.dir(), 1000).status; });
        finish<league::MemberSettings, league::read_member>(board.dir());
        receive_agrees(board, tables, copy, at);
      }
      ASSERT_EQ(league::receive(board.dir(), 1000).status, 0) << at;
      receive_agrees(board, tables, copy, at + ", then run again");
    }
    // Each was stopped at every change it makes: the intent file, each file it writes or
    // removes (the hub's: the inbound's file, its member's state, the table, the member's
    // copy and its flow line), the intent file's removal.
    EXPECT_EQ(step - 2, which == run_hub ? 7 : 5) << which;
    // And what was stopped is all made by the next full round.
    round("after the stops of command " + std::to_string(which));
  }
}

}  // namespace

namespace {

// A join stopped before any of its changes leaves the board in the league with its key and
// its empty standings, or not in it at all: never a key without its settings.
TEST(LeagueCrash, AStoppedJoinIsWholeOrNotBegun) {
  test::TempDir dir;
  LeagueBoards league(dir.path(), 1);
  std::string error;
  const auto member = league::Dir::open(league.boards[0].dir(), error);
  ASSERT_TRUE(member) << error;
  const auto settings = league::read_member(*member, error);
  ASSERT_TRUE(settings) << error;
  bool ran_out = false;
  int step = 1;
  for (; !ran_out; ++step) {
    ASSERT_LT(step, 20);
    const std::string board = dir.path() + "/join" + std::to_string(step);
    fs::create_directory(board);
    fs::copy_file(league.boards[0].dir() + "/KORVA.CFG", board + "/KORVA.CFG");
    ran_out = !stopped_at(step, [&] { return league::init_member(board, *settings).status; });
    // What the next league command on the board does first.
    if (fs::exists(board + "/LEAGUE.JNL"))
      finish<league::MemberSettings, league::read_member>(board);
    const bool joined = fs::exists(board + "/LEAGUE.CFG");
    EXPECT_EQ(fs::exists(board + "/LEAGUE.KEY"), joined) << step;
    EXPECT_EQ(fs::exists(board + "/LEAGUE.HS"), joined) << step;
    if (joined) {
      const auto b = league::Dir::open(board, error);
      EXPECT_TRUE(league::read_key(*b, error)) << step << ": " << error;
      EXPECT_EQ(fs::status(board + "/LEAGUE.KEY").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << step;
    } else {
      // Not begun: a new join goes through.
      EXPECT_EQ(league::init_member(board, *settings).status, 0) << step;
    }
  }
  // Stopped at each: the intent file, the key, the settings, the standings, its removal.
  EXPECT_EQ(step - 2, 5);
}

}  // namespace
