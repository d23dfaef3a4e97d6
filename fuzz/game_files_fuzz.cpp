// A whole local call over one game file of any content, as the game reads it: byte 0 picks
// the file (KORVA.CFG, KORVA.DAT, KRVAUSER.FIL, index.hs or KORVA.HS; the others are sound),
// byte 1 the caller's round (a test, the Special Education test, the Academy and the help),
// the rest is the file. The call ends with one of its exit codes, and the players' file is
// only ever changed in the caller's own record or by one record appended at a record
// boundary: never another player's record.
#include <filesystem>

#include "console/localscreen.h"
#include "door/timekeeping.h"
#include "fuzz_support.h"
#include "game/game_state.h"
#include "game/korva_main.h"

namespace {

std::string question(const char* text, const char* answer) {
  std::string q(text), a(answer);
  q.resize(50, ' ');
  a.resize(28, ' ');
  return q + a + "\r\n";
}

std::string door_sys() {
  std::string out;
  for (int line = 1; line <= 52; ++line) {
    const char* text = line == 1    ? "COM0:"
                       : line == 2  ? "0"
                       : line == 6  ? "Y"
                       : line == 10 ? "JOHN SMITH"
                       : line == 19 ? "60"
                       : line == 20 ? "GR"
                       : line == 21 ? "23"
                                    : "";
    out += std::string(text) + "\r\n";
  }
  return out;
}

std::vector<uint16_t> keys_of(const std::string& text) {
  std::vector<uint16_t> keys;
  for (unsigned char c : text) keys.push_back(uint16_t(pc::scan::for_char(c) << 8 | c));
  return keys;
}

const char* const ROUNDS[] = {
    "\r\rK\rALPHA\rBRAVO\rX\rX\rX\r\rB\r\rQ\r",
    "\r\rS\rY\rK\r2\rA\rB\rALPHA\r3\rC\rH\rE\rCHARLIE\rX\rX\rX\r\rB\r\rQ\r",
    "\r\rA\rALPHA\r\rH NS\r\rB\r\rQ\r",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::enter_temp_dir();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::temp_dir(), ec))
    std::filesystem::remove_all(entry.path(), ec);

  const char* const files[] = {"KORVA.CFG", "KORVA.DAT", "KRVAUSER.FIL", "index.hs", "KORVA.HS"};
  const std::string sound[] = {
      "Skyport\r\nAldric\r\n",
      question("QUESTION 1", "ALPHA") + question("QUESTION 2", "BRAVO") +
          question("QUESTION 3", "CHARLIE"),
      fuzz::player_record("ANN", 1, "9000") + fuzz::player_record("JOHN SMITH", 2, "3000"),
      "009000                           ANN\r\n003000                           JOHN SMITH\r\n",
      "a bulletin\r\n"};
  const size_t chosen = data[0] % 5;
  for (size_t f = 0; f < 5; ++f)
    if (f == chosen)
      fuzz::write_input(files[f], data + 2, size - 2);
    else
      fuzz::write_file(files[f], sound[f]);
  fuzz::write_file("DOOR.SYS", door_sys());
  const std::string players_before = fuzz::read_file("KRVAUSER.FIL");

  host::SimClock clock;
  pc::Machine m(clock);
  pc::set_machine(&m);
  door = DoorState{};
  console = ConsoleState{};
  game = GameState{};
  timer_state = TimerState{};
  previous_video_handler = nullptr;
  previous_dos_handler = nullptr;
  int code = -1;
  {
    fuzz::KeyFeeder feeder(m, keys_of(ROUNDS[data[1] % 3]), keys_of("\rQ\r"));
    static char program[] = "korva", dropfile[] = "DOOR.SYS";
    char* argv[] = {program, dropfile, nullptr};
    try {
      korva_main(2, argv);
    } catch (const pc::ProcessExit& e) {
      code = e.code;
    }
  }
  if (code != 0 && code != 1) __builtin_trap();

  const std::string after = fuzz::read_file("KRVAUSER.FIL");
  const size_t own =
      game.PlayerRecordNumber > 0 ? size_t(game.PlayerRecordNumber - 1) * 81 : SIZE_MAX;
  const bool appended =
      after.size() == players_before.size() + 81 && players_before.size() % 81 == 0;
  if (after.size() != players_before.size() && !appended) __builtin_trap();
  for (size_t i = 0; i < players_before.size(); ++i) {
    // The caller's own record: date, separator and points (31-65), question number (73-77).
    const bool own_field = i >= own && i < own + 81 &&
                           ((i - own >= 31 && i - own < 66) || (i - own >= 73 && i - own < 78));
    if (after[i] != players_before[i] && !own_field) __builtin_trap();
  }
  if (appended && own != players_before.size()) __builtin_trap();
  door = DoorState{};
  pc::set_machine(nullptr);
  return 0;
}
