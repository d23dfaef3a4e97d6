// A hostile telnet caller: the built door on --line=stdio --telnet (and on a UTF-8 line)
// is sent 100 MB of negotiation requests (IAC DO TERMINAL-TYPE, which the door refuses each
// time) by a caller who never reads a byte. The door's peak resident memory (VmHWM) after
// the flood is the figure: the replies it cannot send must be dropped, not kept.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figure.h"
#include "stdio_door.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FLOOD_BYTES = 100'000'000;
constexpr double GIVE_UP_S = 120;

// The door's peak resident memory so far, in MiB; -1 when it cannot be read.
double peak_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
  return -1;
}

struct Flood {
  double peak_mib = -1, sent_mb = 0, seconds = 0;
  bool door_ran = true;  // the door was still running when the flood ended
};

Flood flood(const fs::path& dir, const std::vector<std::string>& options) {
  Flood result;
  int caller = -1;
  pid_t door = bench::start_stdio_door(dir, caller, true, options);
  if (door < 0) return result;
  fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
  std::string chunk;
  while (chunk.size() < 65536) chunk += "\xFF\xFD\x18";  // IAC DO TERMINAL-TYPE
  size_t sent = 0, at = 0;
  const double start = bench::now_s();
  while (sent < FLOOD_BYTES && bench::now_s() - start < GIVE_UP_S) {
    ssize_t n = write(caller, chunk.data() + at, std::min(chunk.size() - at, FLOOD_BYTES - sent));
    if (n > 0) {
      sent += size_t(n);
      at = (at + size_t(n)) % chunk.size();
      continue;
    }
    if (waitpid(door, nullptr, WNOHANG) == door) {
      result.door_ran = false;
      door = -1;
      break;
    }
    pollfd p{caller, POLLOUT, 0};
    poll(&p, 1, 100);
  }
  result.seconds = bench::now_s() - start;
  result.sent_mb = double(sent) / 1e6;
  if (door > 0) {
    result.peak_mib = peak_mib(door);
    kill(door, SIGKILL);
    waitpid(door, nullptr, 0);
  }
  close(caller);
  return result;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path dir =
      fs::temp_directory_path() / ("korva_bench_flood_" + std::to_string(getpid()));
  bench::make_door_dir(dir);
  struct Line {
    const char* name;
    std::vector<std::string> options;
  };
  for (const Line& line :
       {Line{"telnet", {"--telnet"}}, Line{"telnet, UTF-8", {"--telnet", "--charset=utf8"}}}) {
    const Flood f = flood(dir, line.options);
    if (!f.door_ran || f.peak_mib < 0) {
      std::printf("%s negotiation flood: the door ended during the flood\n", line.name);
      continue;
    }
    std::printf(
        "%s negotiation flood: %.0f MB of IAC DO sent in %.2f s by a caller who reads nothing; "
        "door's peak memory %.2f MiB (goal <= 8 MiB)\n",
        line.name, f.sent_mb, f.seconds, f.peak_mib);
    char sent[64];
    std::snprintf(sent, sizeof sent, "%.0f MB sent in %.1f s", f.sent_mb, f.seconds);
    bench::figure(
        std::string("negotiation flood (") + line.name + "), caller never reads: peak memory",
        f.peak_mib, "MiB", bench::Goal::AtMost, 8, sent);
  }
  fs::remove_all(dir);
  return 0;
}
