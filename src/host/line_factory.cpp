#include "host/line_factory.h"

#include <fcntl.h>

#include <charconv>

#include "host/fd_line.h"
#include "host/stdio_line.h"
#include "host/telnet.h"
#include "host/tty_line.h"

namespace host {

std::unique_ptr<Line> open_line(const std::string& spec, bool telnet, std::string& error) {
  std::unique_ptr<Line> line;
  if (spec == "stdio") {
    line = std::make_unique<StdioLine>(0, 1);
  } else if (spec.rfind("fd:", 0) == 0) {
    const char* first = spec.data() + 3;
    const char* last = spec.data() + spec.size();
    int fd = -1;
    auto [end, ec] = std::from_chars(first, last, fd);
    if (ec != std::errc() || end != last || first == last || fd < 0) {
      error = "bad descriptor in --line=" + spec;
      return nullptr;
    }
    if (fcntl(fd, F_GETFD) < 0) {
      error = "descriptor " + std::to_string(fd) + " is not open";
      return nullptr;
    }
    line = std::make_unique<FdLine>(fd, fd);
  } else if (spec.rfind("tty:", 0) == 0 && spec.size() > 4) {
    line = TtyLine::open(spec.substr(4), error);
    if (!line) return nullptr;
  } else {
    error = "unknown line '" + spec + "' (tty:PATH, stdio or fd:N)";
    return nullptr;
  }
  if (telnet) line = std::make_unique<TelnetLine>(std::move(line));
  return line;
}

}  // namespace host
