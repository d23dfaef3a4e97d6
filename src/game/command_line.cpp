/*
 * Turns argv into a CommandLine, or into one message saying why it cannot be run.
 * parse_command_line walks the words with getopt_long: positional words are collected in order,
 * and each option goes to take_option, which checks its value with the small validators and stores
 * it. Rules that span several words, such as --attach with a drop file, wait until the walk is
 * over. The checks look at form alone; no device, host or process is opened here.
 */
#include "game/command_line.h"

#include <getopt.h>

#include <charconv>
#include <mutex>

const char* const usage_text =
    "usage: korva DROPFILE [PORT:BBBB:I] [--line=tty:PATH[,nocd]|stdio|fd:N|tcp:HOST:PORT]\n"
    "             [--telnet|--no-telnet] [--charset=cp437|utf8] [--uart=16550a|16450|8250]\n"
    "             [--sysop=tty|none] [--log=PATH|none] [--name=real|alias]\n"
    "       korva --attach[=NODE|pid:PID]   list the running doors, or watch one (Ctrl-] "
    "detaches)\n"
    "       korva --help                    this text\n"
    "Exit codes: 0 and 1 as the BBS reads them (1: every start-up failure), 2 a command\n"
    "line that cannot be run.\n";

namespace {

// A whole decimal number in [min, max].
bool whole_number(const std::string& text, long min, long max, long& value) {
  // from_chars takes no leading space or plus sign and reports overflow through ec, and end ==
  // last refuses trailing text. So "12x", "" and " 12" all fail. The value may have been written
  // even when the result is false.
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && end == last && first != last && value >= min && value <= max;
}

// tcp:HOST:PORT, HOST a name, an IPv4 address or a bracketed IPv6 address.
bool valid_tcp(const std::string& rest) {
  // The last colon splits off the port, so "[::1]:23" gives host "[::1]" and port 23. Without
  // brackets "::1:23" would leave host "::1", which the final test refuses because it still holds
  // a colon.
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = rest.substr(0, colon);
  long port = 0;
  if (!whole_number(rest.substr(colon + 1), 1, 65535, port)) return false;
  if (host.front() == '[') return host.size() > 2 && host.back() == ']';
  return host.find_first_of(":[] ") == std::string::npos;
}

bool valid_line(const std::string& form) {
  if (form == "stdio") return true;
  if (form.rfind("tty:", 0) == 0) {
    size_t comma = form.find(',');
    if (comma == std::string::npos) return form.size() > 4;
    // A comma past index 4 means at least one character of path after "tty:", and everything from
    // the first comma on must be ",nocd". A path that itself holds a comma is therefore refused.
    return comma > 4 && form.compare(comma, std::string::npos, ",nocd") == 0;
  }
  long fd = 0;
  if (form.rfind("fd:", 0) == 0) return whole_number(form.substr(3), 0, 1'000'000, fd);
  if (form.rfind("tcp:", 0) == 0) return valid_tcp(form.substr(4));
  return false;
}

bool valid_attach_target(const std::string& which) {
  long pid = 0;
  if (which.rfind("pid:", 0) == 0) return whole_number(which.substr(4), 1, 1L << 30, pid);
  return !which.empty();
}

// The values start at 256 to stay clear of what else getopt_long returns: 1 for a positional word,
// 'h' and '?'. Their order must match the rows of long_options, because the error messages look up
// a row as optopt - OPT_LINE.
enum Option : int {
  OPT_LINE = 256,
  OPT_TELNET,
  OPT_NO_TELNET,
  OPT_CHARSET,
  OPT_UART,
  OPT_SYSOP,
  OPT_LOG,
  OPT_NAME,
  OPT_ATTACH,
  OPT_HELP,
};

const option long_options[] = {
    {"line", required_argument, nullptr, OPT_LINE},
    {"telnet", no_argument, nullptr, OPT_TELNET},
    {"no-telnet", no_argument, nullptr, OPT_NO_TELNET},
    {"charset", required_argument, nullptr, OPT_CHARSET},
    {"uart", required_argument, nullptr, OPT_UART},
    {"sysop", required_argument, nullptr, OPT_SYSOP},
    {"log", required_argument, nullptr, OPT_LOG},
    {"name", required_argument, nullptr, OPT_NAME},
    {"attach", optional_argument, nullptr, OPT_ATTACH},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// One option's value into `out`; false with a message for a value it cannot take.
bool take_option(int opt, const std::string& value, CommandLine& out, std::string& error) {
  const auto refuse = [&](const char* name, const char* allowed) {
    error = std::string("korva: --") + name + " must be " + allowed + ", not \"" + value + "\"";
    return false;
  };
  switch (opt) {
    case OPT_LINE:
      if (!valid_line(value))
        return refuse("line", "tty:PATH[,nocd], stdio, fd:N or tcp:HOST:PORT");
      out.line = value;
      return true;
    case OPT_TELNET:
      out.telnet = true;
      out.no_telnet = false;
      return true;
    case OPT_NO_TELNET:
      out.telnet = false;
      out.no_telnet = true;
      return true;
    case OPT_CHARSET:
      if (value == "cp437" || value == "CP437")
        out.charset = host::Charset::Cp437;
      else if (value == "utf8" || value == "UTF8" || value == "utf-8" || value == "UTF-8")
        out.charset = host::Charset::Utf8;
      else
        return refuse("charset", "cp437 or utf8");
      return true;
    case OPT_UART:
      if (value == "16550a" || value == "16550A")
        out.uart = UartModelOption::Uart16550A;
      else if (value == "16450")
        out.uart = UartModelOption::Uart16450;
      else if (value == "8250")
        out.uart = UartModelOption::Uart8250;
      else
        return refuse("uart", "16550a, 16450 or 8250");
      return true;
    case OPT_SYSOP:
      if (value == "tty")
        out.sysop = SysopMode::Tty;
      else if (value == "none")
        out.sysop = SysopMode::None;
      else
        return refuse("sysop", "tty or none");
      return true;
    case OPT_LOG:
      if (value.empty()) return refuse("log", "a file's path or none");
      out.log_off = value == "none";
      out.log_path = out.log_off ? "" : value;
      return true;
    case OPT_NAME:
      if (value == "real")
        out.name = NameRule::Real;
      else if (value == "alias")
        out.name = NameRule::Alias;
      else
        return refuse("name", "real or alias");
      return true;
    case OPT_ATTACH:
      out.attach = true;
      out.attach_target = value;
      return true;
    case OPT_HELP:
      out.help = true;
      return true;
  }
  return false;
}

// getopt_long keeps its place in globals: one parse at a time.
std::mutex getopt_mutex;

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine& out, std::string& error) {
  out = CommandLine{};
  error.clear();
  // getopt_long moves the words behind the options: it works on a copy.
  std::vector<std::string> copies(argv, argv + argc);
  std::vector<char*> args;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);

