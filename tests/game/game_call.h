// A whole call through korva_main: the sample door directory with a question file made for
// the test, and a caller who answers the prompts in turn.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "support/scenario.h"

namespace game_test {

// Record n of the test question file has the answer ANSWERS[n - 1].
inline const std::vector<std::string> ANSWERS = {"ALPHA", "BRAVO",   "CHARLIE", "DELTA",
                                                 "ECHO",  "FOXTROT", "GOLF",    "HOTEL"};

class GameCall {
 public:
  explicit GameCall(const std::string& name = "JOHN SMITH") : name_(name) {
    s.dir.copy_sample_bbs();
    s.dir.write("KORVA.DAT", dat_file(ANSWERS));
    s.dir.write("KORVA.CFG", "Skyport\r\nAldric\r\n");
    s.dir.write("DOOR.SYS", test::local_door_sys(name));
  }
  // Opening screen and welcome screen.
  GameCall& sign_on() { return enter().enter(); }
  GameCall& command(const std::string& line) {
    s.keyboard.when("Your Choice ?? >>  ", line + "\r");
    return *this;
  }
  GameCall& enter() {
    s.keyboard.when("Press (Enter) to continue: ", "\r");
    return *this;
  }
  // A guess; the points box is noted as the guess field appears.
  GameCall& guess(const std::string& text) {
    s.keyboard.when_do("Enter your guess", [this] { worths.push_back(s.row(20).substr(62, 4)); });
    s.keyboard.type(text + "\r");
    return *this;
  }
  // Special Education: the letter count and the letters, typed into the boxes.
  GameCall& buy(const std::string& count, const std::string& letters = "") {
    s.keyboard.when("How many do you want to guess ( )", count + "\r");
    for (char c : letters) s.keyboard.type(std::string(1, c) + "\r");
    return *this;
  }
  GameCall& choose_special_ed(const std::string& answer) {
    command("S");
    s.keyboard.when("[N]o", answer + "\r");
    return *this;
  }
  int run() { return s.run({"DOOR.SYS"}); }

  // The caller's record as KRVAUSER.FIL holds it (81 bytes), by record number.
  std::string record(int number = 1) const {
    return s.dir.read("KRVAUSER.FIL").substr(size_t(number - 1) * 81, 81);
  }
  std::string stored_points(int number = 1) const { return record(number).substr(40, 26).c_str(); }

  test::Scenario s;
  std::vector<std::string> worths;

 private:
  std::string name_;
};

}  // namespace game_test
