/*
 * Runs one call from start-up to exit: the door session, the configuration, an opening screen to
 * suit the terminal, sign-in, then the menu. The order matters, since the exit message needs the
 * BBS name that read_config loads. The ways out shown here call door_exit first and then
 * int21_exit, which does not return.
 */
#include "game/korva_main.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/activity.h"
#include "console/input.h"
#include "console/output.h"
#include "console/showfile.h"
#include "door/door_state.h"
#include "game/config.h"
#include "game/game_state.h"
#include "game/menu.h"
#include "game/players.h"
#include "platform/platform.h"
#include "session/session.h"

namespace {
// "Returning to " + BbsName + "....", cut to what exit_message holds (43 characters).
void compose_exit_message() {
  // A BbsName at its full 30 characters and trailing space makes 13 + 31 + 4 = 48, so the cut
  // takes the dots and the space and leaves the name whole.
  std::string text = std::string("Returning to ") + game.BbsName + "....";
  text.resize(std::min(text.size(), sizeof door.exit_message - 1));
  std::memcpy(door.exit_message, text.c_str(), text.size() + 1);
}
}  // namespace

void require_ansi() {
  door.InputLine[0] = 0;
  door_cls();
  door_puts("\n\nYou are in NON Graphics mode -\n\r\n\r");
  door_puts("    This DOOR uses **Extensive ANSI** Calls\n\r");
  door_puts("    If you have ANSI.SYS loaded or if you have ANSI Capabilities\n\r");
  door_puts("    then please continue by pressing (C) \n\r");
  door_puts("    or press any other key to return to BBS...\n\r\n\r");
  door_puts("    Your Choice >> (C)=continue / any other key to Quit >> ");
  door_input_upper();
  if (door.InputLine[0] == 'C') {
    door.ansi_mode = 1;
    return;
  }
  door_cls();
  door.exit_reason = EXIT_NORMAL;
  door_exit();
  int21_exit(0);
}

void korva_main(int argc, char** argv) {
  door.hangup_on_carrier_loss = 1;
  door.use_users_file = 0;
  door.exit_color = 15;

  static char no_path[1] = "";
  door_init(argc > 1 ? argv[1] : no_path, argc > 2 ? argv[2] : "", nullptr);
  game.SavedPageLength = door.page_length;
  read_config();
  compose_exit_message();

  if (door.ansi_mode == 0) {
    door_cls();
    door_show_file("KORVA.OP");
    door_newline();
    door_press_enter();
    require_ansi();
  } else {
    door_cls();
    door.page_length = 0;
    door_show_file("KORVA.OPG");
    door.page_length = uint8_t(game.SavedPageLength);
    door_press_enter();
  }

  door_ansi_puts(GameColors[0]);
  door_activity = "signing in";
  sign_in();
  door_ansi_puts(GameColors[0]);

  run_main_menu();

  // Reached only when the menu returns because the call ended; a Quit exits from inside the menu.
  door_exit();
  int21_exit(0);
}
