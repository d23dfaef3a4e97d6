// The question file KORVA.DAT, the answer mask, the guess and the three-try cycle that all
// three rooms share, and the frame-line builder the rooms draw their frames with.
#pragma once
#include <cstdint>
#include <functional>

#include "console/cp437.h"
#include "game/question_layout.h"
#include "pc/dos_stream.h"

struct QuestionRecord {
  char question[question_layout::QUESTION_CHARS + 1] = {};
  char answer[question_layout::ANSWER_CHARS + 2] = {};  // the field, its LF and a NUL
};

// Records past this one are never asked: the one after it is record 1 again.
constexpr int16_t LAST_QUESTION = question_layout::LAST_QUESTION;

// Advances QuestionNumber and reads that record; false (QuestionNumber put back) when the
// file holds no complete record at all, so the room treats the file as missing instead of
// starting over at record 1 for ever.
bool next_question(pc::DosStream* file, QuestionRecord& record);
// The four explanation lines at the cursor, naming `title`, then `line_feeds` LFs and a CR.
void show_answer_rules(const char* title, int line_feeds);
// Draws the mask of the answer field from (row, first_col); the `revealed_count` characters
// of `revealed` (NUL for an empty slot) are drawn as themselves. Gives N, the number of
// letters and digits in the field (at least 1).
int draw_answer_mask(const char* answer, int row, int first_col, const char* revealed = nullptr,
                     int revealed_count = 0);
// Draws the guess field, reads at most `max_length` characters into `guess` (which holds
// max_length + 1 bytes) and raises them to upper case.
void read_guess(int row, int col, int max_length, char* guess);
// True when the first n characters of the guess are those of the answer field.
bool guess_matches(const char* answer, const char* guess, int n);
// Shows the worth in the points box at (20, 63), left-aligned in four cells.
void show_worth(int worth);
// "0000" blinking in the points box after a third wrong guess, then the attribute reset.
void show_zero_worth();
// The missing-question-file message and prompt.
void question_file_missing();

// Where a room puts its guess field and result line.
struct GuessLayout {
  int guess_row, guess_col, max_length;
  int result_row, result_col;
};
// Called after each guess with the cursor on the result line: writes the room's message and
// adjusts the worth. `tries` counts this guess.
using JudgeGuess = std::function<void(bool right, int tries, int& worth)>;
// The three tries at one question; gives the worth the question ends with.
int run_three_tries(const QuestionRecord& record, int n, const GuessLayout& layout, int first_worth,
                    const JudgeGuess& judge);

// Opens KORVA.DAT and reads the next question; on failure shows the missing-file message
// and gives nullptr. The caller closes the file after the question's last try.
pc::DosStream* open_next_question(QuestionRecord& record);
// The test rooms' third wrong guess on the result row: "You NEED to study!!" with NEED
// blinking, "0000" in the points box, and the test ends (TestQuestionCount 3).
void show_last_wrong_guess(int row);
// The test rooms' frame from row 15 to its bottom: plain rows, the points box, the bottom.
void draw_points_box_rows();
// The test rooms' refusal once the day's test is taken; `approach` is its first line.
void refuse_test_room(const char* approach);
// A room's introduction screen: shown without "More" pauses, then the Enter prompt.
void show_room_text(const char* file_name);

// One line of a room frame: 76 cells, spaces unless placed; sent with its LF and CR.
class FrameLine {
 public:
  FrameLine();
  FrameLine& at(int col, char ch);
  FrameLine& run(int first_col, int last_col, char ch);
  // The "║" sides at columns 2 and 75.
  FrameLine& sides();
  void send() const;

 private:
  char text_[80];
};

// The CP437 cells the room frames are made of.
namespace frame_chars {
inline constexpr char TL = cp437("╔").bytes[0], TR = cp437("╗").bytes[0], BL = cp437("╚").bytes[0],
                      BR = cp437("╝").bytes[0], H2 = cp437("═").bytes[0];
inline constexpr char tl = cp437("┌").bytes[0], tr = cp437("┐").bytes[0], bl = cp437("└").bytes[0],
                      br = cp437("┘").bytes[0], h = cp437("─").bytes[0], v = cp437("│").bytes[0];
}  // namespace frame_chars
