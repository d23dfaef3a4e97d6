/*
 * Runs a three-question test in which a question starts at 3000 points and loses 1000 for each
 * wrong guess. Each round draws the screen, fetches a question, shows its mask and lets
 * run_three_tries call judge on the guesses, then adds what is left to game.PlayerPoints. When the
 * count reaches three the points are saved and game.TestTaken closes the room.
 */
#include "game/testing_room.h"

#include "console/input.h"
#include "console/output.h"
#include "door/door_state.h"
#include "game/bulletin.h"
#include "game/game_state.h"
#include "game/questions.h"

namespace {

// Rows 8 to 22: the title slot, the mask box and the points box.
void draw_frame() {
  using namespace frame_chars;
  door_ansi_puts(GameColors[14]);
  FrameLine().at(2, TL).run(3, 30, H2).at(31, '[').at(46, ']').run(47, 74, H2).at(75, TR).send();
  for (int row = 9; row <= 11; ++row) FrameLine().sides().send();
  FrameLine().sides().at(6, tl).run(7, 44, h).at(45, tr).send();
  FrameLine().sides().at(6, v).at(45, v).send();
  FrameLine().sides().at(6, bl).run(7, 44, h).at(45, br).send();
  draw_points_box_rows();

  door_ansi_puts(GameColors[15]);
  door_gotoxy(8, 32);
  door_ansi_puts("VARENHOLD");
  door_gotoxy(13, 51);
  door_ansi_puts("Answer to Question");
  door_gotoxy(18, 57);
  door_ansi_puts("Points Possible");
}

void judge(bool right, int tries, int& worth) {
  if (right) {
    door_ansi_puts(GameColors[14]);
    door_ansi_puts("The STARS are lining up for you!");
    return;
  }
  // Taken off before the try number is looked at, so the third miss costs as much as the others:
  // 3000, 2000, 1000, 0.
  worth -= 1000;
  if (tries < 3) {
    door_ansi_puts(GameColors[10]);
    door_ansi_puts("That's Disgraceful, Try Again!  ");
    return;
  }
  // 17 is also the fourth value of the GuessLayout given to run_three_tries; change both together.
  show_last_wrong_guess(17);
}

}  // namespace

void testing_room() {
  if (game.TestTaken) {
    refuse_test_room(" As you approach the Testing Room, you realize that you");
    return;
  }
  show_room_text("TESTING.RM");
  // Noted before the loop adds to PlayerPoints, since save_test is given the total from before the
  // questions.
  const long points_before = long(game.PlayerPoints);

  do {
    door_ansi_puts(GameColors[0]);
    door_cls();
    door_newline();
    show_answer_rules("Zenthoria", 2);
    draw_frame();

    QuestionRecord record;
    pc::DosStream* file = open_next_question(record);
    if (!file) return;  // the test stays open; what was earned stays in PlayerPoints
    door_ansi_puts(GameColors[13]);
    door_gotoxy(10, 9);
    door_ansi_puts(record.question);
    const int n = draw_answer_mask(record.answer, 13, 10);
    const int worth = run_three_tries(record, n, GuessLayout{15, 10, 29, 17, 10}, 3000, judge);
    pc::dos_fclose(file);
    ++game.TestQuestionCount;
    game.PlayerPoints += worth;
  } while (game.TestQuestionCount < 3);

  save_test(points_before);
  door_press_enter();
  game.TestTaken = 1;
}
