// A long ANSI file shown with paging off to a caller on a socket: bytes per second and CPU
// seconds per MiB, with `cat` of the same file through the same kind of socket beside it.
#include <fcntl.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "console/showfile.h"
#include "figure.h"
#include "host/fd_line.h"

namespace {

size_t file_bytes = 8u << 20;

std::string make_file() {
  std::string path = "/tmp/korva_bench_" + std::to_string(getpid()) + ".ans";
  FILE* f = std::fopen(path.c_str(), "wb");
  size_t n = 0;
  for (int i = 0; n < file_bytes; ++i) {
    char line[160];
    int len = std::snprintf(line, sizeof line,
                            "\x1b[1;%dm%05d \x1b[0;36mThe Aerolance Academy's long corridor, "
                            "\x1b[33mrow %d\x1b[0m of the sample display text.\r\n",
                            31 + i % 7, i, i);
    std::fwrite(line, 1, size_t(len), f);
    n += size_t(len);
  }
  std::fclose(f);
  return path;
}

// A reader on the caller's end: counts bytes until end of file.
pid_t start_reader(int fd, int other_end, int report_fd) {
  pid_t pid = fork();
  if (pid == 0) {
    close(other_end);
    char buf[65536];
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) total += size_t(n);
    (void)!write(report_fd, &total, sizeof total);
    _exit(0);
  }
  return pid;
}

struct Result {
  double wall, cpu;
  size_t bytes;
};

Result run_cat(const std::string& path) {
  int fds[2], rep[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  (void)!pipe(rep);
  pid_t reader = start_reader(fds[1], fds[0], rep[1]);
  close(fds[1]);
  double t0 = bench::now_s();
  pid_t cat = fork();
  if (cat == 0) {
    dup2(fds[0], 1);
    execlp("cat", "cat", path.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(fds[0]);
  int status;
  rusage ru;
  wait4(cat, &status, 0, &ru);
  size_t total = 0;
  (void)!read(rep[0], &total, sizeof total);
  double wall = bench::now_s() - t0;
  waitpid(reader, nullptr, 0);
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  return {wall, cpu, total};
}

Result run_door(const std::string& path, bool local_display) {
  int fds[2], rep[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  (void)!pipe(rep);
  pid_t reader = start_reader(fds[1], fds[0], rep[1]);
  close(fds[1]);
  double t0 = bench::now_s(), cpu0 = bench::cpu_s();
  {
    bench::DoorRig rig(std::make_unique<host::FdLine>(fds[0], fds[0]), local_display);
    door_show_file(path.c_str());
  }
  double cpu = bench::cpu_s() - cpu0;
  shutdown(fds[0], SHUT_WR);
  size_t total = 0;
  (void)!read(rep[0], &total, sizeof total);
  double wall = bench::now_s() - t0;
  close(fds[0]);
  waitpid(reader, nullptr, 0);
  return {wall, cpu, total};
}

double cat_mb_s = 0;
constexpr int ROUNDS = 3;

// The middle CPU time and the middle wall time of the runs.
Result median(const std::vector<Result>& runs) {
  std::vector<double> walls, cpus;
  for (const Result& r : runs) {
    walls.push_back(r.wall);
    cpus.push_back(r.cpu);
  }
  return {bench::middle(walls), bench::middle(cpus), runs.front().bytes};
}

void print(const char* what, const Result& r) {
  double mib = double(r.bytes) / (1 << 20);
  std::printf("%-34s %8.2f MB/s  %.3f CPU s/MiB  (%zu bytes in %.2f s)\n", what,
              double(r.bytes) / r.wall / 1e6, r.cpu / mib, r.bytes, r.wall);
}

void figures(const char* what, const Result& r) {
  double mib = double(r.bytes) / (1 << 20), mb_s = double(r.bytes) / r.wall / 1e6;
  char ratio[64] = "";
  if (cat_mb_s > 0) std::snprintf(ratio, sizeof ratio, "%.2f%% of cat's", 100 * mb_s / cat_mb_s);
  bench::figure(std::string("display throughput, ") + what, mb_s, "MB/s", bench::Goal::AtLeast,
                12.5, ratio);
  bench::figure(std::string("display CPU, ") + what, r.cpu / mib, "CPU s/MiB", bench::Goal::AtMost,
                0.08);
}

}  // namespace

// Arguments (for profiling one case): the file size in MiB, then "cat", "off" or "on".
int main(int argc, char** argv) {
  if (argc > 1) file_bytes = size_t(std::atof(argv[1]) * (1 << 20));
  std::string only = argc > 2 ? argv[2] : "";
  std::string path = make_file();
  if (only.empty() || only == "cat") {
    Result r = run_cat(path);
    print("cat through a socket", r);
    cat_mb_s = double(r.bytes) / r.wall / 1e6;
  }
  if (!only.empty() && only != "cat") {
    print(only == "on" ? "door, local display on" : "door, local display off",
          run_door(path, only == "on"));
  } else if (only.empty()) {
    // The machine may be shared: three runs of each, taken in turn, and the figures of the
    // middle one.
    std::vector<Result> off, on;
    for (int round = 0; round < ROUNDS; ++round) {
      off.push_back(run_door(path, false));
      print("door, local display off", off.back());
      on.push_back(run_door(path, true));
      print("door, local display on", on.back());
    }
    figures("local display off", median(off));
    figures("local display on", median(on));
  }
  std::printf("(goal: the door >= 12.5 MB/s)\n");
  unlink(path.c_str());
  return 0;
}
