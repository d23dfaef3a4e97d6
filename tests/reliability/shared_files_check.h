// What must hold of a door directory's shared files after any call, finished or killed and
// followed by another: every record whole and at the place its number names, no name twice,
// index.hs the ten best totals of the records in rank order, KORVA.HS built from exactly
// that index, and no unfinished update left behind; and no error from korvaq check-all.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace reliability {

struct SharedFiles {
  std::map<std::string, long> points;  // by player name, as the records hold them
  long records = 0;
  std::vector<std::string> problems;  // empty when everything holds
};

SharedFiles check_shared_files(const std::string& dir);

std::string read_file(const std::string& path);  // "" when missing

}  // namespace reliability
