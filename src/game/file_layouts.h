// The layouts of the files the door shares with the sysop's tools (korvaq): the 81-byte
// player record of KRVAUSER.FIL, the index.hs entry and the rank sort, the KORVA.HS text,
// and the byte of KRVAUSER.FIL that every node locks. The door writes these files through
// the emulated DOS streams, the tools through the host: both build the bytes here, so a
// tool writes exactly what the door would and reads what the door wrote.
//
// Texts here are the program's view of a text-mode file: LF ends a line, and the streams
// store it as CR LF.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace layouts {

inline constexpr const char* RECORDS_FILE = "KRVAUSER.FIL";
inline constexpr const char* INDEX_FILE = "index.hs";
inline constexpr const char* BULLETIN_FILE = "KORVA.HS";
// A board in a league of boards (korvaq league) also has the league's top ten, in the style
// of KORVA.HS; the door only shows it.
inline constexpr const char* LEAGUE_BULLETIN_FILE = "LEAGUE.HS";

// ---- KRVAUSER.FIL ----------------------------------------------------------------------
// Record n begins at byte 81 * (n - 1): 79 characters of fields, then CR LF.
inline constexpr int RECORD_CHARS = 80;   // as text mode reads one
inline constexpr long RECORD_BYTES = 81;  // on disk
// New record numbers were computed in 16 bits, which holds the count of 409 records plus
// one but not of 410: the file never grows past 410 records.
inline constexpr long MAX_RECORDS = 410;
inline constexpr int NAME_AT = 0, NAME_BYTES = 26, NUMBER_AT = 26, DATE_AT = 31, POINTS_AT = 40,
                     QUESTION_AT = 73, MARK_AT = 78;
// After a test the door rewrites the date, a space and 26 bytes of points at DATE_AT, and
// the question number field at QUESTION_AT.
inline constexpr int SAVED_FIELDS_BYTES = 35, QUESTION_BYTES = 5;
// A new record's point text: a player who has never finished a test. A finished test
// writes the total in decimal, which never reads "0000".
inline constexpr const char* UNTESTED_POINTS = "0000";
// The name field of a record the sysop removed: 26 characters without a NUL, so it never
// holds a caller's name (at most 25 characters and their NUL) and sign-in never takes it.
// The record keeps its place, so every later record keeps its number.
inline constexpr const char* REMOVED_NAME = "-- removed by the sysop --";

// The 80 characters of a new player's record (its last one the LF).
void format_new_record(char* record, const char* name, long number, const char* date);
// What a finished test writes at DATE_AT (35 bytes) and at QUESTION_AT (5 bytes).
void format_saved_fields(char* fields, const char* date, const char* point_text);
void format_question_field(char* field, int question);
// The record's name field holds exactly `name` (its characters and their NUL).
bool record_holds_name(const char* record, const char* name);

struct PlayerRecord {
  std::string name;
  long number = 0;  // as its field reads
  std::string date;
  std::string point_text;  // up to its NUL, at most 25 characters
  long points = 0;
  int question = 0;
  bool removed = false;
  bool tested() const { return !removed && point_text != UNTESTED_POINTS; }
};

// Reads the record at 1-based `position` from its 81 bytes on disk; empty when it is
// sound, else why the door would misread it.
std::string parse_record(std::string_view disk_bytes, long position, PlayerRecord& out);

// The node lock: one byte of KRVAUSER.FIL far past the records of any file the game
// writes, taken for writing (the door through DOS 5Ch on its read-write open of the file,
// which the host maps to an open-file-description lock; the tools with the same host lock)
// around every read-modify-write of KRVAUSER.FIL, index.hs and KORVA.HS.
inline constexpr long NODE_LOCK_OFFSET = 0x40000000L, NODE_LOCK_LENGTH = 1;

// ---- index.hs ---------------------------------------------------------------------------
// An entry: the total zero-filled to six digits, 27 spaces, the name from column 34, a line
// end. The caller's fresh entry ends LF CR (CR LF CR on disk); entries read back and
// rewritten end LF.
inline constexpr int SLOTS = 11, SLOT_CHARS = 80, NAME_COLUMN = 34, KEY_CHARS = 6;
inline constexpr int LISTED = 10;

void format_entry(char* slot, long points, const char* name);
// The slot's text from column 34 up to its line end is exactly `name`.
bool slot_holds_name(const char* slot, const char* name);
// The rank order of two entries (negative, 0, positive).
int compare_entries(const char* a, const char* b);
// What a finished test does to the index read into slots 1-10 (slot 11 empty): the player's
// entry replaces theirs, or takes slot 11; then the exchange sort. Slots 11 down to 2 are
// then the new index, highest first.
void enter_player(char (*slots)[SLOT_CHARS], long points, const char* name);

// ---- KORVA.HS ---------------------------------------------------------------------------
// The whole bulletin for the sorted slots: four header lines, then slots 11 down to 2 each
// behind 14 spaces (an empty slot adds only its spaces).
std::string bulletin_text(const char (*slots)[SLOT_CHARS]);
// The index for the sorted slots: slots 11 down to 2.
std::string index_text(const char (*slots)[SLOT_CHARS]);

}  // namespace layouts

// Exchange sort, ascending, on the points that begin each slot.
void sort_bulletin_entries(char (*slots)[80], int count);
