#include "support/child_door.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace test {

namespace {
int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

ChildDoor::ChildDoor(const std::string& dir, const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    setsid();  // no controlling terminal: nothing for a sysop screen
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    static char program[] = KORVA_BINARY;
    argv.push_back(program);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KORVA_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  to_door_ = in[1];
  from_door_ = out[0];
  err_from_door_ = err[0];
}

ChildDoor::~ChildDoor() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {to_door_, from_door_, err_from_door_})
    if (fd >= 0) close(fd);
}

void ChildDoor::pump(int timeout_ms) {
  pollfd fds[2] = {{from_door_, POLLIN, 0}, {err_from_door_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buf[4096];
  if (fds[0].revents) {
    ssize_t n = read(from_door_, buf, sizeof buf);
    if (n > 0) output_.append(buf, size_t(n));
  }
  if (fds[1].revents) {
    ssize_t n = read(err_from_door_, buf, sizeof buf);
    if (n > 0) errors_.append(buf, size_t(n));
  }
}

bool ChildDoor::expect(const std::string& text, int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    size_t at = output_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    int64_t left = deadline - now_ms();
    if (left <= 0) return false;
    size_t before = output_.size() + errors_.size();
    pump(int(std::min<int64_t>(left, 100)));
    if (output_.size() + errors_.size() == before && status_ < 0) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    if (status_ >= 0 && output_.find(text, seen_) == std::string::npos) {
      pump(0);
      if (output_.find(text, seen_) == std::string::npos) return false;
    }
  }
}

void ChildDoor::send(const std::string& bytes) {
  if (to_door_ < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(to_door_, bytes.data() + done, bytes.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += size_t(n);
  }
}

void ChildDoor::hang_up() {
  if (to_door_ >= 0) close(to_door_);
  to_door_ = -1;
}

void ChildDoor::signal(int sig) {
  if (pid_ > 0 && sig > 0) kill(pid_, sig);
}

int ChildDoor::wait(int timeout_ms) {
  int64_t deadline = now_ms() + timeout_ms;
  while (status_ < 0) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    if (now_ms() > deadline) return -1;
    pump(50);
  }
  // Whatever the door wrote before it ended.
  for (int i = 0; i < 10; ++i) pump(0);
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

}  // namespace test
