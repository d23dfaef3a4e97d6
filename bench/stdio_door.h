// The built door as a BBS runs it for a benchmark: --line=stdio on one end of a socket, in a
// door directory of the benchmark's.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// A scratch copy of the sample door directory at `dir`: DOOR.SYS for a remote caller (on
// COM1, which --line replaces), and the doors' watch sockets in a folder of its own there,
// off the sysop's listing.
inline void make_door_dir(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "watch");
  fs::copy(fs::path(KORVA_SOURCE_DIR) / "bbs", dir, fs::copy_options::recursive);
  std::ifstream in(fs::path(KORVA_SOURCE_DIR) / "bbs" / "DOOR.SYS", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (s.rfind("COM0:", 0) == 0) s.replace(0, 5, "COM1:");
  std::ofstream(dir / "DOOR.SYS", std::ios::binary) << s;
  setenv("KORVA_ATTACH_DIR", (dir / "watch").c_str(), 1);
}

// Starts the door in `dir`; its pid, with the caller's end of the socket in `caller` (-1
// and -1 when it could not start). `quiet`: the door's standard error goes to /dev/null.
// `options`: more of the door's options (--telnet, --charset=utf8).
inline pid_t start_stdio_door(const std::string& dir, int& caller, bool quiet,
                              const std::vector<std::string>& options = {}) {
  caller = -1;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
  pid_t door = fork();
  if (door == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(fds[1], 0);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (quiet) dup2(open("/dev/null", O_WRONLY), 2);
    std::vector<const char*> argv = {"korva", "DOOR.SYS", "--line=stdio", "--sysop=none"};
    for (const std::string& o : options) argv.push_back(o.c_str());
    argv.push_back(nullptr);
    execv(KORVA_BINARY, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  if (door < 0) {
    close(fds[0]);
    return -1;
  }
  caller = fds[0];
  return door;
}

}  // namespace bench
