// A crash at a chosen step: the work runs in a child process that kills itself (SIGKILL,
// as kill -9 would) just before its `kill_at`-th step.
#pragma once
#include <functional>

namespace test {

// `install` runs first in the child and is handed the function to call at each step; then
// `work` runs. Returns the number of steps the child made when it ran to its end (and then
// also expects it ended without a test failure), -1 when the kill came first. `kill_at` 0:
// never killed.
int run_killed_at_step(const std::function<void(std::function<void()>)>& install,
                       const std::function<void()>& work, int kill_at);

}  // namespace test
