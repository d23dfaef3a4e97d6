// Whole calls through the Academy class: practice only, the answer after three misses, and
// one visit a call.
#include <gtest/gtest.h>

#include <string>

#include "game/game_state.h"
#include "game_call.h"

namespace {

using game_test::GameCall;

// Plays whole scripted calls. The chained GameCall steps queue the caller's answers, and run()
// then plays them through to sign-off. Screen rows have to be copied by when_do hooks during the
// call, since later screens replace them; the globals, the worth offered for each guess and the
// saved record are compared after run() returns.
TEST(Academy, RightGuessIsWorthThreeThousandButNothingIsKept) {
  GameCall call;
  std::string result;
  call.sign_on().command("a").enter().guess("alpha");
  // Queued ahead of the Enter that leaves this screen. The 38 columns include trailing blanks, so
  // leftovers behind the message would show.
  call.s.keyboard.when_do("reach the stars!", [&] { result = call.s.row(17).substr(15, 38); });
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(result, "You may yet, reach the stars!         ");
  EXPECT_EQ(call.worths, (std::vector<std::string>{"3000"}));
  EXPECT_EQ(game.PlayerPoints, 0);
  EXPECT_EQ(game.QuestionNumber, 1);
  EXPECT_EQ(game.AcademyVisited, 1);
  EXPECT_EQ(call.record(), game_test::new_player_record("JOHN SMITH", 1, "01/05/91"));
}

TEST(Academy, ThreeMissesShowTheAnswer) {
  GameCall call;
  std::string answer_row, notice_row, points;
  call.sign_on().command("A").enter().guess("X").guess("Y").guess("Z");
  call.s.keyboard.when_do("0000", [&] {
    answer_row = call.s.row(19);
    notice_row = call.s.row(17);
    points = call.s.row(20).substr(62, 4);
  });
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  // Each miss lowers the worth by 1000, until the box reads 0000.
  EXPECT_EQ(call.worths, (std::vector<std::string>{"3000", "2000", "1000"}));
  EXPECT_EQ(answer_row.substr(9, 28), "ALPHA" + std::string(23, ' '));
  EXPECT_EQ(answer_row.substr(5, 1), "\xB3");  // inside the answer box
  EXPECT_EQ(notice_row.substr(4, 59),
            "You were incorrect three times! Here is the correct answer:");
  EXPECT_EQ(points, "0000");
  EXPECT_NE(call.s.keyboard.transcript().find("Unfortunately, you would have failed miserably!"),
            std::string::npos);
}

TEST(Academy, SecondVisitIsRefused) {
  GameCall call;
  call.sign_on().command("A").enter().guess("ALPHA").enter().command("A").enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  const std::string& t = call.s.keyboard.transcript();
  EXPECT_NE(t.find("\"I'm sorry, but you are allowed only 1 visit per day!\""), std::string::npos);
  // Still 1: the refused visit used up no question.
  EXPECT_EQ(game.QuestionNumber, 1);
}

TEST(Academy, MissingQuestionFileLeavesTheRoomOpen) {
  GameCall call;
  // An empty question file is reported just like an absent one.
  call.s.dir.write("KORVA.DAT", "");
  call.sign_on().command("A").enter();
  // The empty hook only holds the script until the message has appeared.
  call.s.keyboard.when_do("  Question file NOT found, Notify your SysOp!!! ", [] {});
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);
  EXPECT_EQ(game.AcademyVisited, 0);
  EXPECT_EQ(game.QuestionNumber, 0);
}

}  // namespace
