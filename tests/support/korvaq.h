// The built korvaq program, run as a sysop runs it.
#pragma once
#include <string>

namespace test {

// Runs korvaq (beside the built door) with `args` (words for the shell); its exit code, -1
// when it did not exit. `out`: what it wrote, standard output and errors together.
// `runner`: a command that runs it (setpriv ... to run it as another user).
int korvaq(const std::string& args, std::string* out = nullptr, const std::string& runner = "");

}  // namespace test
