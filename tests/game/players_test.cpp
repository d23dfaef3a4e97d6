// sign_in: finding the caller's record, creating a new player's record byte for byte, the
// once-a-day rule and the 410-record limit.
#include "game/players.h"

#include <gtest/gtest.h>

#include <string>

#include "game/game_state.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

using game_test::new_player_record;
using game_test::player_record;

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { game_test::local_caller("JOHN SMITH"); }
  void sign_in_and_press_enter() {
    s.keyboard.type("\r");
    sign_in();
  }
  test::Scenario s;
};

TEST_F(SignInTest, FirstCallerEverSeesTheErrorAndGetsRecordOne) {
  const uint64_t before = s.clock.now_ns();
  sign_in_and_press_enter();
  EXPECT_GE(s.clock.now_ns() - before, 2000000000ull);
  EXPECT_NE(s.keyboard.transcript().find("opening file!! Please notify SysOp!"), std::string::npos);
  EXPECT_EQ(s.row(12).substr(14, 29), "WELCOME To AEROLANCE ACADEMY,");
  EXPECT_EQ(s.row(12).substr(44, 10), "JOHN SMITH");
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), new_player_record("JOHN SMITH", 1, "01/05/91"));
  EXPECT_EQ(game.PlayerRecordNumber, 1);
  EXPECT_EQ(game.QuestionNumber, 0);
  EXPECT_EQ(game.PlayedToday, 0);
  EXPECT_EQ(game.TestTaken, 0);
}

TEST_F(SignInTest, NameThatOnlyBeginsAnotherIsANewPlayer) {
  const std::string other = player_record("JOHN SMITHSON", 1, "01/05/91", "3000", 3);
  s.dir.write("KRVAUSER.FIL", other);
  sign_in_and_press_enter();
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), other + new_player_record("JOHN SMITH", 2, "01/05/91"));
  EXPECT_EQ(game.PlayerRecordNumber, 2);
  EXPECT_EQ(game.PlayerPoints, 0);
}

TEST_F(SignInTest, ReturningPlayerSeesTheStoredTotal) {
  game_test::local_caller("ANN");
  std::strcpy(game.BbsName, "Skyport ");
  std::strcpy(game.SysopName, "Aldric ");
  const std::string records = player_record("BORIS", 1, "01/05/91", "9000", 3) +
                              player_record("ANN", 7, "12/31/90", "4800", 17);
  s.dir.write("KRVAUSER.FIL", records);
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 7);
  EXPECT_EQ(game.PlayerPoints, 4800);
  EXPECT_STREQ(game.PointText, "4800");
  EXPECT_EQ(game.QuestionNumber, 17);
  EXPECT_EQ(game.PlayedToday, 0);
  EXPECT_EQ(s.row(4).substr(23, 22), "Quellmarch Trivia Door");
  EXPECT_EQ(s.row(7).substr(30, 8), "Skyport ");
  EXPECT_EQ(s.row(10).substr(22, 21), "Aldric  would like to");
  EXPECT_EQ(s.row(11).substr(22, 17), "WELCOME Back, ANN");
  EXPECT_EQ(s.row(13).substr(20, 33), "Your current point total is: 4800");
  EXPECT_EQ(s.attr(13, 50), 0x0E);
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), records);
}

TEST_F(SignInTest, LongSysopNameIsCutSoTheInvitationShowsWhole) {
  std::string sysop(29, 'S');
  std::strcpy(game.SysopName, (sysop + " ").c_str());
  s.dir.write("KRVAUSER.FIL", player_record("JOHN SMITH", 1, "12/31/90"));
  sign_in_and_press_enter();
  EXPECT_EQ(s.row(10).substr(22, 40), std::string(24, 'S') + "  would like to ");
}

struct DateCase {
  const char* stored;
  const char* today;
  int played_today;
};

class OnceADayTest : public SignInTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(OnceADayTest, StoredDateDecides) {
  std::strcpy(door.today_date, GetParam().today);
  s.dir.write("KRVAUSER.FIL", player_record("JOHN SMITH", 1, GetParam().stored, "6000", 6));
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayedToday, GetParam().played_today);
  EXPECT_EQ(game.TestTaken, GetParam().played_today);
  EXPECT_EQ(game.AcademyVisited, GetParam().played_today);
  EXPECT_EQ(s.row(19).find("SORRY  you have already tested today!!!") != std::string::npos,
            GetParam().played_today == 1);
}

INSTANTIATE_TEST_SUITE_P(Dates, OnceADayTest,
                         ::testing::Values(DateCase{"12/31/90", "01/02/91", 0},
                                           DateCase{"06/15/89", "06/01/91", 0},
                                           DateCase{"01/05/91", "01/05/91", 1},
                                           // only the year's last digit is compared
                                           DateCase{"01/05/81", "01/05/91", 1},
                                           DateCase{"01/06/91", "01/05/91", 0}));

std::string full_file(int records) {
  std::string out;
  for (int i = 1; i <= records; ++i) out += player_record("P" + std::to_string(i), i, "01/01/91");
  return out;
}

TEST_F(SignInTest, FourHundredTenthRecordIsNumberedRight) {
  s.dir.write("KRVAUSER.FIL", full_file(409));
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 410);
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") ==
              full_file(409) + new_player_record("JOHN SMITH", 410, "01/05/91"));
}

TEST_F(SignInTest, FullFileTakesNoRecordAndTheCallerPlaysAsAGuest) {
  s.dir.write("KRVAUSER.FIL", full_file(410));
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 0);
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") == full_file(410));
}

}  // namespace
