// korvaq: the sysop's tool for the door's files.
//   korvaq check KORVA.DAT           report what the door would get wrong
//   korvaq build SOURCE KORVA.DAT    build KORVA.DAT from "question | answer" lines
//   korvaq text KORVA.DAT            print a KORVA.DAT in the source form
//   korvaq import PACK, players, season-reset, remove-player NAME, repair, check-all,
//   bulletin: the chores on a door directory (the current one, or --dir=DIR); see usage().
// Exit status: 0 no findings, 1 errors (nothing is built or changed), 2 warnings only (or
// done with findings), 3 a file that cannot be read or written (or no door directory), 4 the
// door files stayed locked by a node past the wait, 64 a command line that cannot be run.
#include <getopt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "host/door_log.h"
#include "league/league.h"
#include "league/league_cli.h"
#include "question_file.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"
#include "sysop/door_text.h"
#include "sysop/import.h"

namespace {

constexpr int USAGE = 64;  // EX_USAGE: apart from the chores' own statuses

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

const char* const usage_text =
    "usage: korvaq check KORVA.DAT\n"
    "       korvaq build SOURCE.TXT KORVA.DAT\n"
    "       korvaq text KORVA.DAT\n"
    "Source lines are \"question | answer\"; '#' begins a comment line.\n"
    "\n"
    "On a door directory (the current one, or --dir=DIR; --wait=SECONDS for the lock;\n"
    "--log=PATH|none for the door log that import, season-reset, remove-player and repair\n"
    "add what they changed to, KORVA.LOG in the door directory by default):\n"
    "       korvaq import PACK.csv|PACK.json [--format=csv|opentdb] [--header|--no-header]\n"
    "                     [--no-boolean] [--skip-bad] [--replace]\n"
    "       korvaq players\n"
    "       korvaq season-reset [--clear-records]\n"
    "       korvaq remove-player NAME\n"
    "       korvaq repair\n"
    "       korvaq check-all\n"
    "       korvaq bulletin [--format=text|ansi|html|json] [--cp437] [--league]\n"
    "       korvaq --help\n"
    "\n";

const char* const exit_text =
    "\n"
    "Exit status: 0 done, 1 errors or refused (nothing changed), 2 warnings or done with\n"
    "findings, 3 a file that cannot be read or written or no door directory, 4 the door\n"
    "files stayed locked past the wait, 64 a command line korvaq cannot run.\n";

void print_usage(std::ostream& out) {
  out << usage_text << league::LEAGUE_USAGE << exit_text;
}

// A command line that cannot be run: why, the usage, and an exit status of its own.
int usage_error(const std::string& why) {
  std::cerr << "korvaq: " << why << "\n";
  print_usage(std::cerr);
  return USAGE;
}

int cannot(const char* what, const char* path) {
  std::cerr << "korvaq: cannot " << what << " " << path << "\n";
  return sysop::FILE_ERROR;
}

int check(const char* path) {
  std::string bytes;
  if (!read_file(path, bytes)) return cannot("read", path);
  const korvaq::Report report = korvaq::check_dat(bytes);
  std::cout << korvaq::format_report(report, path);
  return korvaq::exit_status(report);
}

int build(const char* source_path, const char* out_path) {
  std::string text;
  if (!read_file(source_path, text)) return cannot("read", source_path);
  std::vector<korvaq::Question> questions;
  const korvaq::Report report = korvaq::parse_source(text, questions);
  std::cout << korvaq::format_report(report, source_path);
  const int status = korvaq::exit_status(report);
  if (status == 1) {
    std::cout << out_path << ": not written\n";
    return status;
  }
  // Written beside the target and renamed over it, so the door never reads half a file.
  if (const std::string failed = sysop::replace_file(out_path, korvaq::build_dat(questions));
      !failed.empty()) {
    std::cerr << "korvaq: " << failed << "\n";
    return USAGE;
  }
  std::cout << out_path << ": " << questions.size() << " questions written\n";
  return status;
}

int text(const char* path) {
  std::string bytes;
  if (!read_file(path, bytes)) return cannot("read", path);
  std::cout << korvaq::to_source(bytes);
  return 0;
}

int report(const sysop::Outcome& o) {
  std::cout << o.out << std::flush;
  std::cerr << o.err;
  return o.status;
}

// What a chore changed in the door's files goes to the door log (`log_path`, empty for
// none), a line each, with the user who ran it.
void log_lines(const std::string& log_path, const std::string& command, const std::string& text) {
  if (log_path.empty() || text.empty()) return;
  host::DoorLog log(log_path, "korvaq");
  log.utf8_text = true;
  log.identity = [](std::string&, std::string& caller) {
    const passwd* pw = getpwuid(geteuid());
    caller = pw ? pw->pw_name : "uid " + std::to_string(geteuid());
  };
  log.on_trouble = [](const std::string& why) { std::cerr << "korvaq: " << why << "\n"; };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) log.write(command, line);
}

