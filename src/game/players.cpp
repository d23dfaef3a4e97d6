#include "game/players.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/input.h"
#include "console/output.h"
#include "door/door_state.h"
#include "door/timekeeping.h"
#include "game/bulletin.h"
#include "game/game_state.h"
#include "game/shared_update.h"
#include "host/door_log.h"
#include "host/writable.h"
#include "pc/dos.h"
#include "pc/dos_stream.h"
#include "platform/platform.h"

namespace {

using namespace layouts;

long field_number(const char* record, int at, int width) {
  char text[32] = {};
  std::memcpy(text, record + at, size_t(width));
  return std::strtol(text, nullptr, 10);
}

// What reading the file showed: the caller's record, and whether a new record can go at its
// end. Only a file of whole records, read to its last byte, tells where its end is: a
// record cut short, a stray CR, LF or Ctrl-Z shifts or hides what follows it.
struct RecordsScan {
  bool found = false;
  bool trusted = true;  // false: nothing may be written for this caller
  long end = 0;         // the byte where a new record goes
  char why[96] = {};    // for the sysop, when not trusted
};

void distrust(RecordsScan& scan, const char* format, long a, long b = 0) {
  scan.trusted = false;
  std::snprintf(scan.why, sizeof scan.why, format, a, b);
}

// The first record that holds exactly PlayerName (the name and its NUL). Its number must be
// the one of the place it was read from: writes go by that number.
void find_player_record(pc::DosStream* file, RecordsScan& scan) {
  char record[RECORD_CHARS];
  pc::dos_fseek(file, 0, SEEK_SET);
  long expected = 0;  // where the next whole record begins
  long partial_at = -1;
  for (;;) {
    const long start = pc::dos_ftell(file);
    const size_t got = pc::dos_fread(record, 1, RECORD_CHARS, file);
    const long stop = pc::dos_ftell(file);
    const bool whole = got == size_t(RECORD_CHARS) && start == expected &&
                       stop - start == RECORD_BYTES && record[RECORD_CHARS - 1] == '\n';
    if (got == size_t(RECORD_CHARS) && record_holds_name(record, game.PlayerName)) {
      scan.found = true;
      game.PlayerRecordNumber = int32_t(field_number(record, NUMBER_AT, 5));
      std::memcpy(game.PointText, record + POINTS_AT, 25);
      game.PointText[25] = 0;
      game.PlayerPoints = int32_t(std::strtol(game.PointText, nullptr, 10));
      game.RecordedPoints = game.PlayerPoints;
      game.QuestionNumber = int16_t(field_number(record, QUESTION_AT, 4));
      const char* stored = record + DATE_AT;
      if (std::memcmp(stored, door.today_date, 5) == 0 && stored[7] == door.today_date[7])
        game.PlayedToday = 1;
      // Damage elsewhere does not matter to a whole record at its own place.
      scan.trusted = true;
      if (!whole)
        distrust(scan, "the record at byte %ld is damaged", start);
      else if ((long(game.PlayerRecordNumber) - 1) * RECORD_BYTES != start)
        distrust(scan, "the record at byte %ld says it is number %ld", start,
                 long(game.PlayerRecordNumber));
      return;
    }
    if (got == size_t(RECORD_CHARS) && !whole && scan.trusted)
      distrust(scan, "the record at byte %ld is damaged", start);
    if (got < size_t(RECORD_CHARS)) {
      partial_at = got > 0 ? start : -1;
      break;
    }
    expected = stop;
  }
  const long stop = pc::dos_ftell(file);
  pc::dos_fseek(file, 0, SEEK_END);
  const long size = pc::dos_ftell(file);
  if (stop != size && scan.trusted) distrust(scan, "a Ctrl-Z at byte %ld hides the rest", stop);
  if (partial_at >= 0 && scan.trusted)
    distrust(scan, "the file ends in a partial record at byte %ld", partial_at);
  scan.end = size;
}

// Appends the new player's record at the end found by the scan; false (nothing written)
// when the file is full or the write did not happen.
bool append_player_record(const RecordsScan& scan) {
  const long number = scan.end / RECORD_BYTES + 1;
  if (number > MAX_RECORDS) return false;

  char record[RECORD_CHARS];
  format_new_record(record, door.user_name, number, door.today_date);

  if (node_sync.inside) node_sync.inside();
  SharedUpdate update;
  // As text mode stores it: the LF that ends the record as CR LF.
  update.records.push_back({scan.end, std::string(record, RECORD_CHARS - 1) + "\r\n", true});
  if (!apply_shared_update(update).records) return false;
  game.PlayerRecordNumber = int32_t(number);
  return true;
}

void tell_sysop(const char* text) {
  int21_write(2, text, int(std::strlen(text)));
}

// The caller plays, but nothing is written for them: a record that cannot be told apart
// from another player's must not receive their results.
// `told`: the sysop has heard why already (the sign-in notice): only the sign-in is logged.
void play_as_guest(const std::string& why, bool told = false) {
  game.PlayerRecordNumber = 0;
  if (!told) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "\r\nKRVAUSER.FIL: %s\r\n%s plays as a guest: nothing is saved\r\n", why.c_str(),
                  game.PlayerName);
    tell_sysop(text);
  }
  host::log_event("sign-in", "guest: " + why);
}

