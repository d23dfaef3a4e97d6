// The caller on standard input and output (`stdio`). When the door's input is a terminal
// (a BBS that runs native doors on a pseudo-terminal), it is put in raw mode for the call:
// otherwise the terminal's line discipline would hold keys back until Enter, turn CR into
// LF, echo every key a second time and turn Ctrl-C into a signal. Output that is a terminal
// loses its output processing likewise (the door sends its own CR LF). Both are put back at
// the end.
#pragma once
#include <termios.h>

#include "host/fd_line.h"

namespace host {

class StdioLine final : public FdLine {
 public:
  explicit StdioLine(int in_fd = 0, int out_fd = 1);
  ~StdioLine() override;

 private:
  struct Saved {
    int fd = -1;
    termios settings{};
  };
  void make_raw(int fd, Saved& saved);
  Saved in_saved_, out_saved_;
};

}  // namespace host
