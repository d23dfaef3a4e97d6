// Whole calls through the Testing room: the worth of each try, what a test adds, what is
// saved, and the once-a-day rule afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_state.h"
#include "game_call.h"

namespace {

using game_test::GameCall;

// The worths list what each guess could earn when it was made, misses included, so it is as long
// as the guesses.
struct TestCase {
  const char* name;
  std::vector<std::string> guesses;
  int points;
  int questions_asked;
  std::vector<std::string> worths;
};

class TestingRoomTest : public ::testing::TestWithParam<TestCase> {};

// The same total is checked in three places: the game's memory, the player's record and the score
// list. The day's test mark and the number of questions asked are checked along with it.
TEST_P(TestingRoomTest, PointsOfTheTestAreAddedAndSaved) {
  const TestCase& c = GetParam();
  GameCall call;
  call.sign_on().command("K").enter();
  for (const auto& g : c.guesses) call.guess(g);
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(game.PlayerPoints, c.points);
  EXPECT_EQ(game.QuestionNumber, c.questions_asked);
  EXPECT_EQ(game.TestTaken, 1);
  EXPECT_EQ(call.worths, c.worths);
  const std::string record = call.record();
  EXPECT_EQ(record.substr(31, 9), "01/05/91 ");
  EXPECT_EQ(call.stored_points(), std::to_string(c.points));
  // The field is two bytes wide, so a one-digit count is followed by a NUL. Three questions asked
  // are stored as the character 3 and a zero byte.
  EXPECT_EQ(record.substr(73, 2), std::to_string(c.questions_asked) + std::string(1, '\0'));
  char entry[16];
  // The score list holds points as six digits with leading zeros, so 9000 becomes 009000 and a
  // failed first question gives 000000.
  std::snprintf(entry, sizeof entry, "%06d", c.points);
  EXPECT_EQ(call.s.dir.read("index.hs"),
            std::string(entry) + std::string(27, ' ') + "JOHN SMITH\r\n\r");
}

// A question is worth 3000, 2000 or 1000 at its first, second or third try, so the second case
// adds up to 6000. A third miss ends the whole test: the last case keeps the 3000 of ALPHA and
// stops with two questions asked.
INSTANTIATE_TEST_SUITE_P(
    Tests, TestingRoomTest,
    ::testing::Values(
        TestCase{
            "AllAtTheFirstTry", {"alpha", "BRAVO", "CHARLIE"}, 9000, 3, {"3000", "3000", "3000"}},
        TestCase{"FirstSecondAndThirdTry",
                 {"ALPHA", "X", "BRAVO", "X", "Y", "CHARLIE"},
                 6000,
                 3,
                 {"3000", "3000", "2000", "3000", "2000", "1000"}},
        TestCase{"FirstQuestionFailed", {"X", "Y", "Z"}, 0, 1, {"3000", "2000", "1000"}},
        TestCase{"RightThenFailedEndsTheTest",
                 {"ALPHA", "X", "Y", "Z"},
                 3000,
                 2,
                 {"3000", "3000", "2000", "1000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestingRoom, ThirdMissShowsNeedAndZero) {
  GameCall call;
  std::string result_line, points_box;
  uint8_t need_attr = 0, zero_attr = 0, line_attr = 0;
  call.sign_on().command("K").enter().guess("X").guess("Y").guess("Z");
  // While the door waits its second after the third miss.
  call.s.keyboard.when_do("0000", [&] {
    // Row text is indexed from 0 but attribute columns count from 1. The message starts at index
    // 6, which is column 7, and NEED stands 34 characters further on, at index 40 and column 41.
    result_line = call.s.row(17);
    points_box = call.s.row(20).substr(62, 4);
    need_attr = call.s.attr(17, 41);
    zero_attr = call.s.attr(20, 63);
    line_attr = call.s.attr(17, 7);
  });
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(result_line.substr(6, 49), "Incorrect for the LAST time!  You NEED to study!!");
  EXPECT_EQ(points_box, "0000");
  EXPECT_EQ(need_attr, 0x9C);  // 5;31;44 after 1;32;44: blinking bright red on blue
  EXPECT_EQ(zero_attr, 0x9C);
  EXPECT_EQ(line_attr, 0x1A);  // 1;32;44
}

TEST(TestingRoom, SecondVisitAndTheNextCallAreRefused) {
  GameCall call;
  call.sign_on().command("K").enter().guess("ALPHA").guess("BRAVO").guess("CHARLIE").enter();
  // This visit gives no guesses, because the room turns the player away. The total must still be
  // 9000 afterwards.
  call.command("K").enter();
  call.command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_NE(
      call.s.keyboard.transcript().find(" As you approach the Testing Room, you realize that you"),
      std::string::npos);
  EXPECT_EQ(game.PlayerPoints, 9000);

  // Later the same day: the record says a test was taken today.
  test::reset_globals();
  call.s.keyboard.when("THE AEROLANCE ACADEMY TRIVIA DOOR", "");  // the next call's opening
  call.s.keyboard.when("Press (Enter) to continue: ", "\r");
  // These checks run during the second run(), at the prompt where the refusal is still on the
  // screen.
  call.s.keyboard.when_do("Press (Enter) to continue: ", [&] {
    EXPECT_TRUE(call.s.screen_shows("SORRY  you have already tested today!!!"));
    EXPECT_TRUE(call.s.screen_shows("Your current point total is: 9000"));
  });
  call.s.keyboard.type("\r");
  call.command("A").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(game.TestTaken, 1);
  EXPECT_EQ(game.AcademyVisited, 1);
  EXPECT_NE(call.s.keyboard.transcript().find("The COMMANDANT frowns as he looks at you"),
            std::string::npos);
}

}  // namespace
