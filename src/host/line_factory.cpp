/*
 * Turns the text of a line form into an open line. The prefix picks the back end, and a descriptor
 * that was already open must first pass carries_a_call(). A failure returns null before any codec
 * is built. The telnet codec, when asked for, takes ownership of the finished line, so the caller
 * holds a single object either way.
 */
#include "host/line_factory.h"

#include <fcntl.h>

#include <charconv>

#include "host/fd_line.h"
#include "host/stdio_line.h"
#include "host/telnet.h"
#include "host/tty_line.h"

namespace host {

std::unique_ptr<Line> open_line(const std::string& form, TelnetMode telnet, std::string& error) {
  std::unique_ptr<Line> line;
  if (form == "stdio") {
    std::string why;
    if (!carries_a_call(0, why)) {
      error = "standard input can carry no call: " + why;
      return nullptr;
    }
    line = std::make_unique<StdioLine>(0, 1);
  } else if (form.rfind("fd:", 0) == 0) {
    // from_chars stops at the first character that is no digit, so `end` must also reach `last`:
    // "fd:7x" parses 7 and is still refused.
    const char* first = form.data() + 3;
    const char* last = form.data() + form.size();
    int fd = -1;
    auto [end, ec] = std::from_chars(first, last, fd);
    if (ec != std::errc() || end != last || first == last || fd < 0) {
      error = "bad descriptor in --line=" + form;
      return nullptr;
    }
    if (fcntl(fd, F_GETFD) < 0) {
      error = "descriptor " + std::to_string(fd) + " is not open";
      return nullptr;
    }
    std::string why;
    if (!carries_a_call(fd, why)) {
      error = "descriptor " + std::to_string(fd) + " can carry no call: " + why;
      return nullptr;
    }
    line = std::make_unique<FdLine>(fd, fd);
  } else if (form.rfind("tcp:", 0) == 0) {
    // The last colon splits off the port, so an IPv6 address keeps its own: "tcp:[::1]:2323" gives
    // "[::1]", stripped to "::1", and port "2323".
    const size_t colon = form.rfind(':');
    std::string host = form.substr(4, colon - 4);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    line = SocketLine::connect(host, form.substr(colon + 1), error);
    if (!line) return nullptr;
  } else if (form.rfind("tty:", 0) == 0 && form.size() > 4) {
    std::string path = form.substr(4);
    // The suffix counts only after at least one character of path; ",nocd" alone stays a path.
    bool ignore_dcd = path.size() > 5 && path.compare(path.size() - 5, 5, ",nocd") == 0;
    if (ignore_dcd) path.resize(path.size() - 5);
    line = TtyLine::open(path, error, ignore_dcd);
    if (!line) return nullptr;
  } else {
    error = "unknown line '" + form + "' (tty:PATH[,nocd], stdio, fd:N or tcp:HOST:PORT)";
    return nullptr;
  }
  if (telnet != TelnetMode::Off)
    line = std::make_unique<TelnetLine>(std::move(line), telnet == TelnetMode::Quiet
                                                             ? TelnetLine::Start::Quiet
                                                             : TelnetLine::Start::Negotiate);
  return line;
}

}  // namespace host
