// The league of boards over real FTN mail: a hub and three member boards, each with its own
// binkd (Debian's) on 127.0.0.1, outbound, inbounds and session passwords. Callers play
// real games on each board's door; korvaq league run, binkd polls, korvaq league hub, and
// every board lists the same league top ten, the true one of all the games. Then bad files
// (forged, replayed, through the non-secure inbound, truncated), each delivered by binkd:
// refused, logged, and the league table as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "game/game_fixture.h"
#include "league/game_file.h"
#include "league/league_config.h"
#include "league/league_table.h"
#include "support/child_door.h"
#include "support/korvaq.h"
#include "support/league_boards.h"
#include "support/scenario.h"
#include "support/temp_dir.h"
#include "sysop/door_text.h"
#include "sysop/scores.h"

namespace fs = std::filesystem;

namespace {

using game_test::player_record;
using test::file_text;
using test::LeagueNode;
using test::lines_of;

constexpr const char* BINKD = "/usr/sbin/binkd";

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return -1;
  }
  close(s);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

pid_t start(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    // A binkd never outlives the test, even one that crashed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child; its exit status, -1 when it had to be killed after `timeout_ms`.
int finish(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A binkd configuration for `self`, whose links are `(node, password, host or "-")`.
void write_config(const LeagueNode& self, int port,
                  const std::vector<std::tuple<std::string, std::string, std::string>>& links) {
  std::ofstream c(self.root + "/binkd.conf");
  c << "domain fidonet " << self.outbound() << " 2\n"
    << "address " << self.address << "@fidonet\n"
    << "sysname \"" << self.name << "\"\nsysop \"Test Sysop\"\nlocation \"Test\"\n"
    << "nodeinfo TCP,BINKP\n"
    << "inbound " << self.inbound() << "\ninbound-nonsecure " << self.insecure() << "\n"
    << "pid-file " << self.root << "/binkd.pid\nlog " << self.root << "/binkd.log\n"
    << "loglevel 4\ntimeout 20s\nconnect-timeout 10s\n";
  if (port > 0) c << "iport " << port << "\nbindaddr 127.0.0.1\n";
  for (const auto& [node, password, host] : links)
    c << "node " << node << "@fidonet " << host << " " << password << "\n";
}

class LeagueOverBinkd : public ::testing::Test {
 protected:
  LeagueOverBinkd() : league(dir.path(), 3) {
    port = free_port();
    std::vector<std::tuple<std::string, std::string, std::string>> members;
    for (const LeagueNode& b : league.boards) {
      const std::string password = "pw-" + b.name;
      members.emplace_back(b.address, password, "-");
      write_config(b, 0, {{league.hub.address, password, "127.0.0.1:" + std::to_string(port)}});
    }
    write_config(league.hub, port, members);
    // A system the hub has no password for: its sessions are not secure.
    stranger = {"stranger", "2:5020/999", dir.path() + "/stranger"};
    for (const std::string& d : {stranger.outbound(), stranger.inbound(), stranger.insecure()})
      fs::create_directories(d);
    write_config(stranger, 0, {{league.hub.address, "-", "127.0.0.1:" + std::to_string(port)}});
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BINKD)) << "binkd is not installed (scripts/ensure-packages.sh test)";
    ASSERT_GT(port, 0);
    hub_binkd =
        start({BINKD, "-s", "-q", league.hub.root + "/binkd.conf"}, league.hub.root + "/binkd.out");
    for (int i = 0; i < 500 && !listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(listening(port)) << file_text(league.hub.root + "/binkd.out");
  }
  ~LeagueOverBinkd() override {
    if (hub_binkd > 0) {
      kill(hub_binkd, SIGTERM);
      if (finish(hub_binkd, 5000) < 0) kill(hub_binkd, SIGKILL);
    }
  }
  // One session of `node` with the hub: what it had for the hub goes, what the hub held
  // for it comes.
  void poll(const LeagueNode& node) {
    const pid_t p = start({BINKD, "-p", "-q", "-P", league.hub.address, node.root + "/binkd.conf"},
                          node.root + "/binkd.out");
    ASSERT_EQ(finish(p, 30000), 0) << file_text(node.root + "/binkd.log");
  }
  void korvaq_ok(const std::string& args, int status = 0) {
    std::string out;
    EXPECT_EQ(test::korvaq(args, &out), status) << args << "\n" << out;
  }
  // A caller signs up on the board's door and plays a test, right at the first `right`
  // questions and wrong after that: a real game, saved as the door saves it.
  void play(const LeagueNode& board, const std::string& name, int right) {
    const std::string node = board.dir() + "/node1";
    fs::create_directories(node);
    std::ofstream(node + "/DOOR.SYS") << test::remote_door_sys(name);
    test::ChildDoor door(board.dir(), {"node1/DOOR.SYS", "--line=stdio", "--sysop=none"});
    ASSERT_TRUE(door.to_the_menu()) << door.output();
    ASSERT_TRUE(door.to_the_first_guess());
    for (int guesses = 0; guesses < 40; ++guesses) {
      // The question on the screen now: the one whose text came last.
      size_t at = 0;
      std::string answer = "WRONG";
      for (const auto& [q, a] : questions)
        if (const size_t p = door.output().rfind(q); p != std::string::npos && p >= at) {
          at = p;
          if (right > 0) answer = a;
        }
      if (answer != "WRONG") --right;
      const size_t before = door.output().size();
      door.send(answer + "\r");
      while (!door.expect("Enter your guess", 200))
        if (door.output().find("update the High Score Bulletin", before) != std::string::npos) {
          ASSERT_TRUE(door.quit_after_the_test());
          EXPECT_EQ(door.wait(), 0);
          return;
        }
    }
    FAIL() << "the test did not end";
  }
  // The top ten of every tested player on every board, ranked as the league ranks them.
  std::vector<std::string> true_top_ten() {
    std::vector<league::TableEntry> all;
    for (size_t i = 0; i < league.boards.size(); ++i)
      for (const auto& r : sysop::read_records(file_text(league.boards[i].dir() + "/KRVAUSER.FIL")))
        if (r.sound() && r.record.tested())
          all.push_back({r.record.points, *league::parse_address(league.boards[i].address),
                         "Board " + std::to_string(i + 1), sysop::cp437_to_utf8(r.record.name)});
    league::rank(all, 10);
    const auto text = league::standings_text("Test League", 1, all);
    std::vector<std::string> out;
    for (size_t at = 0, n = 0; at < text.size(); ++n) {
      const size_t lf = text.find('\n', at);
      if (n >= 4) out.push_back(text.substr(at, lf - at) + "\r");
      at = lf + 1;
    }
    return out;
  }
  static std::vector<std::string> listed(const LeagueNode& b) {
    const auto l = lines_of(b.dir() + "/LEAGUE.HS");
    return l.size() > 4 ? std::vector<std::string>(l.begin() + 4, l.end()) : l;
  }
  // Every member sends, the hub takes and answers, every member takes the table.
  void league_round() {
    for (const LeagueNode& b : league.boards) {
      korvaq_ok("league run --dir=" + b.dir());
      poll(b);
    }
    korvaq_ok("league hub --dir=" + league.hub.dir());
    for (const LeagueNode& b : league.boards) {
      poll(b);
      korvaq_ok("league receive --dir=" + b.dir());
    }
  }
  // Lists `file` in `node`'s flow file to the hub, as an attachment binkd deletes once sent.
  void attach(const LeagueNode& node, const std::string& name, const std::string& bytes) {
    const std::string path = node.root + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    std::ofstream(node.outbound() + "/139c0064.flo", std::ios::app) << "^" << path << "\n";
  }

  test::TempDir dir;
  test::LeagueBoards league;
  LeagueNode stranger;
  int port = -1;
  pid_t hub_binkd = -1;
  // The sample questions and their answers.
  std::vector<std::pair<std::string, std::string>> questions = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& l : lines_of(KORVA_SOURCE_DIR "/bbs/KORVA.DAT")) {
      const std::string line = l.substr(0, l.find('\r'));
      if (line.size() < 51) continue;
      std::string q = line.substr(0, 50), a = line.substr(50);
      q.erase(q.find_last_not_of(' ') + 1);
      a.erase(a.find_last_not_of(' ') + 1);
      out.emplace_back(q, a);
    }
    return out;
  }();
};

