/*
 * Runs one question of a room from the question file to the last try. open_next_question moves
 * game.QuestionNumber on and fills a QuestionRecord, whose answer field draw_answer_mask turns
 * into symbols on screen. The count that function returns is the n which run_three_tries compares
 * by, so the mask comes before the tries. Each try shows the worth, reads a guess, compares it and
 * hands the verdict to the room's callback, which may change the worth for the next try. The
 * remaining functions draw frames and fixed messages at set screen positions.
 */
#include "game/questions.h"

#include <cstdio>
#include <cstring>

#include "console/cp437.h"
#include "console/input.h"
#include "console/output.h"
#include "console/showfile.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "game/game_state.h"
#include "host/door_log.h"
#include "platform/platform.h"

namespace {
using question_layout::QUESTION_CHARS;
using question_layout::RECORD_BYTES;
constexpr int RECORD_CHARS = question_layout::LINE_CHARS + 1;    // as read in text mode: no CR
constexpr int ANSWER_FIELD = question_layout::ANSWER_CHARS + 1;  // and the line's LF

bool is_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool shown_as_itself(unsigned char c) {
  // strchr also finds the string's own terminator, so without the test for 0 a NUL would count as
  // a symbol.
  return c != 0 && std::strchr("-?.@!$^%&()'", c);
}

bool is_revealed(unsigned char c, const char* revealed, int count) {
  // An empty slot in `revealed` is a NUL too; without this test it would match the cells after the
  // answer's end.
  if (c == 0 || !revealed) return false;
  for (int k = 0; k < count; ++k)
    if (static_cast<unsigned char>(revealed[k]) == c) return true;
  return false;
}

// Reads one record's 79 characters from where the file stands; false at the end of data.
bool read_record(pc::DosStream* file, char* out) {
  for (int i = 0; i < RECORD_CHARS; ++i) {
    int c = pc::dos_fgetc(file);
    // A record cut short counts as none, though `out` may already be partly overwritten.
    if (c == pc::DOS_EOF) return false;
    out[i] = char(c);
  }
  return true;
}
// Whether the data goes on to byte `offset` of the file: a Ctrl-Z earlier ends it there, and
// a seek past it must not find the records behind it.
bool data_reaches(pc::DosStream* file, long offset) {
  pc::dos_fseek(file, 0, SEEK_SET);
  char chunk[512];
  for (;;) {
    const size_t got = pc::dos_fread(chunk, 1, sizeof chunk, file);
    // Data ending exactly at `offset` passes here; read_record then fails on its first character
    // and next_question starts over at record 1.
    if (pc::dos_ftell(file) >= offset) return true;
    if (got < sizeof chunk) return false;
  }
}
}  // namespace

bool next_question(pc::DosStream* file, QuestionRecord& record) {
  const int16_t before = game.QuestionNumber;
  int number = game.QuestionNumber + 1;
  // Record 410 gives 411 and so 1; a stored number that is negative also leads back to 1.
  if (number < 1 || number > LAST_QUESTION) number = 1;
  char raw[RECORD_CHARS];
  for (;;) {
    // Record 3 starts at 2 * 80 = byte 160.
    const long start = long(number - 1) * RECORD_BYTES;
    if (number == 1 || data_reaches(file, start)) {
      pc::dos_fseek(file, start, SEEK_SET);
      if (read_record(file, raw)) break;
    }
    if (number == 1) {
      // Not even record 1 is complete: nothing to ask.
      game.QuestionNumber = before;
      return false;
    }
    // The loop runs at most twice: with 200 records in the file, number 201 fails and record 1 is
    // tried, and if that fails too the function gives up above.
    number = 1;
  }
  game.QuestionNumber = int16_t(number);
  std::memcpy(record.question, raw, QUESTION_CHARS);
  record.question[QUESTION_CHARS] = 0;
  // Copies the 28 answer characters and the LF from raw[50] to raw[78]; the NUL then goes into the
  // last of the field's 30 bytes.
  std::memcpy(record.answer, raw + QUESTION_CHARS, ANSWER_FIELD);
  record.answer[ANSWER_FIELD] = 0;
  return true;
}

