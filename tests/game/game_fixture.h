// Helpers for the game's tests: a door directory with a question file made for the test,
// player records built byte by byte, and a caller scripted through whole calls.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "door/door_state.h"
#include "game/game_state.h"
#include "support/scenario.h"

namespace game_test {

// One KORVA.DAT line: 50 characters of question, 28 of answer, CR LF.
inline std::string dat_line(const std::string& question, const std::string& answer) {
  std::string q = question, a = answer;
  q.resize(50, ' ');
  a.resize(28, ' ');
  return q + a + "\r\n";
}

// A question file whose record n asks "QUESTION n" and has the answer ANSWERn's letters:
// answers[n - 1].
inline std::string dat_file(const std::vector<std::string>& answers) {
  std::string out;
  for (size_t i = 0; i < answers.size(); ++i)
    out += dat_line("QUESTION " + std::to_string(i + 1), answers[i]);
  return out;
}

// The 81 bytes of a player record as the door writes them.
inline std::string player_record(const std::string& name, int number, const std::string& date,
                                 const std::string& points = "0000", int question = 0) {
  std::string r(80, '\0');
  std::memcpy(&r[0], name.data(), name.size());
  std::string num = std::to_string(number);
  std::memcpy(&r[26], "    ", 4);
  std::memcpy(&r[26], num.c_str(), num.size() + (num.size() < 5 ? 1 : 0));
  std::memcpy(&r[31], date.data(), 8);
  r[39] = ' ';
  std::memcpy(&r[40], points.data(), points.size());
  std::memcpy(&r[73], "    ", 4);
  std::string q = std::to_string(question);
  std::memcpy(&r[73], q.c_str(), q.size() + 1);
  r[78] = 'Q';
  r[79] = '\r';
  return r + "\n";
}

// A record as sign-in creates it: the question field is "0", three spaces and a NUL.
inline std::string new_player_record(const std::string& name, int number, const std::string& date) {
  std::string r = player_record(name, number, date);
  std::memcpy(&r[73], "0   ", 4);
  return r;
}

// The game's state as sign-in leaves it for record `number` of the directory's KRVAUSER.FIL:
// the record's number, and the total it holds (0 without one), which a test's points go onto.
inline void signed_in_as(const test::TempDir& dir, int number) {
  game.PlayerRecordNumber = number;
  const std::string records = dir.exists("KRVAUSER.FIL") ? dir.read("KRVAUSER.FIL") : "";
  const size_t points_at = size_t(number - 1) * 81 + 40;
  game.RecordedPoints =
      number >= 1 && records.size() >= points_at + 25
          ? int32_t(std::strtol(records.substr(points_at, 25).c_str(), nullptr, 10))
          : 0;
}

// The door's state for calling game operations directly: a local ANSI caller on 01/05/91.
inline void local_caller(const char* name) {
  door.local_display_on = 1;
  door.ansi_mode = 1;
  std::strcpy(door.today_date, "01/05/91");
  // An hour left from the simulated clock's noon, so line input does not end at once.
  std::strcpy(door.start_time, "12:00:00");
  std::strcpy(door.now_time, "12:00:00");
  door.minutes_left = 60;
  std::strcpy(door.user_name, name);
  std::strcpy(game.PlayerName, name);
  door.InputLine[0] = 0;
}

// The sample door directory with a four-question file, and JOHN SMITH calling in remote
// mode (DOOR.SYS); the caller's line is still to be attached.
inline void remote_call(test::Scenario& s) {
  s.dir.copy_sample_bbs();
  s.dir.write("KORVA.DAT", dat_file({"K-9 UNIT", "2047", "ALPHA", "BRAVO"}));
  s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH"));
}

}  // namespace game_test
