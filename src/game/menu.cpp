/*
 * Shows the title screen and runs the caller's commands until they quit or the call ends.
 * run_main_menu prompts only when door.InputLine is empty, takes one token at a time from it and
 * hands that to run_command, so several commands can be typed on one line. The Special Education
 * answer is kept in game.SpecialEdChoice, where it alters both the title screen and what K starts.
 * The screens are laid out by fixed positions, row first, that depend on the text constants.
 */
#include "game/menu.h"

#include <cstring>

#include "console/activity.h"
#include "console/cp437.h"
#include "console/input.h"
#include "console/output.h"
#include "console/showfile.h"
#include "door/door_state.h"
#include "game/academy.h"
#include "game/file_layouts.h"
#include "game/game_state.h"
#include "game/special_ed.h"
#include "game/testing_room.h"
#include "pc/dos_stream.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {

constexpr auto FRAME_TOP =
    cp437("╔════╡Ver:    ╞═════════════╡                                         ╞═════╗");
constexpr auto FRAME_SIDE =
    cp437("║                                                                           ║");
constexpr auto FRAME_BOTTOM =
    cp437("╚═══════════════════════════════════════════════════════════════════════════╝");
// Drawn from column 2, 77 characters end in column 78, so a row never wraps on an 80-column
// screen.
static_assert(FRAME_TOP.length == 77 && FRAME_SIDE.length == 77 && FRAME_BOTTOM.length == 77);

constexpr auto BOX_TOP =
    cp437("╔═══════════╡       Special Education Class           ╞═══════════╗");
constexpr auto BOX_MIDDLE =
    cp437("║       Enter Special Education Class - ( ) [Y]es or [N]o         ║");
constexpr auto BOX_BOTTOM =
    cp437("╚═════════════════════════════════════════════════════════════════╝");

constexpr const char* CREDIT_LINE = "KORVA - the Zenthoria Trivia Door of the Aerolance Academy";

// Anything but Y or y counts as no, including the empty text before the first answer and an
// invalid answer left in the buffer.
bool special_ed_chosen() {
  return game.SpecialEdChoice[0] == 'Y' || game.SpecialEdChoice[0] == 'y';
}

void draw_title_screen() {
  door_ansi_puts(GameColors[0]);
  door_cls();
  door_newline();

  door_ansi_puts(GameColors[20]);
  door_gotoxy(3, 2);
  door_ansi_puts(FRAME_TOP);
  for (int row = 4; row <= 21; ++row) {
    char line[sizeof FRAME_SIDE.bytes];
    // A copy, as FRAME_SIDE is constant. Index 5 lands in column 2 + 5 = 7, so E, L and P stand
    // below the H that is drawn later in its own colour at row 6.
    std::memcpy(line, FRAME_SIDE.c_str(), sizeof line);
    if (row == 8) line[5] = 'E';
    if (row == 10) line[5] = 'L';
    if (row == 12) line[5] = 'P';
    door_gotoxy(int16_t(row), 2);
    door_ansi_puts(line);
  }
  door_gotoxy(22, 2);
  door_ansi_puts(FRAME_BOTTOM);

  door_ansi_puts(GameColors[0]);
  door_color(15);
  door_gotoxy(1, 17);
  door_ansi_puts(CREDIT_LINE);

  door_ansi_puts(GameColors[27]);
  door_gotoxy(3, 13);
  door_ansi_puts("2.1");
  door_gotoxy(3, 33);
  door_ansi_puts("Zenthoria");

  door_ansi_puts(GameColors[30]);
  door_gotoxy(6, 7);
  door_ansi_puts("H");

  door_ansi_puts(GameColors[0]);
  door_ansi_puts(GameColors[14]);
  static constexpr struct {
    int row;
    const char* key;
  } keys[] = {{6, " A "}, {9, " K "}, {12, " B "}, {15, " S "}, {18, " Q "}};
  for (const auto& k : keys) {
    door_gotoxy(int16_t(k.row), 14);
    door_ansi_puts(k.key);
  }

  door_ansi_puts(GameColors[27]);
  door_gotoxy(6, 19);
  door_ansi_puts("Academy Training Facility");
  door_gotoxy(9, 19);
  // The brackets mark the class that K will start.
  door_ansi_puts(special_ed_chosen() ? "Varenhold - Normal Class Test or [Special Ed Test]"
                                     : "Varenhold - [Normal Class Test] or Special Ed Test");
  door_gotoxy(12, 19);
  door_ansi_puts("Briefing Room - See how you rate with the COMMANDANT");
  door_gotoxy(15, 19);
  door_ansi_puts("Special Education Class");
  door_gotoxy(18, 19);
  door_ansi_puts("Quit back to ");
  door_ansi_puts(game.BbsName);
  door_ansi_puts(GameColors[0]);
}

