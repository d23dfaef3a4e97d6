/*
 * Runs a door program as a child process at the far end of a socket pair, so a test can talk to it
 * and measure it. Its output is gathered only while the test is inside pump, which expect and wait
 * call in a loop; expect then searches the gathered text. Exit status, wall time and CPU use are
 * set when reap collects the child, whereas peak memory has to be sampled while it still runs.
 */
#include "door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace reliability {

namespace {

// A child's start: in `dir`, its standard input and output on /dev/null.
void start_quietly_in(posix_spawn_file_actions_t& actions, const std::string& dir) {
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // Opened for both reading and writing because descriptors 1 and 2 become duplicates of this one.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
}

}  // namespace

DoorProcess::DoorProcess(const std::string& door, const std::string& dir, const std::string& drop)
    : start_(std::chrono::steady_clock::now()) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  // Spawned, not forked: the door's peak memory is then its own, not a copy of this
  // process's.
  posix_spawn_file_actions_t actions;
  start_quietly_in(actions, dir);
  // The caller's line, inherited as descriptor 3 (dup2 onto itself would keep close-on-exec).
  const int line_fd = sv[1] == 3 ? fcntl(sv[1], F_DUPFD_CLOEXEC, 4) : sv[1];
  // The actions run in the order added: the line must be on 3 before everything from 4 up is
  // closed, line_fd usually included.
  posix_spawn_file_actions_adddup2(&actions, line_fd, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  std::string line = "--line=fd:3", sysop = "--sysop=none";
  std::string program = door, drop_file = drop;
  char* argv[] = {program.data(), drop_file.data(), line.data(), sysop.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, door.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (line_fd != sv[1] && line_fd >= 0) close(line_fd);
  // With this copy left open, pump would never see end of file after the door exits.
  close(sv[1]);
  if (failed) {
    close(sv[0]);
    return;
  }
  pid_ = pid;
  fd_ = sv[0];
}

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (fd_ >= 0) close(fd_);
}

// True means the line is still usable, not that bytes came: a timeout also returns true.
bool DoorProcess::pump(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int n = poll(&p, 1, timeout_ms);
  if (n <= 0) return n == 0 || errno == EINTR;
  char buf[8192];
  const ssize_t got = read(fd_, buf, sizeof buf);
  if (got > 0) {
    output_.append(buf, size_t(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  close(fd_);  // the door closed the line
  fd_ = -1;
  return false;
}

bool DoorProcess::expect(const std::string& text, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const size_t at = output_.find(text, seen_);
    if (at != std::string::npos) {
      // Moving past the match makes successive calls match in order: with "abab" and seen_ at 0,
      // two calls for "ab" leave it at 2, then 4. A failed call leaves it alone.
      seen_ = at + text.size();
      sample_peak();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !pump(int(std::min<long>(left, 100)))) return false;
  }
}

void DoorProcess::send(const std::string& bytes) {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns writing to a door that has gone into an error return instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void DoorProcess::kill_now() {
  // Once reaped, the pid may belong to another process, hence the check of ended_. The killed
  // child still has to be collected by wait or the destructor.
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
}

bool DoorProcess::reap(bool block) {
  int status = 0;
  const pid_t r = wait4(pid_, &status, block ? 0 : WNOHANG, &usage_);
  if (r != pid_) return false;
  ended_ = true;
  // Death by signal is coded as in a shell: SIGKILL, 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  return true;
}

int DoorProcess::wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ended_) {
    if (reap(false)) break;
    if (std::chrono::steady_clock::now() >= until) return -1;
    // Reading while waiting keeps the door from blocking on a full socket. Once the line is closed
    // pump returns at once, so the sleep prevents a busy loop.
    if (!pump(10)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

// The door's own high-water mark since it started (its rusage would also count this
// process's memory, which it shared until its exec).
void DoorProcess::sample_peak() {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak_kib_ = std::max(peak_kib_, std::atol(line.c_str() + 6));
}

pid_t start_tool(const std::string& program, const std::string& dir,
                 const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  start_quietly_in(actions, dir);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into words, which must not grow or go away before the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// Needs the pid of a started tool: waitpid takes -1 as any child, which could be a door.
int wait_tool(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// User plus system time, meaningful only after reap has filled usage_.
double DoorProcess::cpu_seconds() const {
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(usage_.ru_utime) + s(usage_.ru_stime);
}

}  // namespace reliability
