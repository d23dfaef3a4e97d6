#include "game/players.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/input.h"
#include "console/output.h"
#include "console/platform.h"
#include "door/door_state.h"
#include "game/bulletin.h"
#include "game/game_state.h"
#include "pc/dos_stream.h"

namespace {

using namespace layouts;

long field_number(const char* record, int at, int width) {
  char text[32] = {};
  std::memcpy(text, record + at, size_t(width));
  return std::strtol(text, nullptr, 10);
}

// The first record that holds exactly PlayerName (the name and its NUL).
bool find_player_record(pc::DosStream* file) {
  char record[RECORD_CHARS];
  pc::dos_fseek(file, 0, SEEK_SET);
  while (pc::dos_fread(record, 1, RECORD_CHARS, file) == size_t(RECORD_CHARS)) {
    if (!record_holds_name(record, game.PlayerName)) continue;
    game.PlayerRecordNumber = int32_t(field_number(record, NUMBER_AT, 5));
    std::memcpy(game.PointText, record + POINTS_AT, 25);
    game.PointText[25] = 0;
    game.PlayerPoints = int32_t(std::strtol(game.PointText, nullptr, 10));
    game.QuestionNumber = int16_t(field_number(record, QUESTION_AT, 4));
    const char* stored = record + DATE_AT;
    if (std::memcmp(stored, door.today_date, 5) == 0 && stored[7] == door.today_date[7])
      game.PlayedToday = 1;
    return true;
  }
  return false;
}

// Appends the new player's record; false (nothing written) when the file is full.
bool append_player_record(pc::DosStream* file) {
  long count = 0;
  pc::dos_fseek(file, 0, SEEK_SET);
  while (pc::dos_fgetc(file) != pc::DOS_EOF) ++count;
  const long number = (count + 1) / RECORD_CHARS + 1;
  if (number > MAX_RECORDS) return false;

  char record[RECORD_CHARS];
  format_new_record(record, door.user_name, number, door.today_date);

  if (node_sync.inside) node_sync.inside();
  pc::dos_fseek(file, 0, SEEK_END);
  pc::dos_fwrite(record, 1, sizeof record, file);
  pc::dos_fflush(file);  // on disk before the lock is let go
  game.PlayerRecordNumber = int32_t(number);
  return true;
}

void show_open_error() {
  door_cls();
  door_gotoxy(12, 20);
  door_ansi_puts(GameColors[1]);
  door_ansi_puts("ERROR");
  door_ansi_puts(GameColors[0]);
  door_gotoxy(12, 27);
  door_ansi_puts("opening file!! Please notify SysOp!");
  delay_ms(2000);
}

void greet_returning_player() {
  door_ansi_puts(GameColors[0]);
  door_cls();
  door_color(14);
  door_gotoxy(4, 24);
  door_ansi_puts("Quellmarch Trivia Door");
  door_gotoxy(5, 25);
  door_ansi_puts("running on another Great BBS:");
  door_color(15);
  door_gotoxy(7, 31);
  door_ansi_puts(game.BbsName);
  // The welcome line is 39 characters at most: a longer sysop name is cut to 24 and its
  // space, so " would like to" always shows whole.
  char invitation[40];
  if (std::strlen(game.SysopName) > 25)
    std::snprintf(invitation, sizeof invitation, "%.24s  would like to", game.SysopName);
  else
    std::snprintf(invitation, sizeof invitation, "%.25s would like to", game.SysopName);
  door_color(14);
  door_gotoxy(10, 23);
  door_ansi_puts(invitation);
  door_color(15);
  door_gotoxy(11, 23);
  door_ansi_puts("WELCOME Back,");
  door_color(14);
  door_gotoxy(11, 37);
  door_puts(door.user_name);
  door_color(15);
  door_gotoxy(13, 21);
  door_puts("Your current point total is: ");
  door_color(14);
  door_gotoxy(13, 50);
  door_puts(game.PointText);
  if (game.PlayedToday) {
    door_gotoxy(19, 18);
    door_ansi_puts(GameColors[1]);
    door_ansi_puts("SORRY");
    door_ansi_puts(GameColors[0]);
    door_gotoxy(19, 25);
    door_ansi_puts("you have already tested today!!!");
    delay_ms(2000);
    game.TestTaken = 1;
    game.AcademyVisited = 1;
  }
  door.InputLine[0] = 0;
  door_gotoxy(22, 25);
  door_press_enter();
}

void greet_new_player() {
  door_cls();
  door_gotoxy(12, 15);
  door_color(15);
  door_puts("WELCOME To AEROLANCE ACADEMY,");
  door_gotoxy(12, 45);
  door_color(14);
  door_puts(door.user_name);
}

}  // namespace

void sign_in() {
  pc::DosStream* probe = pc::dos_fopen(RECORDS_FILE, "r");
  if (!probe) show_open_error();
  std::memset(game.PlayerName, 0, sizeof game.PlayerName);
  std::memcpy(game.PlayerName, door.user_name, strnlen(door.user_name, sizeof door.user_name - 1));

  // A directory where the file cannot be created leaves the caller a guest: the game is
  // played, nothing is written (PlayerRecordNumber stays 0).
  pc::DosStream* file = pc::dos_fopen(RECORDS_FILE, "a+");
  bool found = false;
  {
    NodeLock lock(file);
    found = file && find_player_record(file);
    if (!found) {
      greet_new_player();
      // A full file, or other nodes holding the lock too long, also leave a guest.
      if (file && lock.held() && !append_player_record(file)) {
        static const char full[] = "\r\nKRVAUSER.FIL is full (410 players): playing as a guest\r\n";
        int21_write(2, full, int(sizeof full - 1));
      }
    }
  }
  if (found) {
    greet_returning_player();
  } else {
    door_gotoxy(21, 17);
    door_press_enter();
    game.QuestionNumber = 0;
    door.InputLine[0] = 0;
  }
  if (file) pc::dos_fclose(file);
  if (probe) pc::dos_fclose(probe);
}
