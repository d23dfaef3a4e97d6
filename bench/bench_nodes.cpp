// A thousand nodes on one door directory: every door a process on --line=stdio with a
// caller on a socket. Ten leaders sign in first (the records file holds 410 players, so
// later callers past it play as guests); then all the others are started at once. They
// sit at the menu prompt while their CPU, memory and host wake-ups are read from /proc;
// then every caller plays a short Testing room game, coming to it within a few seconds of
// the others and typing as a person does, and every key's echo is timed. At the end every
// player with a record must have the points of the game in it, the leaders must make up
// the bulletin's index and the bulletin, and every door must have ended with code 0.
// Usage: bench_nodes [NODES] [IDLE_SECONDS]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "figure.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

using bench::now_s;
using bench::process_cpu_s;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A field of /proc/PID/status ("VmRSS", "voluntary_ctxt_switches"), as a number.
long status_field(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
      return std::atol(line.c_str() + n + 1);
  return 0;
}

std::string node_door_sys(const std::string& sample, const std::string& name, int node) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(sample);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  lines.resize(std::max<size_t>(lines.size(), 52));
  lines[0] = "COM1:";  // a remote call
  lines[3] = std::to_string(node % 100);
  lines[9] = name;
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

const char* const PRESS_ENTER = "Press (Enter) to continue: ";
const char* const MENU = "Your Choice ?? >>  ";
const char* const GUESS = "Enter your guess";

// One caller: a script of (prompt to wait for, keys to type) steps.
struct Caller {
  pid_t pid = -1;
  int fd = -1;
  std::string name;
  int points = 0;    // what the script earns
  std::string seen;  // received since the last step matched
  struct Step {
    std::string expect;
    std::string keys;
  };
  std::vector<Step> steps;
  size_t step = 0;
  std::string typing;  // keys of the current step still to type
  double next_key_at = 0;
  double key_sent_at = 0;  // waiting for the echo of a key sent then
  char key_sent = 0;
  bool at_menu = false, done = false, eof = false;
  int exit_code = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int nodes = argc > 1 ? std::atoi(argv[1]) : 1000;
  double idle_seconds = argc > 2 ? std::atof(argv[2]) : 10;
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // Two descriptors a node here, a few in each door: the limits this run needs, for this
  // process and its children only.
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  rlim_t want = rlim_t(nodes) * 2 + 256;
  if (nofile.rlim_cur < want) {
    nofile.rlim_cur = std::min(want, nofile.rlim_max);
    setrlimit(RLIMIT_NOFILE, &nofile);
  }
  rlimit nproc{};
  getrlimit(RLIMIT_NPROC, &nproc);
  if (nproc.rlim_cur != RLIM_INFINITY && nproc.rlim_cur < rlim_t(nodes) * 2 + 64) {
    nproc.rlim_cur = std::min<rlim_t>(rlim_t(nodes) * 2 + 64, nproc.rlim_max);
    setrlimit(RLIMIT_NPROC, &nproc);
  }

