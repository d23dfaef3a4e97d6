/*
 * Runs a three-question test in which the player buys one to five letters of each answer, and each
 * letter lowers what the question can earn. Every round draws the screen, asks for the letters,
 * hands them to the answer mask and lets run_three_tries take the guesses, with judge wording the
 * reply and adjusting the worth. Progress is kept in game.TestQuestionCount and game.TestTaken,
 * which the testing room uses too.
 */
#include "game/special_ed.h"

#include "console/input.h"
#include "console/output.h"
#include "door/door_state.h"
#include "game/bulletin.h"
#include "game/game_state.h"
#include "game/questions.h"

namespace {

constexpr int MAX_LETTERS = 5;
constexpr int LETTER_PRICE = 200;
constexpr int LETTER_COLUMNS[MAX_LETTERS] = {9, 23, 37, 51, 65};

// Rows 11 to 22: the title slot, five letter boxes and the points box.
void draw_frame() {
  using namespace frame_chars;
  door_ansi_puts(GameColors[14]);
  FrameLine().at(2, TL).run(3, 30, H2).at(31, '[').at(46, ']').run(47, 74, H2).at(75, TR).send();
  // Each box spans ten columns from its left edge, and the entry columns in LETTER_COLUMNS must
  // fall inside: 9 lies in the box from 5 to 14.
  static constexpr int box_left[MAX_LETTERS] = {5, 19, 33, 47, 62};
  FrameLine top, middle, bottom;
  top.sides();
  middle.sides();
  bottom.sides();
  for (int left : box_left) {
    top.at(left, tl).run(left + 1, left + 8, h).at(left + 9, tr);
    middle.at(left, v).at(left + 9, v);
    bottom.at(left, bl).run(left + 1, left + 8, h).at(left + 9, br);
  }
  top.send();
  middle.send();
  bottom.send();
  draw_points_box_rows();

  door_ansi_puts(GameColors[15]);
  door_gotoxy(11, 34);
  door_ansi_puts("SPECIAL ED");
  door_gotoxy(18, 57);
  door_ansi_puts("Points Possible");
}

void judge(bool right, int tries, int& worth) {
  if (right) {
    door_ansi_puts(GameColors[14]);
    door_ansi_puts("Your future is looking BRIGHTER");
    return;
  }
  if (tries < 3) {
    door_ansi_puts(GameColors[10]);
    door_ansi_puts("That's Disgraceful, Try Again");
    // The guard keeps the worth above zero until the last try: with five letters bought it goes
    // from 2000 to 1000 and stays there until the third miss sets 0.
    if (worth > 1000) worth -= 1000;
    return;
  }
  show_last_wrong_guess(21);
  worth = 0;
}

// The count prompt inside the parentheses; a non-digit or an empty entry counts 0.
int ask_letter_count() {
  door_ansi_puts(GameColors[0]);
  door_color(15);
  door_gotoxy(8, 9);
  door_puts("You may guess up to FIVE (5) letters which will cost you");
  door_gotoxy(9, 9);
  door_puts("200 points for each letter!!  How many do you want to guess ( )");
  door_gotoxy(9, 70);
  char entry[2] = {};
  door_input_line(entry, 1);
  return entry[0] >= '0' && entry[0] <= '9' ? entry[0] - '0' : 0;
}

}  // namespace

void special_ed_class() {
  if (game.TestTaken) {
    refuse_test_room(" As you approach the Special Ed Class, you realize that you");
    return;
  }
  show_room_text("SPECIAL.RM");
  const long points_before = long(game.PlayerPoints);

  do {
    door_ansi_puts(GameColors[0]);
    door_cls();
    door_newline();
    show_answer_rules("Quellmarch", 5);
    draw_frame();

    QuestionRecord record;
    pc::DosStream* file = open_next_question(record);
    if (!file) return;  // the test stays open
    door_ansi_puts(GameColors[13]);
    door_gotoxy(15, 9);
    door_ansi_puts(record.question);

    const int bought = ask_letter_count();
    if (bought == 0 || bought > MAX_LETTERS) {
      // The question is used up; the test stays open and nothing is saved.
      door_puts("\n\r       ERROR: MUST be 1-5   ");
      door_press_enter();
      pc::dos_fclose(file);
      return;
    }
    // Places not bought stay zero, because the mask is given all five.
    char letters[MAX_LETTERS] = {};
    for (int k = 0; k < bought; ++k) {
      door_gotoxy(13, int16_t(LETTER_COLUMNS[k]));
      char entry[2] = {};
      door_input_line(entry, 1);
      letters[k] = entry[0] >= 'a' && entry[0] <= 'z' ? char(entry[0] - 'a' + 'A') : entry[0];
    }
    const int n = draw_answer_mask(record.answer, 17, 8, letters, MAX_LETTERS);
    // One letter starts the question at 3000 - 200 = 2800, five letters at 2000; the price comes
    // off the worth, not off PlayerPoints.
    const int worth = run_three_tries(record, n, GuessLayout{19, 8, 30, 21, 10},
                                      3000 - LETTER_PRICE * bought, judge);
    pc::dos_fclose(file);
    ++game.TestQuestionCount;
    game.PlayerPoints += worth;
  } while (game.TestQuestionCount < 3);

  save_test(points_before);
  door_press_enter();
  // Reached only once the count is at three; the early returns skip it, so the player can come
  // back in.
  game.TestTaken = 1;
}
