// The korva program: the command line, the emulated PC and its host back ends (the caller's
// line, the sysop's terminal, signals), and the door run itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/localscreen.h"
#include "door/door_state.h"
#include "door/hardware.h"
#include "game/call_summary.h"
#include "game/command_line.h"
#include "game/korva_main.h"
#include "host/attach_client.h"
#include "host/charset_line.h"
#include "host/clock.h"
#include "host/cp437_table.h"
#include "host/door_log.h"
#include "host/line_factory.h"
#include "host/signals.h"
#include "host/sysop_terminal.h"
#include "host/watch_server.h"
#include "pc/machine.h"
#include "pc/signal_watch.h"
#include "pc/sysop_console.h"
#include "pc/uart.h"
#include "session/dropfile.h"

namespace {

void write_stderr(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

bool same_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

// The caller's line descriptors, to keep the sysop's output and messages off them.
std::vector<int> caller_fds(const std::string& line) {
  if (line == "stdio") return {0, 1};
  if (line.rfind("fd:", 0) == 0) return {std::atoi(line.c_str() + 3)};
  return {};
}

bool is_caller_line(int fd, const std::vector<int>& callers) {
  for (int c : callers)
    if (fd == c || same_file(fd, c)) return true;
  return false;
}

// The door's controlling terminal (/dev/tty) is the terminal on `fd`.
bool is_controlling_terminal(int fd) {
  pid_t session = getsid(0);
  return isatty(fd) && session >= 0 && tcgetsid(fd) == session;
}

// The PORT:BBBB:I option of the one word after the drop file, the only one the door reads it
// from, parsed as the door parses it: the UART must sit where the door will look for it.
bool port_option_base(const std::vector<std::string>& words, uint16_t& base, int& irq) {
  return words.size() > 1 && parse_port_word(words[1].c_str(), base, irq) == 1;
}

// Why the PORT option's UART cannot be where it says: its eight registers would run past
// the end of the I/O space, or lie on a device of the PC (the interrupt controller). Empty
// when it can.
std::string port_problem(const pc::Machine& m, const std::string& word, uint16_t base) {
  constexpr unsigned REGISTERS = 8;
  char range[16];
  std::snprintf(range, sizeof range, "%04X-%04X", unsigned(base), (base + REGISTERS - 1) & 0xFFFF);
  const std::string where = word + " puts the serial port's registers at " + range;
  const char* const hint = " (COM1's UART is PORT:03F8:4)";
  if (base > 0x10000 - REGISTERS) return where + ", past the end of the I/O space (FFFF)" + hint;
  for (unsigned p = base; p < base + REGISTERS; ++p)
    if (m.device_at(uint16_t(p))) return where + ", on a device of the PC" + hint;
  return "";
}

bool is_open_socket(int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Picks the line (and the codec) a port is wired to when the door first touches it, so
// that the drop file, read by then, can name it; `origin` names where a line that cannot
// be opened came from, for the message.
using LineChooser =
    std::function<void(std::string& form, host::TelnetMode& telnet, std::string& origin)>;

// A message on the local screen (int 10h teletype): before the door takes the screen over
// that is where its own start-up failures go, and what is copied to stderr.
void show_on_local_screen(pc::Machine& m, const std::string& text) {
  for (char c : text) {
    pc::Regs r;
    r.set_ah(0x0E);
    r.set_al(uint8_t(c));
    m.int86(0x10, r);
  }
}

// The serial ports the door may use. Each is wired to its host line the first time the
// door touches its registers, so only the port the drop file (or PORT:) names is opened.
class ComPort final : public pc::PortDevice {
 public:
  ComPort(pc::Machine& m, uint16_t base, int irq, std::string line_spec, host::TelnetMode telnet,
          host::Charset charset, pc::UartModel model, pc::SignalWatch& signals, LineChooser choose)
      : m_(m),
        signals_(signals),
        base_(base),
        irq_(irq),
        spec_(std::move(line_spec)),
        telnet_(telnet),
        charset_(charset),
        model_(model),
        choose_(std::move(choose)) {
    m_.map_ports(base_, 8, this);
  }
  ~ComPort() override {
    if (uart_) signals_.set_uart(nullptr);
    uart_.reset();
    m_.unmap_ports(this);
  }
  uint8_t read_port(uint16_t offset) override { return open() ? uart_->read_port(offset) : 0xFF; }
  void write_port(uint16_t offset, uint8_t value) override {
    if (open()) uart_->write_port(offset, value);
  }

 private:
  bool open() {
    if (uart_) return true;
    std::string origin;
    if (choose_) choose_(spec_, telnet_, origin);
    std::string error;
    line_ = host::open_line(spec_, telnet_, error);
    // The door touches the port while it starts (before sign-in): a caller's line that
    // cannot be opened ends the run there, as a drop file that cannot be read does.
    if (!line_) {
      show_on_local_screen(m_, "korva: " + origin + error + "\r\n");
      throw pc::ProcessExit{1};
    }
    line_ = host::with_charset(std::move(line_), charset_);
    m_.unmap_ports(this);
    uart_ = std::make_unique<pc::Uart>(m_, base_, irq_, *line_, model_);
    signals_.set_uart(uart_.get());
    return true;
  }

  pc::Machine& m_;
  pc::SignalWatch& signals_;
  uint16_t base_;
  int irq_;
  std::string spec_;
  host::TelnetMode telnet_;
  host::Charset charset_;
  pc::UartModel model_;
  LineChooser choose_;
  std::unique_ptr<host::Line> line_;
  std::unique_ptr<pc::Uart> uart_;
};

pc::UartModel model_of(UartModelOption o) {
  switch (o) {
    case UartModelOption::Uart8250:
      return pc::UartModel::Uart8250;
    case UartModelOption::Uart16450:
      return pc::UartModel::Uart16450;
    default:
      return pc::UartModel::Uart16550A;
  }
}

// Until the door has taken the screen over (its window hook in front of int 10h), what the
// local screen shows is a start-up message: it is copied to stderr. From then on the
// sysop's terminal, if there is one, shows the screen.
class StartupWatch final : public pc::TimedDevice {
 public:
  StartupWatch(pc::Machine& m, bool copy_to_stderr, std::function<void()> on_takeover)
      : m_(m), on_takeover_(std::move(on_takeover)), copy_to_stderr_(copy_to_stderr) {
    m_.video().text_tap = [this](uint8_t ch) {
      service(0);
      if (!done_) copy(ch);
    };
    m_.add_device(this);
  }
  bool taken_over() const { return taken_over_; }
  ~StartupWatch() override { finish(); }
  // The door has ended without taking the screen over: what it said was a start-up failure.
  void end() { finish(); }
  void service(uint64_t) override {
    if (done_) return;
    pc::Handler video = m_.get_vector(0x10);
    auto* target = video.target<void (*)(pc::Regs&)>();
    if (target && *target == &window_guard_video) {
      taken_over_ = true;
      finish();
      if (on_takeover_) on_takeover_();
    }
  }

 private:
  void copy(uint8_t ch) {
    if (ch == '\n') {
      log_said();
    } else if (said_.size() < 512) {
      said_.push_back(char(ch));
    }
    if (!copy_to_stderr_ || ch == '\r' || ch == '\a') return;
    std::string out;
    if (ch == '\n' || ch >= 0x20)
      host::append_utf8(out, ch < 0x80 ? uint32_t(ch) : host::cp437_to_unicode[ch]);
    else
      out = "?";
    write_stderr(out);
    line_open_ = ch != '\n';
  }
  // Taken out first: a log that fails says so on this same screen.
  void log_said() {
    const std::string line = std::move(said_);
    said_.clear();
    host::log_screen_message(line, "error");
  }
  void finish() {
    if (done_) return;
    done_ = true;
    // The screen's messages end without a line end; a BBS's log wants whole lines.
    if (line_open_) write_stderr("\n");
    log_said();
    m_.video().text_tap = nullptr;
    m_.remove_device(this);
  }
  pc::Machine& m_;
  std::function<void()> on_takeover_;
  bool copy_to_stderr_;
  bool done_ = false;
  bool taken_over_ = false;
  bool line_open_ = false;  // a copied line still waits for its end
  std::string said_;        // the line being shown, for the log
};

// The drop file's kind, by the reader that read it.
const char* dropfile_kind() {
  if (door.drop_is_door32) return "DOOR32.SYS";
  if (door.pcboard_read)
    return door.pcboard_old_layout ? "PCBOARD.SYS (old layout)" : "PCBOARD.SYS";
  if (door.drop_is_callinfo) return "CALLINFO.BBS";
  if (door.drop_is_dorinfo) return "DORINFOn.DEF";
  if (door.drop_is_generic) return "GENERIC.SYS";
  return "DOOR.SYS";
}

std::string how_the_call_ended(bool started) {
  if (!started) return "the door did not start";
  if (door.no_carrier_at_start == 1) return "no carrier when the door started";
  switch (door.exit_reason) {
    case EXIT_CARRIER_LOST:
      return "carrier lost";
    case EXIT_KEYBOARD_TIMEOUT:
      return "keyboard timeout";
    case EXIT_SYSOP_RETURN:
      return "sent back by the sysop";
    case EXIT_TIME_EXPIRED:
      return "time expired";
    default:
      return "returned to the BBS";
  }
}

std::string minutes_and_seconds(std::chrono::steady_clock::duration d) {
  const long s = long(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  char text[32];
  std::snprintf(text, sizeof text, "%ldm %02lds", s / 60, s % 60);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a hang-up or a termination request from now on is kept for the call.
  host::install_signal_handlers();
  CommandLine cl;
  std::string error;
  if (!parse_command_line(argc, argv, cl, error)) {
    write_stderr(error + "\n" + usage_text);
    return USAGE_EXIT;
  }
  if (cl.help) {
    std::fputs(usage_text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (cl.attach) return host::attach_main(cl.attach_target);
  const auto started = std::chrono::steady_clock::now();

  std::vector<int> callers = caller_fds(cl.line);
  bool stderr_free = !is_caller_line(2, callers);
  // The door log, from the first line on; every line says the node and caller as known then.
  std::unique_ptr<host::DoorLog> log;
  if (!cl.log_off) {
    log = std::make_unique<host::DoorLog>(cl.log_path.empty() ? "KORVA.LOG" : cl.log_path, "korva");
    log->identity = [](std::string& node, std::string& caller) {
      const host::watch::DoorInfo info = summarise_call();
      node = info.node;
      caller = info.caller;
    };
    host::set_door_log(log.get());
  }
  // What the sysop hears of even when nothing shows the door's screen.
  auto tell_sysop = [&](const std::string& text) {
    if (stderr_free) write_stderr("korva: " + text + "\n");
    host::log_event("warning", text);
  };
  // --line names the caller's line whatever the drop file says.
  door.line_given = cl.line.empty() ? 0 : 1;
  door.name_choice = cl.name == NameRule::Real    ? NAME_REAL
                     : cl.name == NameRule::Alias ? NAME_ALIAS
                                                  : NAME_AS_KIND;

  host::RealClock clock;
  pc::Machine machine(clock);
  pc::set_machine(&machine);
  pc::SignalWatch signals(machine, nullptr);
  bool screen_taken = false;
  // A log that cannot be written is said once, on the sysop's screen (copied to stderr
  // until the door takes the screen) and on stderr; the call goes on.
  if (log)
    log->on_trouble = [&](const std::string& why) {
      show_on_local_screen(machine, "\r\nkorva: " + why + "\r\n");
      if (screen_taken && stderr_free) write_stderr("korva: " + why + "\n");
    };

  // The serial ports: with --line, whichever COM address the door opens reaches it;
  // without, COM1-COM4 are /dev/ttyS0-3.
  std::vector<std::unique_ptr<ComPort>> ports;
  pc::UartModel model = model_of(cl.uart);
  uint16_t port_base = 0;
  int port_irq = 0;
  bool port_given = port_option_base(cl.words, port_base, port_irq);
  // Checked before any port is wired: the serial ports are devices too.
  const std::string bad_port = port_given ? port_problem(machine, cl.words[1], port_base) : "";
  // A DOOR32.SYS telnet call: its comm handle, when that is an open socket, is the line;
  // otherwise the caller is on standard I/O (the BBS speaks telnet and runs the door on a
  // pseudo-terminal), without the codec. The BBS that hands over a socket has negotiated the
  // session already: the codec takes commands out of what arrives but opens no negotiation
  // of its own, unless --telnet says the door is the telnet server. The command line
  // overrides both.
  std::string opened_line;
  LineChooser choose = [&](std::string& form, host::TelnetMode& telnet, std::string& origin) {
    if (door.drop_is_door32 == 1 && cl.line.empty() && door.door32_comm_type == 2) {
      if (is_open_socket(door.door32_handle)) {
        form = "fd:" + std::to_string(door.door32_handle);
        telnet = cl.no_telnet ? host::TelnetMode::Off
                 : cl.telnet  ? host::TelnetMode::Negotiate
                              : host::TelnetMode::Quiet;
        origin = "the DOOR32.SYS comm handle: ";
      } else {
        form = "stdio";
      }
    }
    opened_line = form;
  };
  auto add_port = [&](uint16_t base, int irq, std::string form) {
    ports.push_back(
        std::make_unique<ComPort>(machine, base, irq, std::move(form),
                                  cl.telnet ? host::TelnetMode::Negotiate : host::TelnetMode::Off,
                                  cl.charset, model, signals, choose));
  };
  if (port_given && port_irq >= 0 && port_irq < 8) {
    int table = -1;
    for (int i = 0; i < 4; ++i)
      if (com_port_table[i].base == port_base) table = i;
    if (!cl.line.empty())
      add_port(port_base, port_irq, cl.line);
    else if (table >= 0)
      add_port(port_base, port_irq, "tty:/dev/ttyS" + std::to_string(table));
  }
  for (int i = 0; i < 4; ++i) {
    if (port_given && com_port_table[i].base == port_base) continue;
    add_port(com_port_table[i].base, com_port_table[i].irq,
             cl.line.empty() ? "tty:/dev/ttyS" + std::to_string(i) : cl.line);
  }

  // The sysop's terminal: drawn once the door has started.
  std::unique_ptr<host::SysopTerminal> terminal;
  std::unique_ptr<pc::SysopConsole> sysop_console;
  // Watchers (korva --attach) see the same screen and type on the same keyboard.
  std::unique_ptr<host::WatchServer> watch_server;
  std::unique_ptr<pc::SysopConsole> watch_console;
  // As the BBS gave it: the door's own copy of its words is upper-cased, as DOS does.
  const std::string drop_file_given = cl.words.empty() ? std::string() : cl.words[0];
  StartupWatch startup(machine, stderr_free, [&] {
    screen_taken = true;
    const std::string line_form = door.local_mode == 1   ? "local"
                                  : !opened_line.empty() ? opened_line
                                  : !cl.line.empty()     ? cl.line
                                                         : "none";
    host::log_event("start", "drop file " + drop_file_given + " read as " + dropfile_kind() +
                                 ", line " + line_form + ", charset " +
                                 (cl.charset == host::Charset::Utf8 ? "utf8" : "cp437"));
    std::string unwatched;
    watch_server = host::open_watch_server(summarise_call().node, summarise_call, unwatched);
    if (watch_server)
      watch_console = std::make_unique<pc::SysopConsole>(machine, *watch_server);
    else
      tell_sysop("this door cannot be watched: " + unwatched);
    // By now the drop file is read and the caller's line open: the sysop's screen keeps off
    // whichever line that is.
    if (cl.line.empty() && !opened_line.empty()) callers = caller_fds(opened_line);
    bool want_terminal = cl.sysop == SysopMode::Tty;
    if (cl.sysop == SysopMode::Auto) {
      int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      want_terminal = tty >= 0;
      if (tty >= 0) ::close(tty);
      for (int fd : callers)
        if (is_controlling_terminal(fd)) want_terminal = false;
    }
    // A drop file for a local call (COM0, "Local") keeps the door off every serial line.
    if (!cl.line.empty() && door.local_mode == 1)
      tell_sysop("the drop file describes a local call; --line=" + cl.line +
                 " is not used (a PORT: word makes the call remote)");
    if (!want_terminal) return;
    std::string why;
    terminal = host::SysopTerminal::open_controlling(&why);
    if (!terminal) {
      tell_sysop("no sysop terminal: " + why);
      return;
    }
    // A terminal too small for the screen shows a message until it is made larger; the
    // door goes on meanwhile, and a watcher elsewhere sees it.
    if (watch_server) {
      std::string node = summarise_call().node;
      terminal->set_too_small_note("The door goes on meanwhile; korva --attach" +
                                   (node.empty() ? "" : "=" + node) +
                                   " watches it from another terminal.");
    }
    sysop_console = std::make_unique<pc::SysopConsole>(machine, *terminal);
    machine.dos().child_on_terminal = true;
  });

  // A UART the door could not drive: a start-up failure, before the door takes anything.
  if (!bad_port.empty()) {
    show_on_local_screen(machine, "korva: " + bad_port + "\r\n");
    startup.end();
    return 1;
  }

  std::vector<char*> door_argv;
  door_argv.push_back(argv[0]);
  for (std::string& w : cl.words) door_argv.push_back(w.data());
  door_argv.push_back(nullptr);

  // Warnings no sysop may miss reach stderr when no terminal shows the door's screen.
  host::set_headless_notice([&](const std::string& text) {
    if (!terminal && stderr_free) write_stderr("korva: " + text + "\n");
  });

  int code = 0;
  try {
    korva_main(int(door_argv.size() - 1), door_argv.data());
  } catch (const pc::ProcessExit& e) {
    code = e.code;
  }
  startup.end();
  if (door.no_carrier_at_start == 1) {
    std::string line = opened_line.empty() ? cl.line : opened_line;
    std::string hint = line.rfind("tty:", 0) == 0 && line.find(",nocd") == std::string::npos
                           ? " (a cable without DCD: --line=" + line + ",nocd)"
                           : "";
    tell_sysop("no carrier on " + (line.empty() ? std::string("the line") : line) +
               " when the door started: the call ended at once" + hint);
  }
  host::log_event("end", how_the_call_ended(startup.taken_over()) + ", exit code " +
                             std::to_string(code) + ", " +
                             minutes_and_seconds(std::chrono::steady_clock::now() - started) +
                             " on line");
  host::set_headless_notice(nullptr);
  host::set_door_log(nullptr);
  if (log) log->on_trouble = nullptr;
  if (sysop_console) sysop_console->flush();
  if (watch_console) watch_console->flush();
  sysop_console.reset();  // made after the watchers' console: undone first
  watch_console.reset();
  watch_server.reset();
  if (terminal) terminal->close();
  ports.clear();
  pc::set_machine(nullptr);
  return code;
}
