// The built door as a BBS runs it for a benchmark: --line=stdio on one end of a socket, in a
// door directory of the benchmark's.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace bench {

// Starts the door in `dir`; its pid, with the caller's end of the socket in `caller` (-1
// and -1 when it could not start). `quiet`: the door's standard error goes to /dev/null.
inline pid_t start_stdio_door(const std::string& dir, int& caller, bool quiet) {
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
    execl(KORVA_BINARY, "korva", "DOOR.SYS", "--line=stdio", "--sysop=none", (char*)nullptr);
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
