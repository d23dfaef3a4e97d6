/*
 * Builds a shell command for the program beside the door's binary and gathers its output until the
 * pipe closes.
 */
#include "support/korvaq.h"

#include <sys/wait.h>

#include <cstdio>

namespace test {

int korvaq(const std::string& args, std::string* out, const std::string& runner) {
  const std::string door = KORVA_BINARY;
  // Keeps the path up to its last slash; without one, npos + 1 wraps to 0 and the folder part is
  // empty.
  const std::string binary = door.substr(0, door.rfind('/') + 1) + "korvaq";
  const std::string command = (runner.empty() ? "" : runner + " ") + binary + " " + args;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
