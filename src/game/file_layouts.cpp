/*
 * Turns values into the fixed byte layouts of the shared files and back. The record formatters
 * fill buffers that the caller owns and sizes, and parse_record checks a stored record field by
 * field, stopping at the first problem. For the ranking, enter_player writes one entry and sorts
 * the slots upward; bulletin_text and index_text then walk them from the top down, so they need
 * that sort to have run. No file is opened here and no state is kept between calls, so locking and
 * writing are the caller's part.
 */
#include "game/file_layouts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/cp437.h"

namespace layouts {

namespace {

// `digits` written with their NUL over `width` characters of `fill`; a number that fills
// the field has no NUL.
void write_number_field(char* field, long value, const char* fill, int width) {
  // The filling goes in first and the digits with their NUL over it: 7 in a field of five becomes
  // '7', NUL, two spaces, NUL.
  std::memcpy(field, fill, size_t(width));
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%ld", value);
  std::memcpy(field, digits, size_t(std::min(length + 1, width)));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The text of a field up to its first NUL.
std::string_view field_text(std::string_view record, int at, int width) {
  std::string_view f = record.substr(size_t(at), size_t(width));
  return f.substr(0, f.find('\0'));
}

// A number field as the door reads it: leading spaces skipped, digits up to anything else.
bool read_number(std::string_view field, long& value) {
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const size_t start = i;
  if (i < field.size() && field[i] == '-') ++i;
  size_t digits = i;
  while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') ++digits;
  // A field that is blank or holds just a minus sign is no number.
  if (digits == i) return false;
  // `value` is set before the rest of the field is checked, so it means something only when the
  // result is true.
  value = std::strtol(std::string(field.substr(start, digits - start)).c_str(), nullptr, 10);
  // What follows the digits must be the field's own filling.
  for (size_t k = digits; k < field.size(); ++k)
    if (field[k] != ' ' && field[k] != '\0') return false;
  return true;
}

size_t digit_run(const char* s) {
  size_t n = 0;
  while (s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

}  // namespace

// Zeroing first leaves NULs in the bytes no field writes. All 26 name bytes are copied, whatever
// follows the NUL included, so `name` must point to at least that many readable bytes; `date`
// needs eight.
void format_new_record(char* record, const char* name, long number, const char* date) {
  std::memset(record, 0, RECORD_CHARS);
  std::memcpy(record + NAME_AT, name, NAME_BYTES);
  write_number_field(record + NUMBER_AT, number, "    \0", 5);
  std::memcpy(record + DATE_AT, date, 8);
  std::memcpy(record + 39, " 0000", 5);  // separator and point field, NUL-filled
  std::memcpy(record + QUESTION_AT, "0   ", 4);
  record[MARK_AT] = 'Q';
  record[RECORD_CHARS - 1] = '\n';
}

// The points start at 9 and take at most 25 characters, so they end by byte 33 and the last of the
// 35 bytes stays NUL. Written at DATE_AT, the block ends at offset 65, short of the question field
// at 73.
void format_saved_fields(char* fields, const char* date, const char* point_text) {
  std::memset(fields, 0, SAVED_FIELDS_BYTES);
  std::memcpy(fields, date, 8);
  fields[8] = ' ';
  // The point text, then NULs to the end of its 26 bytes.
  std::memcpy(fields + 9, point_text, strnlen(point_text, 25));
}

void format_question_field(char* field, int question) {
  write_number_field(field, question, "    \0", QUESTION_BYTES);
}

// Comparing the NUL too keeps "ANN" from matching a record for "ANNA".
bool record_holds_name(const char* record, const char* name) {
  return std::memcmp(record + NAME_AT, name, std::strlen(name) + 1) == 0;
}

// The length is checked before anything else because the fixed offsets below rely on it. On an
// error `out` may be partly filled.
std::string parse_record(std::string_view disk, long position, PlayerRecord& out) {
  out = PlayerRecord{};
  if (disk.size() < size_t(RECORD_BYTES))
    return "cut short: " + std::to_string(disk.size()) + " of 81 bytes";
  if (disk.substr(79, 2) != "\r\n") return "does not end with CR LF";
  const std::string_view fields = disk.substr(0, 79);
  const size_t stray = fields.find_first_of("\r\n\x1a");
  if (stray != std::string_view::npos)
    return std::string(fields[stray] == '\x1a' ? "a Ctrl-Z" : "a line end") + " at offset " +
           std::to_string(stray) + ": the door reads every later record from the wrong place";
  if (fields[MARK_AT] != 'Q') return "no record mark 'Q' at offset 78";

  const std::string_view name_field = fields.substr(NAME_AT, NAME_BYTES);
  // The removed name has no NUL, so this comparison of the whole field must come before the test
  // that demands one.
  if (name_field == REMOVED_NAME) {
    out.removed = true;
    out.name = REMOVED_NAME;
  } else {
    if (name_field.find('\0') == std::string_view::npos) return "the name has no end (NUL)";
    out.name = std::string(field_text(fields, NAME_AT, NAME_BYTES));
    if (out.name.empty()) return "no name";
  }
  if (!read_number(field_text(fields, NUMBER_AT, 5), out.number))
    return "the record number field holds no number";
  if (out.number != position)
    return "its number field reads " + std::to_string(out.number) + ", not its position " +
           std::to_string(position) + ": the door would save this player's tests elsewhere";
  out.date = std::string(fields.substr(DATE_AT, 8));
  // Just the shape is checked: digits and slashes in their places, not the range of month or day.
  const std::string_view d = out.date;
  if (!all_digits(d.substr(0, 2)) || d[2] != '/' || !all_digits(d.substr(3, 2)) || d[5] != '/' ||
      !all_digits(d.substr(6, 2)))
    return "the date is not MM/DD/YY";
  out.point_text = std::string(field_text(fields, POINTS_AT, 25));
  // read_number lets spaces pass around the digits, so they are refused separately here.
  if (!read_number(out.point_text, out.points) || out.point_text.find(' ') != std::string::npos)
    return "the point total is not a number";
  long question = 0;
  if (!read_number(field_text(fields, QUESTION_AT, 4), question) || question < 0)
    return "the question number is not a number";
  out.question = int(question);
  return "";
}

// Six digits and 27 spaces put the name at index 33, where slot_holds_name looks for it.
void format_entry(char* slot, long points, const char* name) {
  std::snprintf(slot, SLOT_CHARS, "%06ld%27s%s\n\r", points, "", name);
}

bool slot_holds_name(const char* slot, const char* name) {
  // An empty or short slot is turned away before a pointer is formed to its name column.
  const size_t length = strnlen(slot, SLOT_CHARS);
  if (length < size_t(NAME_COLUMN - 1)) return false;
  const char* text = slot + NAME_COLUMN - 1;
  // The name ends at the LF, so the CR that follows it in a fresh entry doesn't count. Equal
  // lengths are required, so a name that merely begins another one doesn't match.
  const size_t name_length = std::strcspn(text, "\n");
  return name_length == std::strlen(name) && std::memcmp(text, name, name_length) == 0;
}

// The first six characters as unsigned bytes, strncmp-like (an empty text is lowest). Totals
// of a million or more have more than six digits: a longer digit run is the higher total,
// and runs of one length compare whole, so they rank by value too.
int compare_entries(const char* a, const char* b) {
  const size_t da = digit_run(a), db = digit_run(b);
  size_t key = KEY_CHARS;
  // Six characters alone would put 1000000 ("100000") below 999999. Here seven digits against six
  // decides by length, and two totals of seven digits are compared over all seven.
  if (da > size_t(KEY_CHARS) || db > size_t(KEY_CHARS)) {
    if (da != db && da >= size_t(KEY_CHARS) && db >= size_t(KEY_CHARS)) return da < db ? -1 : 1;
    if (da == db) key = da;
  }
  for (size_t i = 0; i < key; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both texts end here, so nothing past the NUL is compared.
    if (ca == 0) break;
  }
  return 0;
}

void enter_player(char (*slots)[SLOT_CHARS], long points, const char* name) {
  // Without a match the entry goes into the last slot. After the sort the lowest entry is in slot
  // 1, which the text builders leave out, so an eleventh player pushes out the lowest.
  int mine = SLOTS - 1;
  for (int s = 0; s < SLOTS - 1; ++s)
    if (slot_holds_name(slots[s], name)) mine = s;  // the last match counts
  format_entry(slots[mine], points, name);
  sort_bulletin_entries(slots, SLOTS);
}

std::string bulletin_text(const char (*slots)[SLOT_CHARS]) {
  const std::string rule =
      std::string(13, ' ') + std::string(43, cp437("═").bytes[0]) + std::string(17, ' ') + "\n";
  std::string out = std::string(20, ' ') + "Zenthoria" + std::string(24, ' ') + "\n";
  out += rule;
  out += std::string(25, ' ') + "TOP RANKED CADETS" + std::string(31, ' ') + "\n";
  out += rule;
  // Each filled slot brings its own line end, so none is added here.
  for (int s = SLOTS - 1; s >= 1; --s) out += std::string(14, ' ') + slots[s];
  return out;
}

std::string index_text(const char (*slots)[SLOT_CHARS]) {
  std::string out;
  for (int s = SLOTS - 1; s >= 1; --s) out += slots[s];
  return out;
}

}  // namespace layouts

void sort_bulletin_entries(char (*slots)[80], int count) {
  char swap[layouts::SLOT_CHARS];
  for (int i = 0; i < count - 1; ++i)
    for (int j = i + 1; j < count; ++j)
      if (layouts::compare_entries(slots[i], slots[j]) > 0) {
        std::memcpy(swap, slots[i], sizeof swap);
        std::memcpy(slots[i], slots[j], sizeof swap);
        std::memcpy(slots[j], swap, sizeof swap);
      }
}
