// Reads the three files that the nodes of a door directory share (KRVAUSER.FIL, index.hs,
// KORVA.HS) byte by byte, checks each against its layout and the three against each other.
// Every check gives the list of faults it found; an empty list is a sound directory.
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

struct IndexEntry {
  long points = 0;
  std::string name;
};

// The records of KRVAUSER.FIL; faults of the layout (size, line ends, fields) go to `faults`.
std::vector<PlayerRow> read_players(const std::string& bytes, std::vector<std::string>& faults);
// The entries of index.hs as the game reads it back (CRs dropped, LF-ended lines).
std::vector<IndexEntry> read_index(const std::string& bytes, std::vector<std::string>& faults);
// The KORVA.HS that the game writes from these index entries.
std::string bulletin_for(const std::vector<IndexEntry>& entries);

// Whole-directory check of the three files: every layout, no name twice, record numbers in
// file order, the index sorted, each of its entries the points of that player's record, the
// best players of the records in it, and KORVA.HS the rendering of the index.
std::vector<std::string> check_shared_files(const std::string& players, const std::string& index,
                                            const std::string& bulletin);

// A name as it can be stored without damaging a text-mode file: no CR, LF or Ctrl-Z.
bool text_safe(const std::string& name);
// No byte below a blank and no DEL.
bool printable(const std::string& name);

}  // namespace test