void show_answer_rules(const char* title, int line_feeds) {
  char first[96];
  // The fixed text takes 47 of the 95 usable characters, so a title longer than 48 would cut off
  // the closing CR.
  std::snprintf(first, sizeof first, " You will be asked a question concerning %s.  \n\n\r", title);
  door_color(14);
  door_puts(first);
  door_puts(" The answer will be hidden, but the format of the answer will be shown.     \n\r");
  door_puts(" All alpha characters will be shown as ");
  door_color(15);
  door_puts("*");
  door_color(14);
  door_puts(", numbers shown as");
  door_color(15);
  door_puts(" #");
  door_color(14);
  door_puts(",  and all      \n\r");
  door_puts(" other symbols will be shown as themselves!  (");
  door_color(15);
  door_puts(" ! = !  . = .  ? = ?  etc.. ");
  door_color(14);
  door_puts(")");
  for (int i = 0; i < line_feeds; ++i) door_puts("\n");
  door_puts("\r");
}

int draw_answer_mask(const char* answer, int row, int first_col, const char* revealed,
                     int revealed_count) {
  int n = 0;
  bool ended = false;  // nothing after a NUL in the field is looked at
  for (int i = 0; i < ANSWER_FIELD; ++i) {
    unsigned char ch = ended ? 0 : static_cast<unsigned char>(answer[i]);
    if (ch == 0) ended = true;
    // Every cell is positioned by itself, so a character that draws nothing, such as a space or
    // the LF, leaves the screen as it was there.
    door_gotoxy(int16_t(row), int16_t(first_col + i));
    char cell[2] = {char(ch), 0};
    // Tested before the letter and digit cases so that a revealed letter shows as itself; it still
    // counts towards n below.
    if (is_revealed(ch, revealed, revealed_count)) {
      door_ansi_puts(cell);
    } else if (is_letter(ch)) {
      door_ansi_puts(GameColors[14]);
      door_ansi_puts("*");
    } else if (is_digit(ch)) {
      door_ansi_puts("#");
    } else if (shown_as_itself(ch)) {
      door_ansi_puts(cell);
    }
    if (is_letter(ch) || is_digit(ch)) ++n;
  }
  // With n at 0 strncmp would call any guess equal, hence the minimum of 1.
  return n == 0 ? 1 : n;
}