// A chore that changes the door's files logs all it said and its exit status.
int report_and_log(const std::string& log_path, const std::string& command,
                   const sysop::Outcome& o) {
  log_lines(log_path, command, o.out + o.err + "\nexit status " + std::to_string(o.status) + "\n");
  return report(o);
}

// A chore that only reads logs only what it changed first, if anything.
int report_and_log_changes(const std::string& log_path, const std::string& command,
                           const sysop::Outcome& o) {
  log_lines(log_path, command, o.changed);
  return report(o);
}

// The options, each given or not; `value` holds a value-taking option's text.
struct Given {
  std::map<std::string, std::string> options;
  std::vector<std::string> words;
  bool has(const char* name) const { return options.count(name) != 0; }
  std::optional<std::string> value(const char* name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// One option a line.
// clang-format off
const option long_options[] = {
    {"dir", required_argument, nullptr, 0},
    {"wait", required_argument, nullptr, 0},
    {"log", required_argument, nullptr, 0},
    {"format", required_argument, nullptr, 0},
    {"header", no_argument, nullptr, 0},
    {"no-header", no_argument, nullptr, 0},
    {"no-boolean", no_argument, nullptr, 0},
    {"skip-bad", no_argument, nullptr, 0},
    {"replace", no_argument, nullptr, 0},
    {"clear-records", no_argument, nullptr, 0},
    {"cp437", no_argument, nullptr, 0},
    {"help", no_argument, nullptr, 'h'},
    {"league", no_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

// The words in order and the options, with getopt_long (options anywhere, "--" ends them);
// false with a message for an unknown option or one without its value.
bool parse(int argc, char** argv, Given& given, std::string& error) {
  optind = 0;
  opterr = 0;
  for (;;) {
    int index = -1;
    const int opt = getopt_long(argc, argv, "-h", long_options, &index);
    if (opt == -1) break;
    if (opt == 1) {
      given.words.push_back(optarg);
    } else if (opt == 'h') {
      given.options["help"] = "";
    } else if (opt == 0 && index >= 0) {
      given.options[long_options[index].name] = optarg ? optarg : "";
    } else {
      const char* arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
      error = optopt == 'h' ? "--help takes no value"
              : optopt != 0 ? std::string("unknown option -") + char(optopt)
                            : std::string("unknown, ambiguous or incomplete option ") + arg;
      return false;
    }
  }
  for (int i = optind; i < argc; ++i) given.words.push_back(argv[i]);
  return true;
}

// Which options each command takes, beside --help.
const std::map<std::string, std::vector<std::string>> command_options = {
    {"check", {}},
    {"build", {}},
    {"text", {}},
    {"players", {"dir", "wait"}},
    {"repair", {"dir", "wait", "log"}},
    {"check-all", {"dir", "wait"}},
    {"remove-player", {"dir", "wait", "log"}},
    {"season-reset", {"dir", "wait", "log", "clear-records"}},
    {"bulletin", {"dir", "wait", "format", "cp437", "league"}},
    {"import",
     {"dir", "wait", "log", "format", "header", "no-header", "no-boolean", "skip-bad", "replace"}},
};

// --wait's seconds: a number from 0 to an hour.
bool wait_seconds(const std::string& text, int& wait_ms) {
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != 0 || errno != 0 || !(seconds >= 0 && seconds <= 3600)) return false;
  wait_ms = int(seconds * 1000);
  return true;
}

// A door directory holds the door's configuration or its questions: a chore anywhere else
// would make the door's files where no door looks for them.
bool is_door_directory(const std::string& dir, std::string& why) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "not a directory";
    return false;
  }
  for (const char* name : {"KORVA.CFG", "KORVA.DAT"})
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  why = "neither KORVA.CFG nor KORVA.DAT is there";
  return false;
}

// The commands on a door directory.
int chore(const std::string& command, const std::vector<std::string>& words, const Given& given) {
  const std::string dir = given.value("dir").value_or(".");
  // The door log: KORVA.LOG in the door directory, another file (a relative path from the
  // door directory, as the door's own --log), or none.
  const std::string log_option = given.value("log").value_or("KORVA.LOG");
  const std::string log_path = log_option == "none"            ? ""
                               : log_option.rfind('/', 0) == 0 ? log_option
                                                               : dir + "/" + log_option;
  int wait_ms = sysop::LOCK_WAIT_MS;
  if (const auto w = given.value("wait"); w && !wait_seconds(*w, wait_ms))
    return usage_error("--wait takes seconds from 0 to 3600, not \"" + *w + "\"");
  std::string why;
  if (!is_door_directory(dir, why)) {
    std::cerr << "korvaq: " << dir << " is no door directory (" << why
              << "); nothing was changed\n";
    return sysop::FILE_ERROR;
  }

  if (command == "players" && words.empty())
    return report_and_log_changes(log_path, command, sysop::list_players(dir, wait_ms));
  if (command == "season-reset" && words.empty())
    return report_and_log(
        log_path, command,
        sysop::season_reset(dir, given.has("clear-records"),
                            sysop::now_text("%Y-%m-%d", sysop::Zone::local), wait_ms));
  if (command == "remove-player" && words.size() == 1)
    return report_and_log(log_path, command, sysop::remove_player(dir, words[0], wait_ms));
  if (command == "repair" && words.empty())
    return report_and_log(log_path, command, sysop::repair(dir, wait_ms));
  if (command == "check-all" && words.empty()) {
    sysop::CheckReport r = sysop::check_all(dir, {true, wait_ms, true});
    if (r.lock_error.empty()) league::check_league(dir, wait_ms, r);
    log_lines(log_path, command, r.finished);
    (r.lock_error.empty() ? std::cout : std::cerr) << r.format();
    return r.exit_status();
  }
  if (command == "bulletin" && words.empty()) {
    const std::string format = given.value("format").value_or("text");
    if (given.has("league")) return report(league::bulletin(dir, format, given.has("cp437")));
    return report_and_log_changes(log_path, command,
                                  sysop::bulletin(dir, format, given.has("cp437"), wait_ms));
  }
  if (command == "import" && words.size() == 1) {
    sysop::ImportOptions o;
    if (const auto f = given.value("format")) {
      if (*f == "csv")
        o.format = sysop::ImportOptions::Format::csv;
      else if (*f == "opentdb" || *f == "json")
        o.format = sysop::ImportOptions::Format::opentdb;
      else
        return usage_error("--format of import is csv or opentdb, not \"" + *f + "\"");
    }
    if (given.has("header")) o.header = sysop::ImportOptions::Header::first_row;
    if (given.has("no-header")) o.header = sysop::ImportOptions::Header::none;
    o.keep_boolean = !given.has("no-boolean");
    o.skip_bad = given.has("skip-bad");
    o.replace = given.has("replace");
    return report_and_log(log_path, command, sysop::import_pack(dir, words[0], o, wait_ms));
  }
  return usage_error(command + " takes " +
                     (command == "remove-player" || command == "import" ? "one word" : "no words"));
}

int korvaq_main(int argc, char** argv) {
  // The league's commands read their own command line.
  if (argc > 1 && std::string(argv[1]) == "league") {
    const int status = league::league_main(argc - 1, argv + 1);
    return status < 0 ? usage_error("that is not a league command line") : status;
  }
  Given given;
  std::string error;
  if (!parse(argc, argv, given, error)) return usage_error(error);
  if (given.has("help")) {
    print_usage(std::cout);
    std::cout << std::flush;
    return std::cout ? 0 : sysop::FILE_ERROR;
  }
  if (given.words.empty()) return usage_error("no command given");
  const std::string command = given.words[0];
  const std::vector<std::string> words(given.words.begin() + 1, given.words.end());
  const auto allowed = command_options.find(command);
  if (allowed == command_options.end()) return usage_error("unknown command \"" + command + "\"");
  for (const auto& [name, value] : given.options)
    if (std::find(allowed->second.begin(), allowed->second.end(), name) == allowed->second.end())
      return usage_error(command + " takes no --" + name);
  if (command == "check" && words.size() == 1) return check(words[0].c_str());
  if (command == "build" && words.size() == 2) return build(words[0].c_str(), words[1].c_str());
  if (command == "text" && words.size() == 1) return text(words[0].c_str());
  if (command == "check" || command == "build" || command == "text")
    return usage_error(command + (command == "build" ? " takes two files" : " takes one file"));
  return chore(command, words, given);
}

}  // namespace

// Whatever korvaq did not foresee (memory running out, above all) ends it with a message
// and an exit status, never an abort: a change under way is in the intent file, which the
// next door or korvaq finishes.
int main(int argc, char** argv) {
  try {
    return korvaq_main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "korvaq: stopped: " << e.what() << "\n";
    return sysop::FILE_ERROR;
  }
}
