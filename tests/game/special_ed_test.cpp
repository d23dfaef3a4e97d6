// Whole calls through the Special Education class: letters bought, the worth they leave, the
// count error, and a test begun here and finished in the Testing room.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_state.h"
#include "game_call.h"

namespace {

using game_test::GameCall;

// The guesses are typed in order. A question takes at most three, because the third miss closes
// it.
struct Question {
  std::string count, letters;
  std::vector<std::string> guesses;
};

// The worths run across all questions with one entry per guess, each as four-character text, so
// 800 carries a trailing space.
struct SpecialCase {
  const char* name;
  std::vector<Question> questions;
  int points;
  std::vector<std::string> worths;
};

class SpecialEdTest : public ::testing::TestWithParam<SpecialCase> {};

// A letter costs 200 of a question's 3000 and a miss costs 1000. With one letter the three tries
// are worth 2800, 1800 and 800. With five they start at 2000 and fall to 1000, where the third try
// stays instead of reaching 0.
TEST_P(SpecialEdTest, LettersComeOffTheWorth) {
  const SpecialCase& c = GetParam();
  GameCall call;
  call.sign_on().choose_special_ed("y").command("K").enter();
  for (const auto& q : c.questions) {
    call.buy(q.count, q.letters);
    for (const auto& g : q.guesses) call.guess(g);
  }
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(game.PlayerPoints, c.points);
  EXPECT_EQ(call.worths, c.worths);
  EXPECT_EQ(call.stored_points(), std::to_string(c.points));
  EXPECT_EQ(game.TestTaken, 1);
}

// In the second case ALPHA at the third try brings 1000, BRAVO at once brings 2000 and the failed
// third question nothing, which makes 3000. In the last case the failed second question ends the
// test, so only the first question's 800 counts.
INSTANTIATE_TEST_SUITE_P(
    Purchases, SpecialEdTest,
    ::testing::Values(
        SpecialCase{"OneLetterEachAtTheFirstTry",
                    {{"1", "A", {"ALPHA"}}, {"1", "b", {"BRAVO"}}, {"1", "Z", {"CHARLIE"}}},
                    8400,
                    {"2800", "2800", "2800"}},
        SpecialCase{"FiveLettersNeverDropBelowAThousand",
                    {{"5", "ALPHA", {"X", "Y", "ALPHA"}},
                     {"5", "BBBBB", {"BRAVO"}},
                     {"5", "CCCCC", {"X", "Y", "Z"}}},
                    3000,
                    {"2000", "1000", "1000", "2000", "2000", "1000", "1000"}},
        SpecialCase{"OneLetterThirdTryThenFailed",
                    {{"1", "A", {"X", "Y", "ALPHA"}}, {"1", "B", {"X", "Y", "Z"}}},
                    800,
                    {"2800", "1800", "800 ", "2800", "1800", "800 "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpecialEd, BoughtLetterIsShownInTheMask) {
  GameCall call;
  std::string mask;
  call.sign_on().choose_special_ed("Y").command("K").enter().buy("2", "ah");
  // The action runs inside run(), while the guess prompt is up, so the mask stays empty until
  // then.
  call.s.keyboard.when_do("Enter your guess", [&] { mask = call.s.row(17).substr(7, 5); });
  call.s.keyboard.type("ALPHA\r");
  call.buy("1", "B").guess("BRAVO").buy("1", "C").guess("CHARLIE").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  // The letters were bought in lower case, and the one A uncovers both of its places in ALPHA. The
  // price goes by letters bought, not places shown: 3000 - 400 = 2600.
  EXPECT_EQ(mask, "A**HA");
  EXPECT_EQ(game.PlayerPoints, 2600 + 2800 + 2800);
}

class LetterCountError : public ::testing::TestWithParam<std::string> {};

TEST_P(LetterCountError, EndsTheVisitAndTheNextVisitAsksTheNextQuestion) {
  GameCall call;
  call.sign_on().choose_special_ed("y").command("K").enter().buy(GetParam());
  call.s.keyboard.when_do("ERROR: MUST be 1-5", [] {});
  call.enter();
  call.command("K").enter().buy("1", "Q");
  std::string question;
  call.s.keyboard.when_do("Enter your guess", [&] { question = call.s.row(15).substr(8, 10); });
  call.s.keyboard.type("BRAVO\r");
  call.buy("1", "Q").guess("CHARLIE").buy("1", "Q").guess("DELTA").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(question, "QUESTION 2");
  EXPECT_EQ(game.PlayerPoints, 3 * 2800);
  // The rejected count used up question 1 without a guess, so the three answers that follow leave
  // the number at 4. Q is in none of those answers and still costs 200 each time.
  EXPECT_EQ(game.QuestionNumber, 4);
}

INSTANTIATE_TEST_SUITE_P(Entries, LetterCountError, ::testing::Values("0", "6", "X", ""),
                         [](const auto& info) {
                           return info.param.empty() ? std::string("Enter") : "Typed" + info.param;
                         });

TEST(SpecialEd, TestBrokenOffHereIsFinishedInTheTestingRoom) {
  GameCall call;
  call.sign_on().choose_special_ed("Y").command("K").enter();
  call.buy("1", "A").guess("ALPHA").buy("0").enter();  // 2800, then question 2 used up
  call.choose_special_ed("N").command("K").enter().guess("CHARLIE").guess("DELTA").enter();
  call.command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(game.PlayerPoints, 2800 + 3000 + 3000);
  // Questions 1, 3 and 4 make up the test's three. Question 2, spent on the count error, moves
  // only the question number.
  EXPECT_EQ(game.TestQuestionCount, 3);
  EXPECT_EQ(game.QuestionNumber, 4);
  EXPECT_EQ(call.stored_points(), "8800");
  EXPECT_NE(call.s.keyboard.transcript().find("VARENHOLD"), std::string::npos);
}

}  // namespace
