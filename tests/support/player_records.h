// Reads KRVAUSER.FIL byte by byte, record by record, as a test that follows its players
// needs it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct PlayerRow {
  std::string name;  // the name field up to its NUL
  int number = 0;    // the record number field
  std::string date;  // MM/DD/YY
  long points = 0;
  int question = 0;
};

// The records of KRVAUSER.FIL; faults of the layout (size, line ends, fields) go to `faults`.
std::vector<PlayerRow> read_players(const std::string& bytes, std::vector<std::string>& faults);

// A name as it can be stored without damaging a text-mode file: no CR, LF or Ctrl-Z.
bool text_safe(const std::string& name);
// No byte below a blank and no DEL.
bool printable(const std::string& name);

}  // namespace test