TEST_F(LeagueOverBinkd, EveryBoardListsTheTrueTopTenAndBadFilesChangeNothing) {
  // Players from earlier days on every board, then real games today.
  for (size_t i = 0; i < league.boards.size(); ++i) {
    std::string records;
    for (int p = 0; p < 5; ++p)
      records += player_record("CADET " + std::to_string(i + 1) + "-" + std::to_string(p), p + 1,
                               "12/01/26", std::to_string(1000 + 1500 * p + 300 * int(i)), 4);
    std::ofstream(league.boards[i].dir() + "/KRVAUSER.FIL", std::ios::binary) << records;
  }
  play(league.boards[0], "ALICE ACE", 4);
  play(league.boards[1], "BRUNO BOLD", 2);
  play(league.boards[2], "CARLA CALM", 3);
  play(league.boards[2], "DARIO DIM", 0);

  league_round();
  const std::vector<std::string> truth = true_top_ten();
  ASSERT_EQ(truth.size(), 10u);
  for (const LeagueNode& b : league.boards) EXPECT_EQ(listed(b), truth) << b.name;
  // Today's callers of each board rank among the earlier players of all three.
  for (const char* name : {"ALICE ACE", "BRUNO BOLD", "CARLA CALM"})
    EXPECT_NE(file_text(league.boards[1].dir() + "/LEAGUE.HS").find(name), std::string::npos);
  // binkd sent every attachment and deleted it, flow files and all.
  for (const LeagueNode& b : league.boards) EXPECT_TRUE(fs::is_empty(b.dir() + "/league-out"));

  // The bad files, each delivered by binkd.
  const std::string accepted = file_text(league.hub.dir() + "/league/2.5020.1.0.kls");
  std::string reason;
  const auto f = league::split_signed(accepted, reason);
  ASSERT_TRUE(f) << reason;
  league::Standings forged = *league::read_standings(f->body, reason);
  forged.players = {{999999, "MALLORY"}};
  forged.sequence += 10;
  league::PublicKey pk;
  league::SecretKey other;
  league::make_key_pair(pk, other);
  attach(league.boards[0], "korva-forged.kls", league::write_standings(forged, other));
  // Signed by board 1 itself, but older than what the hub took last from it.
  league::Standings older = *league::read_standings(f->body, reason);
  --older.sequence;
  std::string error;
  const auto board_dir = league::Dir::open(league.boards[0].dir(), error);
  ASSERT_TRUE(board_dir) << error;
  const auto board_key = league::read_key(*board_dir, error);
  ASSERT_TRUE(board_key) << error;
  attach(league.boards[1], "korva-replay.kls", league::write_standings(older, *board_key));
  // The very file taken last, delivered again: no refusal, only removed.
  attach(league.boards[0], "korva-again.kls", accepted);
  attach(league.boards[2], "korva-truncated.kls", accepted.substr(0, accepted.size() * 2 / 3));
  attach(stranger, "korva-insecure.kls", accepted);
  for (const LeagueNode& b : league.boards) poll(b);
  poll(stranger);
  ASSERT_TRUE(fs::exists(league.hub.insecure() + "/korva-insecure.kls"));
  korvaq_ok("league hub --dir=" + league.hub.dir(), 2);
  const std::string log = file_text(league.hub.dir() + "/KORVA.LOG");
  const std::pair<const char*, const char*> refusals[] = {
      {"korva-forged.kls", "does not match the key of 2:5020/1"},
      {"korva-replay.kls", "a replay"},
      {"korva-truncated.kls", "truncated"},
      {"korva-insecure.kls", "non-secure inbound"}};
  for (const auto& [name, why] : refusals) {
    EXPECT_TRUE(fs::exists(league.hub.bad() + "/" + name)) << name;
    bool said = false;
    for (const std::string& l : lines_of(league.hub.dir() + "/KORVA.LOG"))
      said |= l.find(std::string("refused ")) != std::string::npos &&
              l.find(name) != std::string::npos && l.find(why) != std::string::npos;
    EXPECT_TRUE(said) << name << " (" << why << ")\n" << log;
  }
  EXPECT_FALSE(fs::exists(league.hub.bad() + "/korva-again.kls"));
  EXPECT_NE(log.find("already taken: " + league.hub.inbound() + "/korva-again.kls"),
            std::string::npos)
      << log;
  EXPECT_EQ(file_text(league.hub.dir() + "/league/2.5020.1.0.kls"), accepted);
  for (const LeagueNode& b : league.boards) {
    poll(b);
    korvaq_ok("league receive --dir=" + b.dir());
    EXPECT_EQ(listed(b), truth) << b.name;
  }
}

}  // namespace
