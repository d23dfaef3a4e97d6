// Doors a test starts keep their watch sockets in a directory of the test's own, never in the
// machine's: `korva --attach` on a BBS that runs the tests lists only its real doors.
// Header-only, so the benchmarks and the reliability runs use it too.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test {

// A KORVA_ATTACH_DIR the tests inherit is the sysop's real place: dropped before any test.
inline const bool inherited_watch_dir_dropped = [] {
  unsetenv("KORVA_ATTACH_DIR");
  return true;
}();

// Sets KORVA_ATTACH_DIR, unless the test has set one of its own, to a private directory
// made on first use and removed when the process that made it ends.
inline void use_own_watch_dir() {
  const char* given = std::getenv("KORVA_ATTACH_DIR");
  if (given && *given) return;
  static const std::string dir = [] {
    std::string path =
        (std::filesystem::temp_directory_path() / "korva-test-watch-XXXXXX").string();
    if (!mkdtemp(path.data())) std::abort();  // a door must never fall back to the real place
    static pid_t maker = getpid();
    static std::string made = path;
    // Forked children leave through exit() too: only the maker removes it.
    std::atexit([] {
      std::error_code ignored;
      if (getpid() == maker) std::filesystem::remove_all(made, ignored);
    });
    return path;
  }();
  setenv("KORVA_ATTACH_DIR", dir.c_str(), 1);
}

}  // namespace test
