// The league's hub and a member at a league's scale: the hub's run (korvaq league hub) over
// 100 members' standings of 410 players each, and a member's run taking the table
// (korvaq league receive), each the built korvaq as cron runs it: wall time and peak memory
// (ru_maxrss of the process). Also the size of one member's standings and of the table.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "figure.h"
#include "league/game_file.h"
#include "league/league.h"
#include "league/league_config.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

constexpr int MEMBERS = 100;

struct Run {
  double seconds = 0, peak_mib = 0;
  int status = -1;
};

// korvaq with `args`, output to /dev/null: its wall time and peak memory.
Run korvaq(const std::vector<std::string>& args) {
  const std::string door = KORVA_BINARY;
  const std::string binary = door.substr(0, door.rfind('/') + 1) + "korvaq";
  std::fflush(stdout);
  const double start = bench::now_s();
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    std::vector<char*> argv{const_cast<char*>("korvaq")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = bench::now_s() - start;
  r.peak_mib = double(ru.ru_maxrss) / 1024;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string name_of(std::mt19937& rng, int i) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string n;
  for (int k = 0; k < 7; ++k) n += letters[rng() % 26];
  return n + " " + std::to_string(1000 + i);  // 12 characters
}

}  // namespace

int main() {
  const fs::path root =
      fs::temp_directory_path() / ("korva-bench-league-" + std::to_string(getpid()));
  fs::create_directories(root);
  const auto folders = [&](const std::string& who) {
    league::Mailer m{(root / who / "outbound").string(), 2, (root / who / "inbound").string(),
                     (root / who / "insecure").string()};
    for (const std::string& d : {m.outbound, m.inbound, m.insecure_inbound})
      fs::create_directories(d);
    return m;
  };

  // The hub and its members, each with a key of its own.
  league::HubSettings hub;
  hub.league = "Bench League";
  hub.address = *league::parse_address("2:5020/10000");
  hub.mailer = folders("hub");
  const std::string hub_dir = (root / "hub" / "dir").string();
  if (league::init_hub(hub_dir, hub).status != 0) return 1;
  std::mt19937 rng(22);
  size_t standings_bytes = 0;
  for (int m = 1; m <= MEMBERS; ++m) {
    league::PublicKey pk;
    league::SecretKey sk;
    league::make_key_pair(pk, sk);
    hub.members.push_back({*league::parse_address("2:5020/" + std::to_string(m)), pk});
    league::Standings s;
    s.league = hub.league;
    s.season = 1;
    s.from = hub.members.back().address;
    s.to = hub.address;
    s.board = "Bench Board " + std::to_string(m);
    s.sequence = 1;
    s.time = league::utc_now();
    for (int p = 0; p < 410; ++p) s.players.push_back({long(rng() % 200000), name_of(rng, p)});
    const std::string bytes = league::write_standings(s, sk);
    standings_bytes = bytes.size();
    std::ofstream(fs::path(hub.mailer.inbound) / ("korva-" + s.from.file_key() + "-s1-n1.kls"),
                  std::ios::binary)
        << bytes;
  }
  { std::ofstream(fs::path(hub_dir) / league::HUB_FILE) << league::hub_text(hub); }

  const Run merged = korvaq({"league", "hub", "--dir=" + hub_dir});
  std::printf(
      "hub: %d members' standings of 410 players (%zu bytes each) taken and merged, "
      "the table held for each: %.1f ms, peak %.1f MiB, exit %d\n",
      MEMBERS, standings_bytes, merged.seconds * 1000, merged.peak_mib, merged.status);

  // Member 1 takes the table the hub holds for it.
  const std::string member_dir = (root / "board" / "door").string();
  fs::create_directories(member_dir);
  std::ofstream(fs::path(member_dir) / "KORVA.CFG") << "\n";
  league::MemberSettings ms;
  ms.league = hub.league;
  ms.address = hub.members[0].address;
  ms.board = "Bench Board 1";
  ms.hub = hub.address;
  std::string error;
  const auto hub_files = league::Dir::open(hub_dir, error);
  ms.hub_key = league::public_of(*league::read_key(*hub_files, error));
  ms.mailer = folders("board");
  if (league::init_member(member_dir, ms).status != 0) return 1;
  size_t table_bytes = 0;
  for (const auto& e :
       fs::directory_iterator(fs::path(hub_dir) / "league-out" / ms.address.file_key())) {
    table_bytes = fs::file_size(e.path());
    fs::copy_file(e.path(), fs::path(ms.mailer.inbound) / e.path().filename());
  }
  const Run received = korvaq({"league", "receive", "--dir=" + member_dir});
  std::printf(
      "member: the table (%zu bytes) checked and taken, LEAGUE.HS written: %.1f ms, "
      "peak %.1f MiB, exit %d\n",
      table_bytes, received.seconds * 1000, received.peak_mib, received.status);
  if (!std::getenv("KEEP")) fs::remove_all(root);

  bench::figure("league hub: 100 members x 410 players merged", merged.seconds * 1000, "ms",
                bench::Goal::AtMost, 1000);
  bench::figure("league hub: peak memory", merged.peak_mib, "MiB", bench::Goal::AtMost, 16);
  bench::figure("league member: the table taken", received.seconds * 1000, "ms",
                bench::Goal::AtMost, 1000);
  bench::figure("league member: peak memory", received.peak_mib, "MiB", bench::Goal::AtMost, 16);
  bench::figure("league: one member's standings of 410 players", double(standings_bytes) / 1024,
                "KiB", bench::Goal::AtMost, 64);
  bench::figure("league: the table of the top 100", double(table_bytes) / 1024, "KiB",
                bench::Goal::AtMost, 64);
  return merged.status == 0 && received.status == 0 ? 0 : 1;
}
