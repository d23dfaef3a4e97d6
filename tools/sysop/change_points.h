// The moments a chore changes the disk: a file replaced, KRVAUSER.FIL written or cut, an
// intent file removed, a season archived. A seam for the crash tests, which stop a chore
// between any two of its steps as a kill -9 would.
#pragma once
#include <functional>

namespace sysop {

struct ChangePoints {
  std::function<void()> before_change;  // called before each change; empty in korvaq
};
extern ChangePoints change_points;

inline void before_change() {
  if (change_points.before_change) change_points.before_change();
}

}  // namespace sysop