void show_bulletin() {
  door_color(11);
  door_cls();
  door_gotoxy(11, 25);
  std::strcpy(door.not_found_text, "\a\a\a\n HIGH SCORE File NOT Found !?!");
  if (door_show_file("korva.hs")) door_newline();
  door.not_found_text[0] = 0;
  door_press_enter();
  // A board in a league shows the league's top ten next; without one nothing more is shown.
  if (pc::DosStream* league = pc::dos_fopen(layouts::LEAGUE_BULLETIN_FILE, "rb")) {
    // The open only tests that the file is there; door_show_file is given the name, not this
    // stream.
    pc::dos_fclose(league);
    door_color(11);
    door_cls();
    if (door_show_file(layouts::LEAGUE_BULLETIN_FILE) == 0) door_newline();
    door_press_enter();
  }
}

void show_help() {
  door_cls();
  door_show_file("KORVA.HLP");
  door_gotoxy(22, 17);
  door_press_enter();
}

void special_ed_box() {
  door_cls();
  door_ansi_puts(GameColors[14]);
  door_gotoxy(9, 2);
  door_ansi_puts(BOX_TOP);
  door_gotoxy(10, 2);
  door_ansi_puts(BOX_MIDDLE);
  door_gotoxy(11, 2);
  door_ansi_puts(BOX_BOTTOM);
  // The blank between the parentheses is character 41 of BOX_MIDDLE, counted from 0, and the box
  // begins in column 2: 2 + 41 = 43.
  door_gotoxy(10, 43);
  door_input_line(game.SpecialEdChoice, 1);
  const char c = game.SpecialEdChoice[0];
  if (c != 'Y' && c != 'y' && c != 'N' && c != 'n') {
    for (int i = 0; i < 4; ++i) door_newline();
    door_color(15);
    door_puts(" ERROR: Invalid Answer!  Assuming NO. \n\n\r");
    door_press_enter();
  }
  door_ansi_puts(GameColors[0]);
}

[[noreturn]] void quit_to_bbs() {
  door_cls();
  door.exit_reason = EXIT_NORMAL;
  door_exit();
  int21_exit(0);
}

void not_allowed(const char* token) {
  door_newline();
  door_color(5);
  door_puts_list("(", token, ") is not allowed!  Try again:", nullptr);
  // Drops what is left of the typed line, so commands after a bad one do not run.
  door.InputLine[0] = 0;
}

void run_command(const char* token) {
  // Only the first character counts, so KX runs K. The labels are capitals because the menu reads
  // its line with door_input_upper.
  switch (token[0]) {
    case 'A':
      door_activity = "in the Academy class";
      academy_class();
      break;
    case 'K':
      door_activity =
          special_ed_chosen() ? "in the Special Education class" : "in the Testing room";
      special_ed_chosen() ? special_ed_class() : testing_room();
      break;
    case 'B':
      door_activity = "reading the bulletin";
      show_bulletin();
      break;
    case 'H':
      door_activity = "reading the help";
      show_help();
      break;
    case 'S':
      special_ed_box();
      break;
    case 'Q':
      // No break is needed: quit_to_bbs does not return.
      quit_to_bbs();
    default:
      not_allowed(token);
      break;
  }
}

}  // namespace

void run_main_menu() {
  for (;;) {
    // The call ended before the menu or inside a command: korva_main then closes the door with
    // exit code 0. An end at the prompt below exits from here with 1.
    if (door.call_ended == 1) return;
    door_activity = "at the main menu";
    if (door.InputLine[0] == 0) {
      draw_title_screen();
      // An empty line asks again without redrawing the title.
      for (;;) {
        door_gotoxy(21, 14);
        door_ansi_puts(GameColors[27]);
        door_puts("Your Choice ?? >>  ");
        door_input_upper();
        if (door.call_ended || door.InputLine[0] != 0) break;
      }
    }
    door_ansi_puts(GameColors[0]);
    if (door.call_ended == 1) {
      door_exit();
      int21_exit(1);
    }
    if (!door_next_token()) continue;
    door_newline();
    run_command(door.next_token_buf);
  }
}
