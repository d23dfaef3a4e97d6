// One line per figure, for the summary of the performance report (bench/run.sh collects the
// lines that begin with FIGURE): what, the value, its goal and whether it is met.
#pragma once
#include <cstdio>
#include <string>

namespace bench {

enum class Goal { AtMost, AtLeast };

inline void figure(const std::string& what, double value, const char* unit, Goal goal, double limit,
                   const std::string& ratio = "") {
  bool met = goal == Goal::AtMost ? value <= limit : value >= limit;
  std::printf("FIGURE | %s | %.4g %s | %s %.4g %s | %s | %s\n", what.c_str(), value, unit,
              goal == Goal::AtMost ? "<=" : ">=", limit, unit, met ? "met" : "NOT met",
              ratio.c_str());
}

}  // namespace bench