// Why KRVAUSER.FIL cannot be written, or made when there is none; "" when it can. What
// stands at the name when it is no regular file, which the door never opens.
std::string why_records_not_writable() {
  const std::string records = pc::resolve_dos_path(RECORDS_FILE, true);
  const std::string path = records.empty() ? RECORDS_FILE : records;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return "it is a link, which is never followed";
  if (const std::string kind = host::kind_if_not_regular(path, false); !kind.empty())
    return "it is " + kind;
  return host::why_not_writable(path);
}

// A player file or door directory this user cannot write loses scores without a word on
// the caller's screen: what the sysop is to hear of it (which file, why), or "".
std::string unwritable_notice() {
  char text[240];
  std::string why = why_records_not_writable();
  if (!why.empty()) {
    const bool exists = !pc::resolve_dos_path(RECORDS_FILE).empty();
    std::snprintf(
        text, sizeof text, "\r\nKRVAUSER.FIL cannot be %s (%s): %s's score will not be saved\r\n",
        exists ? "written" : "made in the door directory", why.c_str(),
        std::strspn(game.PlayerName, " ") == std::strlen(game.PlayerName) ? "this caller"
                                                                          : game.PlayerName);
  } else if (!(why = host::why_not_writable(".")).empty()) {
    std::snprintf(text, sizeof text,
                  "\r\nThe door directory cannot be written (%s): index.hs, KORVA.HS and "
                  "KORVA.JNL cannot be replaced; the bulletin will not change\r\n",
                  why.c_str());
  } else {
    return {};
  }
  return text;
}

// Shown while the welcome waits for Enter, so the sysop can read it: the notice (also on
// standard error when no one watches the door), and a door log that cannot be written.
void tell_sign_in_notice(const std::string& notice) {
  if (!notice.empty()) {
    tell_sysop(notice.c_str());
    host::notify_headless(notice);
  }
  if (const host::DoorLog* log = host::door_log(); log && !log->trouble().empty())
    tell_sysop(("\r\n" + log->trouble() + "\r\n").c_str());
}

void show_open_error() {
  host::log_event("warning",
                  "KRVAUSER.FIL cannot be opened for reading: the caller saw \"ERROR "
                  "opening file!! Please notify SysOp!\"");
  door_cls();
  door_gotoxy(12, 20);
  door_ansi_puts(GameColors[1]);
  door_ansi_puts("ERROR");
  door_ansi_puts(GameColors[0]);
  door_gotoxy(12, 27);
  door_ansi_puts("opening file!! Please notify SysOp!");
  door_delay(2000);
}

void greet_returning_player(const RecordsScan& scan, const std::string& notice) {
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
  if (!scan.trusted) play_as_guest(scan.why);
  tell_sign_in_notice(notice);
  if (game.PlayedToday) {
    door_gotoxy(19, 18);
    door_ansi_puts(GameColors[1]);
    door_ansi_puts("SORRY");
    door_ansi_puts(GameColors[0]);
    door_gotoxy(19, 25);
    door_ansi_puts("you have already tested today!!!");
    door_delay(2000);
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
  const std::string notice = unwritable_notice();

  // A caller without a name (a GENERIC.SYS call that ended at the name prompt, a drop file
  // with a blank name) cannot be told apart from the next one: a guest, nothing written.
  if (std::strspn(game.PlayerName, " ") == std::strlen(game.PlayerName)) {
    greet_new_player();
    play_as_guest("the caller has no name");
    tell_sign_in_notice(notice);
    door_gotoxy(21, 17);
    door_press_enter();
    game.QuestionNumber = 0;
    door.InputLine[0] = 0;
    if (probe) pc::dos_fclose(probe);
    return;
  }

  // A directory where the file cannot be created leaves the caller a guest: the game is
  // played, nothing is written (PlayerRecordNumber stays 0).
  pc::DosStream* file = pc::dos_fopen(RECORDS_FILE, "a+");
  RecordsScan scan;
  {
    NodeLock lock(file);
    if (file) find_player_record(file, scan);
    if (!scan.found) {
      greet_new_player();
      if (!scan.trusted) {
        play_as_guest(scan.why);
      } else if (!file) {
        // Said once: when the sign-in notice has told the sysop why, only the sign-in is
        // logged.
        const std::string why = why_records_not_writable();
        play_as_guest("cannot be opened for writing (" +
                          (why.empty() ? "no regular file can be made there" : why) + ")",
                      !notice.empty());
      } else if (!lock.held()) {
        play_as_guest("other nodes kept it locked");
      } else if (!append_player_record(scan)) {
        play_as_guest(scan.end / RECORD_BYTES >= MAX_RECORDS ? "full (410 players)"
                                                             : "the new record was not written");
      }
      tell_sign_in_notice(notice);
    }
  }
  // (A returning player whose record cannot be trusted is a guest: logged as one.)
  if (game.PlayerRecordNumber > 0 && !scan.found) {
    host::log_event("sign-in", "new player, record " + std::to_string(game.PlayerRecordNumber));
  } else if (scan.found && scan.trusted) {
    host::log_event("sign-in", "returning player, record " +
                                   std::to_string(game.PlayerRecordNumber) + ", " + game.PointText +
                                   " points" + (game.PlayedToday ? ", tested today already" : ""));
  }
  if (scan.found) {
    greet_returning_player(scan, notice);
  } else {
    door_gotoxy(21, 17);
    door_press_enter();
    game.QuestionNumber = 0;
    door.InputLine[0] = 0;
  }
  if (file) pc::dos_fclose(file);
  if (probe) pc::dos_fclose(probe);
}
