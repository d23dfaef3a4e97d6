/*
 * Runs one question-and-answer visit to a room, which is turned away once AcademyVisited is set. A
 * visit draws its fixed screen, loads a question, and hands the guessing to run_three_tries, which
 * calls back into judge with each verdict. The screen must be complete first, because the
 * question, mask and verdicts are written into places the frame leaves for them.
 */
#include "game/academy.h"

#include <cstring>

#include "console/cp437.h"
#include "console/input.h"
#include "console/output.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "game/game_state.h"
#include "game/questions.h"
#include "platform/platform.h"

namespace {

// Row comes before column in door_gotoxy, so (9, 8) is row 9, column 8.
void refuse() {
  door_ansi_puts(GameColors[0]);
  door_cls();
  door_color(14);
  door_gotoxy(9, 8);
  door_puts("The COMMANDANT frowns as he looks at you and says, ");
  door_color(15);
  door_gotoxy(11, 10);
  door_puts("\"I'm sorry, but you are allowed only 1 visit per day!\"");
  door_gotoxy(12, 10);
  door_puts("\"Please come back tomorrow\"");
  door_color(14);
  door_gotoxy(14, 8);
  door_puts("The COMMANDANT the turns and walks away, leaving you ");
  door_gotoxy(15, 8);
  door_puts("standing outside feeling like a fool for even trying, since ");
  door_gotoxy(16, 8);
  door_puts(" you know that becoming a AEROLANCE Captain takes time and patience.");
  door_gotoxy(20, 3);
  door_press_enter();
}

// Rows 8 to 22: the title slot, the mask box, the answer box and the points box.
void draw_frame() {
  using namespace frame_chars;
  // The lines carry no row of their own, so their order and number set the layout: one top line,
  // three plain ones, then the mask box on rows 12 to 14.
  door_ansi_puts(GameColors[14]);
  FrameLine().at(2, TL).run(3, 30, H2).at(31, '[').at(47, ']').run(48, 74, H2).at(75, TR).send();
  for (int row = 9; row <= 11; ++row) FrameLine().sides().send();
  FrameLine().sides().at(6, tl).run(7, 44, h).at(45, tr).send();
  FrameLine().sides().at(6, v).at(45, v).send();
  FrameLine().sides().at(6, bl).run(7, 44, h).at(45, br).send();
  for (int row = 15; row <= 17; ++row) FrameLine().sides().send();
  FrameLine().sides().at(6, tl).run(7, 44, h).at(45, tr).send();
  FrameLine().sides().at(6, v).at(45, v).at(60, tl).run(61, 68, h).at(69, tr).send();
  FrameLine().sides().at(6, bl).run(7, 44, h).at(45, br).at(60, v).at(69, v).send();
  FrameLine().sides().at(60, bl).run(61, 68, h).at(69, br).send();
  FrameLine().at(2, BL).run(3, 74, H2).at(75, BR).send();

  // The labels go on after the frame, which would otherwise overwrite them; the 14-character title
  // from column 32 ends at 45, inside the brackets at 31 and 47.
  door_ansi_puts(GameColors[15]);
  door_gotoxy(8, 32);
  door_ansi_puts(" ACADEMY CLASS");
  door_gotoxy(13, 51);
  door_ansi_puts("Answer to Question");
  door_gotoxy(17, 5);
  door_ansi_puts("RESULTS:");
  door_gotoxy(18, 57);
  door_ansi_puts("Points Possible");
}

// Each miss takes 1000 off the caller's worth, so 3000 goes to 2000, 1000 and 0; only the third
// miss goes on to reveal the answer.
void judge(const QuestionRecord& record, bool right, int tries, int& worth) {
  if (right) {
    door_ansi_puts(GameColors[14]);
    // Padded to 38 characters, the length of the wrong-answer text, so that it covers that text
    // completely when written over it.
    door_ansi_puts("You may yet, reach the stars!         ");
    return;
  }
  door_ansi_puts(GameColors[10]);
  door_ansi_puts("You will NOT reach the STARS This way!");
  worth -= 1000;
  if (tries < 3) return;
  door_delay(1000);
  door_ansi_puts(GameColors[15]);
  door_gotoxy(17, 5);
  door_ansi_puts("You were incorrect three times! Here is the correct answer:");
  door_ansi_puts(GameColors[16]);
  door_gotoxy(19, 10);
  // One byte more than is copied, and zeroed, so a full 28-character answer still ends in a null.
  char answer[29] = {};
  std::memcpy(answer, record.answer, 28);
  door_ansi_puts(answer);
  door_ansi_puts(GameColors[15]);
  door_gotoxy(21, 6);
  door_ansi_puts("Unfortunately, you would have failed miserably!");
  show_zero_worth();
}

}  // namespace

void academy_class() {
  if (game.AcademyVisited) {
    refuse();
    return;
  }
  show_room_text("TRAINING.RM");

  door_ansi_puts(GameColors[0]);
  door_cls();
  door_newline();
  show_answer_rules("Zenthoria", 2);
  draw_frame();

  QuestionRecord record;
  pc::DosStream* file = open_next_question(record);
  // Without a question the visit ends here, with nothing to close and AcademyVisited still unset,
  // so the room can be entered again.
  if (!file) return;
  door_ansi_puts(GameColors[13]);
  door_gotoxy(10, 9);
  door_ansi_puts(record.question);
  const int n = draw_answer_mask(record.answer, 13, 10);
  run_three_tries(record, n, GuessLayout{15, 10, 29, 17, 16}, 3000,
                  [&](bool right, int tries, int& worth) { judge(record, right, tries, worth); });
  pc::dos_fclose(file);
  door_gotoxy(23, 20);
  door_press_enter();
  game.AcademyVisited = 1;
}