void read_guess(int row, int col, int max_length, char* guess) {
  static constexpr auto field = cp437("░░░░░░░░░░░░░░░░░░░░░░░░░░░░  Enter your guess");
  door_gotoxy(int16_t(row), int16_t(col));
  door_ansi_puts(field);
  // Back to the start of the field, so that typing overwrites the shaded cells.
  door_gotoxy(int16_t(row), int16_t(col));
  door_input_line(guess, int16_t(max_length));
  for (char* p = guess; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
}

// Case matters: read_guess has raised the guess to upper case, while the answer is compared as
// stored. Anything typed after the first n characters is ignored, so with n = 4 ROMES matches
// ROME; a guess shorter than the answer's first n characters fails at its NUL.
bool guess_matches(const char* answer, const char* guess, int n) {
  return std::strncmp(answer, guess, size_t(n)) == 0;
}

void show_worth(int worth) {
  char text[16];
  // The padding wipes digits left from a larger worth: 50 after 100 is sent as "50" and two
  // spaces.
  std::snprintf(text, sizeof text, "%-4d", worth);
  door_ansi_puts(GameColors[9]);
  door_gotoxy(20, 63);
  door_ansi_puts(text);
}

void show_zero_worth() {
  door_ansi_puts(GameColors[40]);
  door_gotoxy(20, 63);
  door_ansi_puts("0000");
  door_ansi_puts(GameColors[0]);
}

void question_file_missing() {
  host::log_event("error",
                  "KORVA.DAT cannot be opened or holds no question: the caller was told "
                  "the question file was not found");
  door_cls();
  door_gotoxy(12, 25);
  door_puts("  Question file NOT found, Notify your SysOp!!! ");
  door_newline();
  door_press_enter();
}

pc::DosStream* open_next_question(QuestionRecord& record) {
  pc::DosStream* file = pc::dos_fopen("KORVA.DAT", "r");
  // A file without a complete record is closed here and then treated like one that did not open,
  // so a caller owns a stream only when the result is not null.
  if (file && !next_question(file, record)) {
    pc::dos_fclose(file);
    file = nullptr;
  }
  if (!file) question_file_missing();
  return file;
}

int run_three_tries(const QuestionRecord& record, int n, const GuessLayout& layout, int first_worth,
                    const JudgeGuess& judge) {
  int tries = 0;
  int worth = first_worth;
  // Room for 39 characters and the NUL: layout.max_length must not exceed 39.
  char guess[40];
  while (tries < 3) {
    show_worth(worth);
    read_guess(layout.guess_row, layout.guess_col, layout.max_length, guess);
    const bool right = guess_matches(record.answer, guess, n);
    ++tries;
    door_gotoxy(int16_t(layout.result_row), int16_t(layout.result_col));
    // `worth` goes by reference; what the room sets here is shown at the next try, or returned
    // after the last.
    judge(right, tries, worth);
    // Ends the loop after a right guess, and only after `judge` has seen the real number of the
    // try.
    if (right) tries = 3;
    door.InputLine[0] = 0;
    door_delay(1000);
  }
  return worth;
}

FrameLine::FrameLine() {
  std::memset(text_, ' ', 76);
  // 76 cells, LF, CR and NUL take 79 of the 80 bytes.
  std::strcpy(text_ + 76, "\n\r");
}

FrameLine& FrameLine::at(int col, char ch) {
  // Columns count from 1; one outside 1 to 76 is dropped, which keeps the line ending and its NUL
  // intact.
  if (col >= 1 && col <= 76) text_[col - 1] = ch;
  return *this;
}

FrameLine& FrameLine::run(int first_col, int last_col, char ch) {
  for (int c = first_col; c <= last_col; ++c) at(c, ch);
  return *this;
}

FrameLine& FrameLine::sides() {
  static constexpr auto side = cp437("║");
  return at(2, side[0]).at(75, side[0]);
}

void FrameLine::send() const {
  door_ansi_puts(text_);
}

void show_room_text(const char* file_name) {
  door_ansi_puts(GameColors[0]);
  door_cls();
  // A page length of 0 turns the "More" pauses off while the file is shown; the caller's own
  // setting is put back after the prompt.
  door.page_length = 0;
  door_show_file(file_name);
  door_press_enter();
  door.page_length = uint8_t(game.SavedPageLength);
}

void show_last_wrong_guess(int row) {
  door_ansi_puts(GameColors[16]);
  door_gotoxy(int16_t(row), 7);
  // The six spaces after "You" fall on columns 40 to 45; NEED is written over 41 to 44 in its own
  // colour, leaving a space on each side.
  door_ansi_puts("Incorrect for the LAST time!  You      to study!!");
  door_ansi_puts(GameColors[40]);
  door_gotoxy(int16_t(row), 41);
  door_ansi_puts("NEED");
  show_zero_worth();
  game.TestQuestionCount = 3;
}

void draw_points_box_rows() {
  using namespace frame_chars;
  // `row` only counts lines: send() does not position the cursor, so it must already stand at the
  // start of row 15. The box then covers rows 19 to 21, and its middle row is the row 20 where
  // show_worth writes.
  for (int row = 15; row <= 18; ++row) FrameLine().sides().send();
  FrameLine().sides().at(60, tl).run(61, 68, h).at(69, tr).send();
  FrameLine().sides().at(60, v).at(69, v).send();
  FrameLine().sides().at(60, bl).run(61, 68, h).at(69, br).send();
  FrameLine().at(2, BL).run(3, 74, H2).at(75, BR).send();
}

void refuse_test_room(const char* approach) {
  door_ansi_puts(GameColors[0]);
  door_cls();
  door_color(14);
  door_gotoxy(10, 8);
  // `approach` must read as the start of the sentence that the next row continues with "are
  // allowed only 1 visit per day".
  door_puts(approach);
  door_gotoxy(11, 8);
  door_puts(" are allowed only 1 visit per day.  Not wishing to look");
  door_gotoxy(12, 8);
  door_puts(" as foolish as you now feel, you turn and head a different");
  door_gotoxy(13, 8);
  door_puts(" direction knowing that tomorrow you can make another attempt.");
  door_gotoxy(20, 3);
  door_press_enter();
}
