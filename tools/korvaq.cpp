// korvaq: the sysop's tool for the door's files.
//   korvaq check KORVA.DAT           report what the door would get wrong
//   korvaq build SOURCE KORVA.DAT    build KORVA.DAT from "question | answer" lines
//   korvaq text KORVA.DAT            print a KORVA.DAT in the source form
//   korvaq import PACK, players, season-reset, remove-player NAME, repair, check-all,
//   bulletin: the chores on a door directory (the current one, or --dir=DIR); see usage().
// Exit status: 0 no findings, 1 errors (nothing is built or changed), 2 warnings only (or
// done with findings), 3 usage or a file that cannot be read or written, 4 the door files
// stayed locked by a node past the wait.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "question_file.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"
#include "sysop/import.h"

namespace {

constexpr int USAGE = 3;

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int usage() {
  std::cerr
      << "usage: korvaq check KORVA.DAT\n"
         "       korvaq build SOURCE.TXT KORVA.DAT\n"
         "       korvaq text KORVA.DAT\n"
         "Source lines are \"question | answer\"; '#' begins a comment line.\n"
         "\n"
         "On a door directory (the current one, or --dir=DIR; --wait=SECONDS for the lock):\n"
         "       korvaq import PACK.csv|PACK.json [--format=csv|opentdb] [--header|--no-header]\n"
         "                     [--no-boolean] [--skip-bad] [--replace]\n"
         "       korvaq players\n"
         "       korvaq season-reset [--clear-records]\n"
         "       korvaq remove-player NAME\n"
         "       korvaq repair\n"
         "       korvaq check-all\n"
         "       korvaq bulletin [--format=text|ansi|html|json] [--cp437]\n";
  return USAGE;
}

int cannot(const char* what, const char* path) {
  std::cerr << "korvaq: cannot " << what << " " << path << "\n";
  return USAGE;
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
  const std::string temp = std::string(out_path) + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !(out << korvaq::build_dat(questions)) || !out.flush())
      return cannot("write", temp.c_str());
  }
  if (std::rename(temp.c_str(), out_path) != 0) {
    std::remove(temp.c_str());
    return cannot("write", out_path);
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

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

// The door-directory commands: words, and options as --name or --name=value.
int chore(const std::string& command, int argc, char** argv) {
  std::vector<std::string> words;
  std::map<std::string, std::string> opts;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      words.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    opts[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
        eq == std::string::npos ? "" : a.substr(eq + 1);
  }
  const auto take = [&](const char* name) {
    const auto it = opts.find(name);
    if (it == opts.end()) return std::optional<std::string>();
    std::string v = it->second;
    opts.erase(it);
    return std::optional<std::string>(v);
  };
  const std::string dir = take("dir").value_or(".");
  int wait_ms = sysop::LOCK_WAIT_MS;
  if (const auto w = take("wait")) wait_ms = int(std::atof(w->c_str()) * 1000);
  // A mistyped --dir is no door directory, not an empty one.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::cerr << "korvaq: " << dir << " is no door directory; nothing was changed\n";
    return sysop::FILE_ERROR;
  }

  int status = -1;
  if (command == "players" && words.empty()) {
    if (opts.empty()) status = report(sysop::list_players(dir, wait_ms));
  } else if (command == "season-reset" && words.empty()) {
    const bool clear = take("clear-records").has_value();
    if (opts.empty()) status = report(sysop::season_reset(dir, clear, today(), wait_ms));
  } else if (command == "remove-player" && words.size() == 1) {
    if (opts.empty()) status = report(sysop::remove_player(dir, words[0], wait_ms));
  } else if (command == "repair" && words.empty()) {
    if (opts.empty()) status = report(sysop::repair(dir, wait_ms));
  } else if (command == "check-all" && words.empty()) {
    if (opts.empty()) {
      const sysop::CheckReport r = sysop::check_all(dir, {true, wait_ms});
      (r.exit_status() == 4 ? std::cerr : std::cout) << r.format();
      status = r.exit_status();
    }
  } else if (command == "bulletin" && words.empty()) {
    const std::string format = take("format").value_or("text");
    const bool cp437 = take("cp437").has_value();
    if (opts.empty()) status = report(sysop::bulletin(dir, format, cp437, wait_ms));
  } else if (command == "import" && words.size() == 1) {
    sysop::ImportOptions o;
    if (const auto f = take("format")) {
      if (*f == "csv")
        o.format = sysop::ImportOptions::Format::csv;
      else if (*f == "opentdb" || *f == "json")
        o.format = sysop::ImportOptions::Format::opentdb;
      else
        return usage();
    }
    if (take("header")) o.header = sysop::ImportOptions::Header::first_row;
    if (take("no-header")) o.header = sysop::ImportOptions::Header::none;
    o.keep_boolean = !take("no-boolean").has_value();
    o.skip_bad = take("skip-bad").has_value();
    o.replace = take("replace").has_value();
    if (opts.empty()) status = report(sysop::import_pack(dir, words[0], o, wait_ms));
  }
  if (status >= 0) return status;
  for (const auto& [name, value] : opts) std::cerr << "korvaq: unknown option --" << name << "\n";
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "check" && argc == 3) return check(argv[2]);
  if (command == "build" && argc == 4) return build(argv[2], argv[3]);
  if (command == "text" && argc == 3) return text(argv[2]);
  for (const char* c :
       {"import", "players", "season-reset", "remove-player", "repair", "check-all", "bulletin"})
    if (command == c) return chore(command, argc, argv);
  return usage();
}
