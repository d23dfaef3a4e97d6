// The title screen and the menu: its frame and colours, the commands, typed-ahead words,
// the Special Education choice and the exit codes of the ways a call ends.
#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "game/game_state.h"
#include "game_call.h"

namespace {

using game_test::GameCall;

// The screen is read in a hook that runs when the menu prompt appears, because later output could
// change it. Row strings count from 0 and attr counts columns from 1, so the item text at index 18
// of row 6 has its colour at column 19.
TEST(TitleScreen, FrameItemsAndColours) {
  GameCall call;
  // Indexed by screen row, 1 to 22; element 0 stays unused.
  std::string rows[23];
  uint8_t frame_attr = 0, key_attr = 0, help_attr = 0, item_attr = 0;
  call.sign_on();
  call.s.keyboard.when_do("Your Choice ?? >>  ", [&] {
    for (int r = 1; r <= 22; ++r) rows[r] = call.s.row(r);
    frame_attr = call.s.attr(3, 2);
    key_attr = call.s.attr(6, 15);
    help_attr = call.s.attr(6, 7);
    item_attr = call.s.attr(6, 19);
  });
  // The hook only looks at the screen, so the answer to that same prompt is typed separately here.
  call.s.keyboard.type("Q\r");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(rows[3].substr(1, 16), "\xC9\xCD\xCD\xCD\xCD\xB5Ver: 2.1\xC6\xCD");
  EXPECT_EQ(rows[3].substr(32, 9), "Zenthoria");
  EXPECT_EQ(rows[3].substr(77, 1), "\xBB");
  // One corner, 75 line characters and the other corner make 77 characters, from index 1 to 77,
  // which puts the right edge under the corner checked in row 3.
  EXPECT_EQ(rows[22].substr(1, 77), "\xC8" + std::string(75, '\xCD') + "\xBC");
  // The word runs down the frame's left side, one letter on every second row.
  EXPECT_EQ(
      rows[6].substr(6, 1) + rows[8].substr(6, 1) + rows[10].substr(6, 1) + rows[12].substr(6, 1),
      "HELP");
  EXPECT_EQ(rows[6].substr(13, 30), " A   Academy Training Facility");
  EXPECT_EQ(rows[9].substr(18, 50), "Varenhold - [Normal Class Test] or Special Ed Test");
  EXPECT_EQ(rows[18].substr(18, 21), "Quit back to Skyport ");
  // In a text attribute the low four bits are the foreground, the next three the background and
  // the top bit is blink: 0xB4 is 0x80 for blink, 0x30 for cyan and 0x04 for red.
  EXPECT_EQ(frame_attr, 0x3F);  // 1;46 after the reset: bright white on cyan
  EXPECT_EQ(key_attr, 0x1F);    // 1;37;44
  EXPECT_EQ(help_attr, 0xB4);   // 0;5;31;46: blinking red on cyan
  EXPECT_EQ(item_attr, 0x30);   // 0;30;46: black on cyan
}

TEST(Menu, InvalidCommandDiscardsTheRestOfTheLine) {
  GameCall call;
  // Had the "A" after "XYZ" been kept, it would have run as the Academy command, which the last
  // two checks rule out. The lower-case "x" comes back as "(X)", so commands are raised to
  // capitals before they are reported.
  call.sign_on().command("XYZ A").command("x").command("Q");
  EXPECT_EQ(call.run(), 0);
  const std::string& t = call.s.keyboard.transcript();
  EXPECT_NE(t.find("(XYZ) is not allowed!  Try again:"), std::string::npos);
  EXPECT_NE(t.find("(X) is not allowed!  Try again:"), std::string::npos);
  EXPECT_EQ(t.find("TRAINING"), std::string::npos);
  EXPECT_EQ(game.AcademyVisited, 0);
}

TEST(Menu, EmptyLinePromptsAgainWithoutRedrawing) {
  GameCall call;
  call.sign_on().command("").command("Q");
  EXPECT_EQ(call.run(), 0);
  const std::string& t = call.s.keyboard.transcript();
  size_t frames = 0;
  // The menu item's text stands in for the whole frame. The prompt appears twice in this call, yet
  // the item must be found just once.
  for (size_t at = t.find("Academy Training Facility"); at != std::string::npos;
       at = t.find("Academy Training Facility", at + 1))
    ++frames;
  EXPECT_EQ(frames, 1u);
}

TEST(Menu, TypedAheadNsShowsTheHelpWithoutMorePrompts) {
  // Sixty lines are more than one screen holds, so the plain "H" has to stop at a "More: " prompt.
  std::string long_help;
  for (int i = 1; i <= 60; ++i) long_help += "help line " + std::to_string(i) + "\r\n";
  for (const std::string& line : {std::string("H NS"), std::string("H")}) {
    GameCall call;
    call.s.dir.write("KORVA.HLP", long_help);
    call.sign_on().command(line);
    // Only the plain "H" gets an answer for this prompt. With "H NS" the same word is already
    // waiting on the command line, and the prompt must not appear.
    if (line == "H") call.s.keyboard.when("More: ", "NS\r");
    call.enter().command("Q");
    EXPECT_EQ(call.run(), 0);
    const std::string& t = call.s.keyboard.transcript();
    EXPECT_EQ(t.find("More: ") != std::string::npos, line == "H") << line;
    EXPECT_NE(t.find("help line 60"), std::string::npos);
  }
}

TEST(Menu, SpecialEducationChoice) {
  struct Case {
    const char* answer;
    bool special;
    bool error;
  };
  // Lower case is accepted. An empty or unknown answer shows the error and leaves the normal class
  // chosen, so those cases expect error without special.
  for (const Case& c : {Case{"y", true, false}, Case{"N", false, false}, Case{"", false, true},
                        Case{"q", false, true}}) {
    GameCall call;
    std::string k_line;
    call.sign_on().choose_special_ed(c.answer);
    // The error message waits for Enter, a prompt that valid answers do not bring.
    if (c.error) call.enter();
    // Row 9 is read at the menu prompt after the choice, where the brackets must have moved to the
    // class now chosen.
    call.s.keyboard.when_do("Your Choice ?? >>  ", [&] { k_line = call.s.row(9).substr(18, 50); });
    call.s.keyboard.type("K\r");
    call.enter();
    // The two classes ask different things, so the script must follow the choice: a letter count
    // of 0 for Special Education, three wrong guesses for the normal test.
    if (c.special)
      call.buy("0").enter();
    else
      call.guess("X").guess("Y").guess("Z").enter();
    call.command("Q");
    EXPECT_EQ(call.run(), 0);
    EXPECT_EQ(k_line, c.special ? "Varenhold - Normal Class Test or [Special Ed Test]"
                                : "Varenhold - [Normal Class Test] or Special Ed Test")
        << c.answer;
    const std::string& t = call.s.keyboard.transcript();
    EXPECT_EQ(t.find(" ERROR: Invalid Answer!  Assuming NO. ") != std::string::npos, c.error);
    EXPECT_EQ(t.find("How many do you want to guess") != std::string::npos, c.special);
  }
}

TEST(Menu, BulletinShowsTheHighScores) {
  GameCall call;
  // Two answers right at the first guess earn 3000 points each, and three wrong guesses then end
  // the test. The bulletin shows the total padded to six digits, 006000.
  call.sign_on().command("K").enter().guess("ALPHA").guess("BRAVO").guess("X").guess("Y");
  call.guess("Z").enter().command("B").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_NE(call.s.keyboard.transcript().find("TOP RANKED CADETS"), std::string::npos);
  EXPECT_NE(call.s.keyboard.transcript().find("006000" + std::string(27, ' ') + "JOHN SMITH"),
            std::string::npos);
}

// A board in a league (LEAGUE.HS is there) shows the league's top ten after its own; the
// same call on a board in no league sees the board's bulletin only.
TEST(Menu, BulletinOfABoardInALeagueShowsTheLeaguesTopTenNext) {
  std::string board_only;
  // The order matters: the pass without a league stores its transcript in board_only, and the
  // league pass compares against it.
  for (const bool in_league : {false, true}) {
    GameCall call;
    if (in_league)
      call.s.dir.write("LEAGUE.HS", "LEAGUE TOP TEN\r\n     1. ALICE  Board 2  007000\r\n");
    call.sign_on().command("B").enter();
    // The league's screen ends with an Enter prompt of its own, so this call needs one answer
    // more.
    if (in_league) call.enter();
    call.command("Q");
    EXPECT_EQ(call.run(), 0);
    const std::string& t = call.s.keyboard.transcript();
    const size_t own = t.find(" HIGH SCORE File NOT Found !?!");
    const size_t league = t.find("1. ALICE  Board 2  007000");
    EXPECT_NE(own, std::string::npos);
    EXPECT_EQ(league != std::string::npos, in_league);
    if (in_league) {
      EXPECT_LT(own, league);
      // Up to the league's screen, the call is the same as on a board in no league.
      EXPECT_EQ(t.substr(0, own), board_only.substr(0, own));
    } else {
      board_only = t;
    }
  }
}

TEST(Menu, MissingBulletinHasItsOwnMessage) {
  GameCall call;
  call.sign_on().command("B").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_NE(call.s.keyboard.transcript().find(" HIGH SCORE File NOT Found !?!"), std::string::npos);
  // The text must be empty once the call is over, so that nothing of this message is left in the
  // door's state.
  EXPECT_STREQ(door.not_found_text, "");
}

// The call ends (carrier, time, sysop) at each kind of prompt.
struct EndCase {
  // The name also selects the branch in the test body. A new case needs a branch there too, or no
  // hang-up would be scripted.
  const char* name;
  int code;
};

class CallEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(CallEnds, ExitCodeDependsOnWhereTheCallWas) {
  GameCall call;
  // Both flags are set and no key follows, so the wait at the prompt has to end because of the
  // flags alone.
  auto hang_up = [] {
    door.carrier_lost = 1;
    door.call_ended = 1;
  };
  const std::string where = GetParam().name;
  if (where == "OpeningScreen") {
    call.s.keyboard.when_do("Press (Enter) to continue: ", hang_up);
  } else if (where == "MenuPrompt") {
    call.sign_on().s.keyboard.when_do("Your Choice ?? >>  ", hang_up);
  } else if (where == "RoomText") {
    // Script steps are used in order: the two Enter prompts of sign_on are answered first, so this
    // one is the prompt that follows "K".
    call.sign_on().command("K").s.keyboard.when_do("Press (Enter) to continue: ", hang_up);
  } else if (where == "HelpMorePrompt") {
    call.sign_on().command("H").s.keyboard.when_do("More: ", hang_up);
  } else if (where == "SpecialEdBox") {
    call.sign_on().command("S").s.keyboard.when_do("[N]o", hang_up);
  }
  EXPECT_EQ(call.run(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Prompts, CallEnds,
                         ::testing::Values(EndCase{"OpeningScreen", 0}, EndCase{"MenuPrompt", 1},
                                           EndCase{"RoomText", 0}, EndCase{"HelpMorePrompt", 0},
                                           EndCase{"SpecialEdBox", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hang-up in the middle of a test: the points so far are saved, the next call finds them.
TEST(CallEnds, HangUpInTheMiddleOfATestSavesThePointsSoFar) {
  GameCall call;
  // ALPHA earns 3000 points and X is a wrong guess at the second question, so the hang-up comes
  // with that question still open.
  call.sign_on().command("K").enter().guess("ALPHA").guess("X");
  call.s.keyboard.when_do("Enter your guess", [] {
    door.carrier_lost = 1;
    door.call_ended = 1;
  });
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(call.stored_points(), "3000");
  EXPECT_EQ(call.record().substr(31, 8), "01/05/91");
  // The question field holds the number as text ended by a NUL. The explicit length of 2 keeps
  // that NUL in the expected string.
  EXPECT_EQ(call.record().substr(73, 2), std::string("2\0", 2));

  // With the globals cleared and the directory kept, the second call can learn of the first only
  // from the files.
  test::reset_globals();
  // The empty answer types nothing; this step makes the script wait for the new call's opening
  // screen before it answers prompts.
  call.s.keyboard.when("THE AEROLANCE ACADEMY TRIVIA DOOR", "");  // the next call's opening
  std::string welcome;
  call.s.keyboard.when("Press (Enter) to continue: ", "\r");
  // The second Enter prompt belongs to the welcome screen, which is read before the key is sent.
  // The 33 characters are the 29 of the label and the four digits of the total.
  call.s.keyboard.when_do("Press (Enter) to continue: ",
                          [&] { welcome = call.s.row(13).substr(20, 33); });
  call.s.keyboard.type("\r");
  call.command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(welcome, "Your current point total is: 3000");
  // No test was taken in this second call, so the flag has to come from the record that the first
  // one saved.
  EXPECT_EQ(game.TestTaken, 1);
}

}  // namespace
