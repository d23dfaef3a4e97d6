// Opens the caller's line from its command-line form:
//   "tty:PATH"  a serial port (host/tty_line.h); "tty:PATH,nocd" one whose cable has no DCD
//   "stdio"     standard input and output (host/fd_line.h)
//   "fd:N"      an inherited descriptor, normally a socket (host/fd_line.h)
// With `telnet`, the telnet codec (host/telnet.h) sits on top of it.
#pragma once
#include <memory>
#include <string>

#include "host/line.h"

namespace host {

// nullptr with a message in `error` when the form is unknown or the line cannot be opened.
std::unique_ptr<Line> open_line(const std::string& form, bool telnet, std::string& error);

}  // namespace host