  std::lock_guard<std::mutex> hold(getopt_mutex);
  optind = 0;  // a fresh start, whatever an earlier parse left
  opterr = 0;  // the messages are ours
  for (;;) {
    int index = -1;
    // "-" first keeps the words in place, each handed over in its order (as option 1), so
    // a word such as PORT:03F8:4 stays the second word wherever options come.
    int opt = getopt_long(argc, args.data(), "-h", long_options, &index);
    if (opt == -1) break;
    // optind has moved past the word just read, so the one before it is what the user typed. The
    // message for an unknown long option needs it.
    const std::string given = optind > 0 && optind <= argc ? copies[size_t(optind - 1)] : "";
    if (opt == 1) {
      out.words.push_back(optarg);
      continue;
    }
    if (opt == 'h') opt = OPT_HELP;
    if (opt == '?' || opt == ':') {
      // optopt tells the failures apart: a long option's own value when its argument was missing
      // or unwanted, a character for an unknown short option, 0 for an unknown or ambiguous long
      // one. For --telnet=1 it is OPT_TELNET, row 1, whose no_argument gives "takes no value".
      if (optopt >= OPT_LINE)
        error = "korva: --" + std::string(long_options[optopt - OPT_LINE].name) +
                (long_options[optopt - OPT_LINE].has_arg == no_argument ? " takes no value"
                                                                        : " needs a value");
      else if (optopt != 0)
        error = std::string("korva: unknown option \"-") + char(optopt) + "\"";
      else
        error = "korva: unknown or ambiguous option \"" + given + "\"";
      return false;
    }
    // Tested before take_option, which gets "" for both a bare --attach and "--attach=". Here
    // optarg is null for the bare form, which lists the doors, and points to "" for the other,
    // which is refused.
    if (opt == OPT_ATTACH && optarg && !valid_attach_target(optarg)) {
      error = std::string("korva: --attach must be --attach=NODE or --attach=pid:PID, not \"") +
              optarg + "\"";
      return false;
    }
    if (!take_option(opt, optarg ? optarg : "", out, error)) return false;
  }
  // Only words after "--" are left here; they are positional even when they begin with a dash.
  for (int i = optind; i < argc; ++i) out.words.push_back(copies[size_t(i)]);
  // Help needs no drop file, so it leaves before the checks on the words. A bad option met in the
  // loop has still failed the parse.
  if (out.help) return true;
  if (out.attach && !out.words.empty()) {
    error = "korva: --attach takes no drop file";
    return false;
  }
  if (!out.attach && out.words.empty()) {
    error = "korva: no drop file given";
    return false;
  }
  return true;
}
