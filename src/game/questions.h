// The question file KORVA.DAT, the answer mask, the guess and the three-try cycle.
#pragma once
#include <cstdint>

#include "pc/dos_stream.h"

struct QuestionRecord {
  char question[51] = {};
  char answer[30] = {};
};

// Advances QuestionNumber and reads that record; false when the file holds no complete
// record at all (the room then treats the file as missing).
bool next_question(pc::DosStream* file, QuestionRecord& record);
void show_answer_rules(const char* title, int line_feeds);
int draw_answer_mask(const char* answer, int row, int first_col, const char* revealed);
void read_guess(int row, int col, int max_length, char* guess);
bool guess_matches(const char* answer, const char* guess, int n);
// Shows the worth in the points box at (20, 63).
void show_worth(int worth);
// The missing-question-file message and prompt.
void question_file_missing();
