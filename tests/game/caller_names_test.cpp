// Callers whose drop file leaves control bytes in their name: whole calls, one after the
// other, on one door directory. The shared player file stays whole (81-byte records read
// in text mode), and a returning player is found again.
#include <gtest/gtest.h>

#include <string>

#include "game_call.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

struct Call {
  std::string dropfile_name, dropfile;
  std::string transcript;
};

// A local caller signs on and quits; returns KRVAUSER.FIL as the call left it.
std::string sign_on_and_quit(const std::string& records, Call& call) {
  test::Scenario s;
  s.dir.copy_sample_bbs();
  s.dir.write("KRVAUSER.FIL", records);
  s.dir.write(call.dropfile_name, call.dropfile);
  // GENERIC.SYS asks the name, and says nothing of ANSI: the caller answers C to go on.
  const bool generic = call.dropfile_name == "GENERIC.SYS";
  if (generic)
    s.keyboard.when("(MAX 25) -> ",
                    "bo\x7F"
                    "b lee\r");
  s.keyboard.when("Press (Enter) to continue: ", "\r");
  if (generic) s.keyboard.when("key to Quit >> ", "C\r");
  s.keyboard.when("Press (Enter) to continue: ", "\r").when("Your Choice ?? >>  ", "Q\r");
  EXPECT_EQ(s.run({call.dropfile_name}), 0) << call.dropfile_name;
  call.transcript = s.keyboard.transcript();
  return s.dir.read("KRVAUSER.FIL");
}

std::string with_line_ends(std::string text, const std::string& eol) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      out += eol;
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

TEST(CallerNames, ControlBytesInNamesNeverReachThePlayerFile) {
  const std::string cr_cr_lf = with_line_ends(test::local_door_sys("ANN KAY"), "\r\r\n");
  Call calls[] = {
      {"DOOR.SYS", cr_cr_lf, ""},
      {"DOOR.SYS",
       test::local_door_sys("CY\x1A"
                            "DEE"),
       ""},
      {"DOOR.SYS",
       test::local_door_sys("ED\x1B[2J\x7F"
                            "FOX"),
       ""},
      {"GENERIC.SYS", "X\r\nCOM0:\r\n60\r\n", ""},
      // The same callers again: each finds the record made the first time.
      {"DOOR.SYS", cr_cr_lf, ""},
      {"DOOR.SYS",
       test::local_door_sys("CY\x1A"
                            "DEE"),
       ""},
      {"GENERIC.SYS", "X\r\nCOM0:\r\n60\r\n", ""},
  };
  const char* const stored[] = {"ANN KAY", "CY DEE", "ED [2J FOX", "BO B LEE"};
  std::string records;
  for (Call& call : calls) records = sign_on_and_quit(records, call);

  ASSERT_EQ(records.size(), 4 * 81u);
  for (int i = 0; i < 4; ++i) {
    const std::string record = records.substr(size_t(i) * 81, 81);
    EXPECT_EQ(record, game_test::new_player_record(stored[i], i + 1, "01/05/91")) << i + 1;
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(calls[i].transcript.find("WELCOME To AEROLANCE ACADEMY"), std::string::npos) << i;
  for (int i = 4; i < 7; ++i)
    EXPECT_NE(calls[i].transcript.find("WELCOME Back"), std::string::npos) << i;
}

// Two players earn points in the Testing room, one of them with a Ctrl-Z and an ESC in the
// name the drop file gives: the ranks and the bulletin list both, with no control byte.
TEST(CallerNames, ControlBytesInANameNeverReachTheRanksOrTheBulletin) {
  std::string records, index, bulletin;
  for (const std::string name : {"ANN KAY",
                                 "CY\x1A"
                                 "DEE\x1B[5m"}) {
    game_test::GameCall call(name);
    call.s.dir.write("KRVAUSER.FIL", records);
    call.s.dir.write("index.hs", index);
    if (!bulletin.empty()) call.s.dir.write("KORVA.HS", bulletin);
    call.sign_on().command("K").enter();
    for (int i = 0; i < 3; ++i) call.guess(game_test::ANSWERS[size_t(i)]);
    call.enter().command("Q");
    EXPECT_EQ(call.run(), 0) << name;
    records = call.s.dir.read("KRVAUSER.FIL");
    index = call.s.dir.read("index.hs");
    bulletin = call.s.dir.read("KORVA.HS");
  }
  ASSERT_EQ(records.size(), 2 * 81u);
  for (const std::string& file : {index, bulletin}) {
    EXPECT_NE(file.find("ANN KAY"), std::string::npos) << file;
    EXPECT_NE(file.find("CY DEE [5m"), std::string::npos) << file;
  }
  EXPECT_EQ(index.find_first_of(std::string("\x1A\x1B\x00", 3)), std::string::npos);
  EXPECT_EQ(bulletin.find('\x1A'), std::string::npos);
  EXPECT_EQ(bulletin.find("\x1B[5m"), std::string::npos);
}

}  // namespace
