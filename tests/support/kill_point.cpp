/*
 * Forks a child that runs the work and counts its steps, then sends the total back through a pipe,
 * so the parent can tell a finished run from a killed one by whether the total arrives.
 */
#include "support/kill_point.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

int run_killed_at_step(const std::function<void(std::function<void()>)>& install,
                       const std::function<void()>& work, int kill_at) {
  int counter[2];
  EXPECT_EQ(pipe(counter), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(counter[0]);
    int steps = 0;
    install([&] {
      if (++steps == kill_at) raise(SIGKILL);
    });
    work();
    const bool told = write(counter[1], &steps, sizeof steps) == ssize_t(sizeof steps);
    _exit(told && !::testing::Test::HasFailure() ? 0 : 1);
  }
  // The parent drops its own write end first; while that stays open, the read after a killed child
  // would wait for ever.
  close(counter[1]);
  int steps = -1;
  const bool told = read(counter[0], &steps, sizeof steps) == ssize_t(sizeof steps);
  close(counter[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const bool finished = told && WIFEXITED(status);
  if (finished) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the work failed in the child";
  }
  if (kill_at == 0) {
    EXPECT_TRUE(finished) << "the child did not finish";
  }
  return finished ? steps : -1;
}

}  // namespace test
