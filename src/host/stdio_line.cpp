#include "host/stdio_line.h"

#include <sys/stat.h>
#include <unistd.h>

namespace host {

StdioLine::StdioLine(int in_fd, int out_fd) : FdLine(in_fd, out_fd) {
  make_raw(in_fd, in_saved_);
  // One terminal for both directions is set up once.
  struct stat in_st {
  }, out_st{};
  bool same_terminal = in_saved_.fd >= 0 && fstat(in_fd, &in_st) == 0 &&
                       fstat(out_fd, &out_st) == 0 && in_st.st_rdev == out_st.st_rdev;
  if (!same_terminal) make_raw(out_fd, out_saved_);
}

StdioLine::~StdioLine() {
  flush_before_close();
  if (out_saved_.fd >= 0) restore_terminal(out_saved_.fd, out_saved_.settings);
  if (in_saved_.fd >= 0) restore_terminal(in_saved_.fd, in_saved_.settings);
}

void StdioLine::make_raw(int fd, Saved& saved) {
  termios settings;
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return;
  termios raw = settings;
  cfmakeraw(&raw);                                 // keeps the speed
  raw.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);  // the door does its own XON/XOFF
  // VMIN 1: with the descriptor non-blocking an empty read is EAGAIN; VMIN 0 would make it
  // return 0, which reads as the caller hanging up.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  saved.fd = fd;
  saved.settings = settings;
}

}  // namespace host
