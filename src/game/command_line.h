// The program's command line: the door's positional words (drop file, port word) and this
// program's own options, which begin with "--" and are taken out before the words reach
// door_init:
//   korva DROPFILE [PORT:BBBB:I] [--line=tty:PATH[,nocd]|stdio|fd:N|tcp:HOST:PORT]
//         [--telnet|--no-telnet] [--charset=cp437|utf8] [--uart=16550a|16450|8250]
//         [--sysop=tty|none] [--log=PATH|none] [--name=real|alias]
//   korva --attach[=NODE|pid:PID]      (list the running doors, or watch one)
//   korva --help
// Parsed with the C library's getopt_long: options may come before, between or after the
// words, "--" ends them, and an unambiguous abbreviation of an option is taken.
#pragma once
#include <string>
#include <vector>

#include "host/charset_line.h"

enum class SysopMode { Auto, Tty, None };
enum class UartModelOption { Uart16550A, Uart16450, Uart8250 };
// Which of a drop file's names the caller plays under: as each drop-file kind gives it, or
// the real name (or the alias) wherever the file carries one.
enum class NameRule { AsDropFile, Real, Alias };

// The exit code of a command line the program cannot run: apart from the door's own codes
// (0 and 1, which a BBS reads as the call's errorlevel).
constexpr int USAGE_EXIT = 2;

struct CommandLine {
  std::vector<std::string> words;  // positional words, in order
  std::string line;                // empty: COM ports map to /dev/ttyS0-3
  // The telnet codec: --telnet or --no-telnet (the last one given wins); without either it
  // is on only for a DOOR32.SYS telnet socket.
  bool telnet = false;
  bool no_telnet = false;
  host::Charset charset = host::Charset::Cp437;  // what the caller's terminal reads
  UartModelOption uart = UartModelOption::Uart16550A;
  SysopMode sysop = SysopMode::Auto;
  std::string log_path;  // --log=PATH; empty: the door directory's KORVA.LOG
  bool log_off = false;  // --log=none
  NameRule name = NameRule::AsDropFile;
  bool help = false;
  bool attach = false;
  std::string attach_target;  // empty: list the doors
};

// Fills `out`; false with a message in `error` for an unknown or malformed option, or a
// command line that names no drop file (and is not --attach or --help).
bool parse_command_line(int argc, const char* const* argv, CommandLine& out, std::string& error);

extern const char* const usage_text;
