// Opens the caller's line from its command-line form:
//   "tty:PATH"       a serial port (host/tty_line.h); "tty:PATH,nocd" one whose cable has no DCD
//   "stdio"          standard input and output (host/fd_line.h)
//   "fd:N"           an inherited descriptor, normally a socket (host/fd_line.h)
//   "tcp:HOST:PORT"  a connection the door makes itself to a BBS that listens for it, as
//                    ENiGMA½'s socket doors do (host/fd_line.h)
// The telnet codec (host/telnet.h) sits on top of it when asked for.
#pragma once
#include <memory>
#include <string>

#include "host/line.h"

namespace host {

enum class TelnetMode {
  Off,
  Negotiate,  // the codec, opening the negotiation itself
  Quiet,      // the codec, answering only what the other end asks
};

// nullptr with a message in `error` when the form is unknown or the line cannot be opened
// or can carry no call (a socket that listens, one of datagrams, a line already hung up).
std::unique_ptr<Line> open_line(const std::string& form, TelnetMode telnet, std::string& error);
inline std::unique_ptr<Line> open_line(const std::string& form, bool telnet, std::string& error) {
  return open_line(form, telnet ? TelnetMode::Negotiate : TelnetMode::Off, error);
}

}  // namespace host