  fs::path dir = fs::temp_directory_path() / ("korva_nodes_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy(fs::path(KORVA_SOURCE_DIR) / "bbs", dir, fs::copy_options::recursive);
  // The doors' watch sockets stay in the benchmark's directory, off the sysop's listing.
  fs::create_directories(dir / "watch");
  setenv("KORVA_ATTACH_DIR", (dir / "watch").c_str(), 1);
  std::string sample = read_file(fs::path(KORVA_SOURCE_DIR) / "bbs" / "DOOR.SYS");
  // The first three answers of the sample question file.
  const char* const answers[3] = {"COMMANDANT", "KORVANE", "ALDRIC"};
  constexpr int LEADERS = 10;  // the bulletin's ten best: these callers answer all three

  std::vector<Caller> callers(static_cast<size_t>(nodes));
  for (int i = 0; i < nodes; ++i) {
    Caller& c = callers[size_t(i)];
    char name[32];
    std::snprintf(name, sizeof name, "NODE CALLER %04d", i + 1);
    c.name = name;
    fs::path node_dir = dir / ("NODE" + std::to_string(i + 1));
    fs::create_directories(node_dir);
    std::ofstream(node_dir / "DOOR.SYS", std::ios::binary) << node_door_sys(sample, c.name, i + 1);
    c.steps = {
        {PRESS_ENTER, "\r"}, {PRESS_ENTER, "\r"}, {MENU, ""}, {"", "K\r"}, {PRESS_ENTER, "\r"}};
    if (i < LEADERS) {
      // All three at the first try: 9000.
      c.points = 9000;
      for (const char* a : answers) c.steps.push_back({GUESS, std::string(a) + "\r"});
    } else {
      // Right at the first, second or third try (3000, 2000, 1000), then a question missed.
      int tries = i % 3 + 1;
      c.points = 3000 - 1000 * (tries - 1);
      for (int t = 1; t < tries; ++t) c.steps.push_back({GUESS, "X\r"});
      c.steps.push_back({GUESS, std::string(answers[0]) + "\r"});
      for (int t = 0; t < 3; ++t) c.steps.push_back({GUESS, "Y\r"});
    }
    c.steps.push_back({PRESS_ENTER, "\r"});
    c.steps.push_back({MENU, "Q\r"});
  }

  // The callers' side keeps one CPU of its own, and the doors have the others: a door woken
  // by a key then never stands between the callers' side and the echo it is waiting for.
  cpu_set_t all, mine, doors_cpus;
  CPU_ZERO(&mine);
  CPU_ZERO(&doors_cpus);
  bool pinned = false;
  if (sched_getaffinity(0, sizeof all, &all) == 0 && CPU_COUNT(&all) >= 4) {
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) last = c;
    doors_cpus = all;
    CPU_CLR(last, &doors_cpus);
    CPU_SET(last, &mine);
    pinned = sched_setaffinity(0, sizeof mine, &mine) == 0;
  }
  int ep = epoll_create1(EPOLL_CLOEXEC);
  auto start_door = [&](int i) {
    Caller& c = callers[size_t(i)];
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      std::printf("nodes: socketpair failed at node %d: %s\n", i + 1, std::strerror(errno));
      std::exit(1);
    }
    std::string drop = "NODE" + std::to_string(i + 1) + "/DOOR.SYS";
    pid_t pid = fork();
    if (pid == 0) {
      if (pinned) sched_setaffinity(0, sizeof doors_cpus, &doors_cpus);
      if (chdir(dir.c_str()) != 0) _exit(127);
      dup2(fds[1], 0);
      dup2(fds[1], 1);
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 2);
      execl(KORVA_BINARY, "korva", drop.c_str(), "--line=stdio", "--sysop=none", (char*)nullptr);
      _exit(127);
    }
    if (pid < 0) {
      std::printf("nodes: fork failed at node %d: %s\n", i + 1, std::strerror(errno));
      std::exit(1);
    }
    close(fds[1]);
    c.pid = pid;
    c.fd = fds[0];
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = uint32_t(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
  };
  int first_wave = std::min(nodes, LEADERS);
  for (int i = 0; i < first_wave; ++i) start_door(i);
  bool second_wave_started = first_wave == nodes;
  double t0 = now_s();

  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> think(0.05, 0.25);  // between two keys
  std::uniform_real_distribution<double> arrival(0.0, 8.0);  // to the game, after the idle
  std::vector<double> echo_us;
  bool playing = false;
  double started_play = 0, all_at_menu_at = 0;
  int at_menu = 0, done = 0;
  // A few sockets at a time: an echo that comes in while a batch is handled is timed at the
  // next wait's return, so a small batch keeps the callers' own work out of the figure.
  std::vector<epoll_event> events(16);
  char buf[65536];
  auto deadline = now_s() + 300;
  // How long the callers' side itself keeps an echo waiting: a key sent early in a pass over
  // the callers is timed only when the pass is over.
  double max_busy = 0, max_send = 0, prev_wait_end = 0;
  while (done < nodes && now_s() < deadline) {
    double now = now_s();
    if (playing && prev_wait_end > 0) max_busy = std::max(max_busy, now - prev_wait_end);
    // Keys due now.
    double next_due = now + 0.05;
    for (Caller& c : callers) {
      if (c.done || c.typing.empty() || c.key_sent) continue;
      if (now >= c.next_key_at) {
        char k = c.typing[0];
        c.typing.erase(0, 1);
        c.seen.clear();
        c.key_sent_at = now_s();
        if (send(c.fd, &k, 1, MSG_NOSIGNAL) != 1) continue;
        // Enter gives no echo of its own; typed characters are echoed.
        c.key_sent = k == '\r' ? 0 : k;
        c.next_key_at = now + think(rng);
      } else {
        next_due = std::min(next_due, c.next_key_at);
      }
    }
    if (playing) max_send = std::max(max_send, now_s() - now);
    int timeout_ms = std::max(0, int((next_due - now_s()) * 1000));
    int n = epoll_wait(ep, events.data(), int(events.size()), timeout_ms);
    double woke = now_s();
    prev_wait_end = woke;
    for (int e = 0; e < n; ++e) {
      Caller& c = callers[events[size_t(e)].data.u32];
      ssize_t got;
      while ((got = recv(c.fd, buf, sizeof buf, 0)) > 0) {
        if (c.key_sent) {
          if (buf[0] == c.key_sent) echo_us.push_back((woke - c.key_sent_at) * 1e6);
          c.key_sent = 0;
        }
        c.seen.append(buf, size_t(got));
      }
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        c.eof = true;
        epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
      }
      // Steps whose prompt has come.
      while (c.typing.empty() && c.step < c.steps.size()) {
        const Caller::Step& s = c.steps[c.step];
        if (!s.expect.empty()) {
          size_t at = c.seen.find(s.expect);
          if (at == std::string::npos) break;
          c.seen.erase(0, at + s.expect.size());
        }
        if (s.keys.empty()) {  // the menu: wait here until every caller is at it
          if (!c.at_menu) {
            c.at_menu = true;
            if (++at_menu == nodes) all_at_menu_at = now_s();
          }
          if (!playing) break;
        }
        c.typing = s.keys;
        c.next_key_at = now_s() + think(rng);
        ++c.step;
      }
      if (c.eof && !c.done) {
        c.done = true;
        ++done;
      }
    }
    if (!second_wave_started && at_menu == first_wave) {
      // The leaders have their records: now everybody else, at once.
      t0 = now_s();
      for (int i = first_wave; i < nodes; ++i) start_door(i);
      second_wave_started = true;
    }
    if (!playing && at_menu == nodes) {
      std::printf(
          "%d doors started at once (after %d leaders): all at the menu prompt %.2f s later\n",
          nodes - first_wave, first_wave, all_at_menu_at - t0);
      // Idle: every caller sits at the menu.
      double cpu0 = 0, w0 = now_s();
      long wake0 = 0;
      for (Caller& c : callers) {
        cpu0 += process_cpu_s(c.pid);
        wake0 += status_field(c.pid, "voluntary_ctxt_switches");
      }
      usleep(useconds_t(idle_seconds * 1e6));
      double cpu1 = 0;
      long wake1 = 0, rss_sum = 0, rss_max = 0;
      for (Caller& c : callers) {
        cpu1 += process_cpu_s(c.pid);
        wake1 += status_field(c.pid, "voluntary_ctxt_switches");
        long rss = status_field(c.pid, "VmRSS");
        rss_sum += rss;
        rss_max = std::max(rss_max, rss);
      }
      double wall = now_s() - w0;
      std::printf(
          "idle at the menu, all %d doors: %.3f CPU s in %.1f s = %.2f%% of one core "
          "(goal <= 10%%); %.3f host wake-ups a second per door\n",
          nodes, cpu1 - cpu0, wall, 100 * (cpu1 - cpu0) / wall,
          double(wake1 - wake0) / wall / nodes);
      bench::figure(std::to_string(nodes) + " doors idle at the menu: CPU of them all",
                    100 * (cpu1 - cpu0) / wall, "% of a core", bench::Goal::AtMost, 10);
      std::printf(
          "resident memory per door at the menu: mean %.2f MiB, largest %.2f MiB (goal <= 4 MiB)\n",
          double(rss_sum) / nodes / 1024, double(rss_max) / 1024);
      bench::figure(std::to_string(nodes) + " doors: resident memory of the largest",
                    double(rss_max) / 1024, "MiB", bench::Goal::AtMost, 4);
      bench::figure(std::to_string(nodes) + " doors idle at the menu: host wake-ups a door",
                    double(wake1 - wake0) / wall / nodes, "/s", bench::Goal::AtMost, 2);
      playing = true;
      started_play = now_s();
      prev_wait_end = 0;
      for (Caller& c : callers) c.seen.clear();
      // Let the callers at the menu go on.
      for (size_t i = 0; i < callers.size(); ++i) {
        Caller& c = callers[i];
        if (c.step < c.steps.size() && c.steps[c.step].keys.empty()) {
          ++c.step;
          c.typing = c.steps[c.step].keys;
          ++c.step;
          c.next_key_at = now_s() + arrival(rng);
        }
      }
    }
  }
  double played = now_s() - started_play;
  std::printf(
      "the callers' side (CPU %s): longest pass over the callers' keys %.2f ms, over what "
      "came in %.2f ms\n",
      pinned ? "of its own" : "shared with the doors", max_send * 1e3, max_busy * 1e3);
  int exit_ok = 0;
  for (Caller& c : callers) {
    int status = 0;
    if (waitpid(c.pid, &status, WNOHANG) == 0) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++exit_ok;
    close(c.fd);
  }
  std::sort(echo_us.begin(), echo_us.end());
  if (!echo_us.empty())
    std::printf(
        "games: %d callers played in %.1f s; %zu keys echoed: median %.0f us, p99 %.0f us, "
        "slowest %.2f ms (goal <= 5 ms)\n",
        nodes, played, echo_us.size(), echo_us[echo_us.size() / 2],
        echo_us[echo_us.size() * 99 / 100], echo_us.back() / 1000);
  if (!echo_us.empty())
    bench::figure(std::to_string(nodes) + " doors playing: slowest key to echo",
                  echo_us.back() / 1000, "ms", bench::Goal::AtMost, 5);

  // Every result in the records; the ten best in the bulletin's index and the bulletin.
  std::string records = read_file(dir / "KRVAUSER.FIL");
  std::string index = read_file(dir / "index.hs");
  std::string bulletin = read_file(dir / "KORVA.HS");
  int with_record = 0, right_points = 0, in_index = 0, in_bulletin = 0;
  int leaders = std::min(nodes, LEADERS);
  for (const Caller& c : callers) {
    if (c.points == 9000 && bulletin.find(c.name) != std::string::npos) ++in_bulletin;
    for (size_t at = 0; at + 81 <= records.size(); at += 81) {
      if (records.compare(at, c.name.size(), c.name) != 0 || records[at + c.name.size()] != 0)
        continue;
      ++with_record;
      if (std::atoi(records.c_str() + at + 40) == c.points) ++right_points;
      break;
    }
    char entry[64];
    std::snprintf(entry, sizeof entry, "%06d%s%s\r\n", c.points, std::string(27, ' ').c_str(),
                  c.name.c_str());
    if (c.points == 9000 && index.find(entry) != std::string::npos) ++in_index;
  }
  std::printf(
      "results: %d of %d doors ended with code 0; KRVAUSER.FIL holds %zu players (the file "
      "takes 410; later callers play as guests), %d of them with their game's points; "
      "the %d leaders: %d in index.hs, %d in KORVA.HS (goal: all)\n",
      exit_ok, nodes, records.size() / 81, right_points, leaders, in_index, in_bulletin);
  int expected_records = std::min(nodes, 410);
  int missing = (nodes - exit_ok) + (expected_records - right_points) + (leaders - in_index) +
                (leaders - in_bulletin);
  bench::figure(std::to_string(nodes) + " doors: results missing from the records and bulletin",
                missing, "", bench::Goal::AtMost, 0);
  if (right_points != with_record)
    std::printf("results: %d players' records do not hold their points\n",
                with_record - right_points);
  fs::remove_all(dir);
  return 0;
}
