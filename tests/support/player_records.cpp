/*
 * Cuts the player file into fixed-size records and decodes each field by its offset. A fault is
 * noted as text and decoding goes on, so one pass reports several faults and the rows still line
 * up with their records.
 */
#include "support/player_records.h"

#include <algorithm>
#include <cstring>

#include "game/file_layouts.h"

namespace test {

namespace {

// Name at 0-25, number 26-30, date 31-38, a blank at 39, points 40-72, question 73-76 and its NUL
// at 77, then 'Q', CR and LF at 78-80.
constexpr size_t RECORD_BYTES = 81;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string where(size_t record) {
  return "record " + std::to_string(record + 1) + ": ";
}

// Decimal digits from `at`, then only NULs to `end`; -1 when the field is not so.
long digits_then_nuls(const std::string& r, size_t at, size_t end) {
  size_t i = at;
  // At most nine digits go into the value, which keeps it below 1000000000; a tenth then fails the
  // NUL test and gives -1.
  long value = 0;
  while (i < end && is_digit(r[i]) && i - at < 9) value = value * 10 + (r[i++] - '0');
  if (i == at) return -1;
  for (; i < end; ++i)
    if (r[i] != 0) return -1;
  return value;
}

void check_record(const std::string& r, size_t n, PlayerRow& row,
                  std::vector<std::string>& faults) {
  const char* rec = r.data();
  const void* nul = std::memchr(rec, 0, 26);
  // Equality means the marker fills all 26 bytes, so it is tested before a missing NUL can count
  // as a fault.
  if (r.compare(0, 26, layouts::REMOVED_NAME) == 0) {
    row.name = layouts::REMOVED_NAME;  // the sysop removed the player: the record keeps its place
  } else if (!nul) {
    faults.push_back(where(n) + "name field without its NUL");
  } else {
    row.name.assign(rec, static_cast<const char*>(nul));
  }
  // The number: its digits, then a NUL unless it has five; what follows is the "    " the
  // digits were written over, and the field's own NUL.
  size_t i = 26;
  while (i < 31 && is_digit(r[i])) row.number = row.number * 10 + (r[i++] - '0');
  if (i == 26 || (i < 31 && r[i] != 0)) faults.push_back(where(n) + "number field unreadable");
  // Numbers count from 1 in file order: the record at byte 81 has n = 1 and must hold 2.
  if (row.number != int(n + 1))
    faults.push_back(where(n) + "holds number " + std::to_string(row.number));
  row.date = r.substr(31, 8);
  const std::string& d = row.date;
  if (!(is_digit(d[0]) && is_digit(d[1]) && d[2] == '/' && is_digit(d[3]) && is_digit(d[4]) &&
        d[5] == '/' && is_digit(d[6]) && is_digit(d[7])))
    faults.push_back(where(n) + "date field unreadable");
  if (r[39] != ' ') faults.push_back(where(n) + "separator overwritten");
  row.points = digits_then_nuls(r, 40, 73);
  if (row.points < 0) faults.push_back(where(n) + "point field unreadable");
  i = 73;
  while (i < 77 && is_digit(r[i])) row.question = row.question * 10 + (r[i++] - '0');
  if (i == 73 || r[77] != 0) faults.push_back(where(n) + "question field unreadable");
  if (r[78] != 'Q' || r[79] != '\r' || r[80] != '\n')
    faults.push_back(where(n) + "record mark or line end overwritten");
}

}  // namespace

bool text_safe(const std::string& name) {
  return name.find_first_of(std::string("\r\n\x1a", 3)) == std::string::npos;
}

bool printable(const std::string& name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, CP437 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

std::vector<PlayerRow> read_players(const std::string& bytes, std::vector<std::string>& faults) {
  std::vector<PlayerRow> rows;
  if (bytes.size() % RECORD_BYTES != 0)
    faults.push_back("KRVAUSER.FIL is " + std::to_string(bytes.size()) +
                     " bytes, not whole records");
  // Reads whole records only: 200 bytes give two records (162 bytes), and the 38 left over show up
  // just in the size fault.
  for (size_t n = 0; (n + 1) * RECORD_BYTES <= bytes.size(); ++n) {
    PlayerRow row;
    check_record(bytes.substr(n * RECORD_BYTES, RECORD_BYTES), n, row, faults);
    if (!text_safe(row.name)) faults.push_back(where(n) + "name holds a CR, LF or Ctrl-Z");
    rows.push_back(row);
  }
  return rows;
}

}  // namespace test
