/*
 * Walks the arguments once, from the second on, sorting them into positional words and "--"
 * options, and stops with a message at the first option it can't accept. Options that carry a
 * value are split by value_of and then checked against their accepted spellings. When an option
 * with a value is repeated, the later value replaces the earlier. After a failure `out` still
 * holds what was read before the bad option, so callers must look at the result first.
 */
#include "game/command_line.h"

#include <cstring>

const char* const usage_text =
    "usage: korva DROPFILE [PORT:BBBB:I] [--line=tty:PATH[,nocd]|stdio|fd:N]\n"
    "             [--telnet|--no-telnet] [--charset=cp437|utf8] [--uart=16550a|16450|8250]\n"
    "             [--sysop=tty|none]\n"
    "       korva --attach[=NODE|pid:PID]   list the running doors, or watch one (Ctrl-] "
    "detaches)\n";

namespace {
// Matches the whole name followed by "=": "--line=stdio" gives "stdio", while "--line" and
// "--linex=1" match nothing and end as unknown options. `value` changes only on a match.
bool value_of(const std::string& arg, const char* name, std::string& value) {
  size_t n = std::strlen(name);
  if (arg.compare(0, n, name) != 0 || arg.size() <= n || arg[n] != '=') return false;
  value = arg.substr(n + 1);
  return true;
}

bool valid_line(const std::string& form) {
  if (form == "stdio") return true;
  if (form.rfind("tty:", 0) == 0) {
    // The first comma ends the path, so a path can't contain one. In "tty:/dev/ttyS0,nocd" the
    // comma is at 14; at 4 the path would be empty.
    size_t comma = form.find(',');
    if (comma == std::string::npos) return form.size() > 4;
    return comma > 4 && form.compare(comma, std::string::npos, ",nocd") == 0;
  }
  if (form.rfind("fd:", 0) == 0) {
    // One to nine digits: the largest number, 999999999, fits a 32-bit int.
    if (form.size() == 3 || form.size() > 12) return false;
    for (size_t i = 3; i < form.size(); ++i)
      if (form[i] < '0' || form[i] > '9') return false;
    return true;
  }
  return false;
}
}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine& out, std::string& error) {
  out = CommandLine{};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (arg.rfind("--", 0) != 0) {
      out.words.push_back(arg);
      continue;
    }
    std::string value;
    if (arg == "--telnet") {
      out.telnet = true;
      out.no_telnet = false;
    } else if (arg == "--no-telnet") {
      out.telnet = false;
      out.no_telnet = true;
    } else if (arg == "--help") {
      out.help = true;
    } else if (arg == "--attach") {
      out.attach = true;
    } else if (value_of(arg, "--attach", value)) {
      out.attach = true;
      out.attach_target = value;
    } else if (value_of(arg, "--line", value)) {
      if (!valid_line(value)) {
        error = "korva: --line must be tty:PATH[,nocd], stdio or fd:N, not \"" + value + "\"";
        return false;
      }
      out.line = value;
    } else if (value_of(arg, "--charset", value)) {
      if (value == "cp437" || value == "CP437")
        out.charset = host::Charset::Cp437;
      else if (value == "utf8" || value == "UTF8" || value == "utf-8" || value == "UTF-8")
        out.charset = host::Charset::Utf8;
      else {
        error = "korva: --charset must be cp437 or utf8, not \"" + value + "\"";
        return false;
      }
    } else if (value_of(arg, "--uart", value)) {
      if (value == "16550a" || value == "16550A")
        out.uart = UartModelOption::Uart16550A;
      else if (value == "16450")
        out.uart = UartModelOption::Uart16450;
      else if (value == "8250")
        out.uart = UartModelOption::Uart8250;
      else {
        error = "korva: --uart must be 16550a, 16450 or 8250, not \"" + value + "\"";
        return false;
      }
    } else if (value_of(arg, "--sysop", value)) {
      if (value == "tty")
        out.sysop = SysopMode::Tty;
      else if (value == "none")
        out.sysop = SysopMode::None;
      else {
        error = "korva: --sysop must be tty or none, not \"" + value + "\"";
        return false;
      }
    } else {
      error = "korva: unknown option \"" + arg + "\"";
      return false;
    }
  }
  // Tested after the loop because a word may come before or after --attach.
  if (out.attach && !out.words.empty()) {
    error = "korva: --attach takes no drop file";
    return false;
  }
  return true;
}
