// korvaq: the sysop's tool for the question file KORVA.DAT.
//   korvaq check KORVA.DAT           report what the door would get wrong
//   korvaq build SOURCE KORVA.DAT    build KORVA.DAT from "question | answer" lines
//   korvaq text KORVA.DAT            print a KORVA.DAT in the source form
// Exit status: 0 no findings, 1 errors (nothing is built), 2 warnings only, 3 usage or a
// file that cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "question_file.h"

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
  std::cerr << "usage: korvaq check KORVA.DAT\n"
               "       korvaq build SOURCE.TXT KORVA.DAT\n"
               "       korvaq text KORVA.DAT\n"
               "Source lines are \"question | answer\"; '#' begins a comment line.\n";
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

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "check" && argc == 3) return check(argv[2]);
  if (command == "build" && argc == 4) return build(argv[2], argv[3]);
  if (command == "text" && argc == 3) return text(argv[2]);
  return usage();
}
