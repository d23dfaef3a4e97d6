// sign_in: finding the caller's record, creating a new player's record byte for byte, the
// once-a-day rule and the 410-record limit.
#include "game/players.h"

#include <gtest/gtest.h>

#include <string>

#include "game/bulletin.h"
#include "game/game_state.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

using game_test::new_player_record;
using game_test::player_record;

// Checks what sign_in does with a caller's name, the date and the bytes of KRVAUSER.FIL. A typical
// test writes the file first, then signs in with an Enter already queued, and compares the game
// state, the screen and the file afterwards. The game and door globals carry the result from
// sign_in to update_bulletin, so the tests that go on to save set points after signing in and
// before the update. Record number 0 stands for a guest throughout. The file is compared byte for
// byte, since a stray write could hit another player's record.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { game_test::local_caller("JOHN SMITH"); }
  // The Enter has to be queued before the call: sign_in waits for it and returns only when it is
  // done, so nothing could type it later.
  void sign_in_and_press_enter() {
    s.keyboard.type("\r");
    sign_in();
  }
  test::Scenario s;
};

TEST_F(SignInTest, FirstCallerEverSeesTheErrorAndGetsRecordOne) {
  const uint64_t before = s.clock.now_ns();
  sign_in_and_press_enter();
  // The error stays up for at least two seconds, measured on the scenario's own clock.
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
  // JOHN SMITH is the first ten characters of this name, so a comparison that stopped at the
  // caller's length would hand over record 1 with its 3000 points.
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
  std::string records;
  // Six other players put ANN in seventh place. Their records carry today's date and hers does
  // not, so PlayedToday staying 0 also shows that the date is taken from her own record.
  for (int n = 1; n <= 6; ++n) records += player_record("P" + std::to_string(n), n, "01/05/91");
  records += player_record("ANN", 7, "12/31/90", "4800", 17);
  s.dir.write("KRVAUSER.FIL", records);
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 7);
  EXPECT_EQ(game.PlayerPoints, 4800);
  EXPECT_STREQ(game.PointText, "4800");
  EXPECT_EQ(game.QuestionNumber, 17);
  EXPECT_EQ(game.PlayedToday, 0);
  EXPECT_EQ(s.row(4).substr(23, 22), "Quellmarch Trivia Door");
  EXPECT_EQ(s.row(7).substr(30, 8), "Skyport ");
  // Two spaces, because the configured name keeps its trailing space and the sentence brings
  // another.
  EXPECT_EQ(s.row(10).substr(22, 21), "Aldric  would like to");
  EXPECT_EQ(s.row(11).substr(22, 17), "WELCOME Back, ANN");
  EXPECT_EQ(s.row(13).substr(20, 33), "Your current point total is: 4800");
  // Columns count from 1 and substr from 0: the line starts at column 21 and its label takes 29
  // characters, so column 50 is the first digit of the total, yellow on black.
  EXPECT_EQ(s.attr(13, 50), 0x0E);
  // Signing in a returning player writes nothing. The old date stays in the record until
  // update_bulletin saves the test.
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), records);
}

TEST_F(SignInTest, LongSysopNameIsCutSoTheInvitationShowsWhole) {
  std::string sysop(29, 'S');
  std::strcpy(game.SysopName, (sysop + " ").c_str());
  s.dir.write("KRVAUSER.FIL", player_record("JOHN SMITH", 1, "12/31/90"));
  sign_in_and_press_enter();
  // 24 letters and the 16 characters after them fill the 40 columns compared. The trailing space
  // of the 29-letter name is cut off with its end, so both spaces here come from the invitation.
  EXPECT_EQ(s.row(10).substr(22, 40), std::string(24, 'S') + "  would like to ");
}

// played_today is the value expected in all three flags, PlayedToday, TestTaken and
// AcademyVisited, and 1 also means that the refusal shows on row 19.
struct DateCase {
  const char* stored;
  const char* today;
  int played_today;
};

class OnceADayTest : public SignInTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(OnceADayTest, StoredDateDecides) {
  // Today's date has to be in place before sign_in, which compares it with the stored one.
  std::strcpy(door.today_date, GetParam().today);
  s.dir.write("KRVAUSER.FIL", player_record("JOHN SMITH", 1, GetParam().stored, "6000", 6));
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayedToday, GetParam().played_today);
  EXPECT_EQ(game.TestTaken, GetParam().played_today);
  EXPECT_EQ(game.AcademyVisited, GetParam().played_today);
  EXPECT_EQ(s.row(19).find("SORRY  you have already tested today!!!") != std::string::npos,
            GetParam().played_today == 1);
}

// The dates are tested for being the same, not for which is earlier: a record dated 01/06/91 does
// not stop a caller on 01/05/91. The second pair shares its month and differs in the day, so a
// matching month is not enough.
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

// Record 410 starts at byte 409 * 81 = 33129, past the 32767 that a signed 16-bit offset can hold,
// so an offset kept in 16 bits would fail here first.
TEST_F(SignInTest, FourHundredTenthRecordIsNumberedRight) {
  s.dir.write("KRVAUSER.FIL", full_file(409));
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 410);
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") ==
              full_file(409) + new_player_record("JOHN SMITH", 410, "01/05/91"));
}

// A caller without a name would get a nameless record that every later nameless caller
// shares: the caller plays as a guest and nothing reaches the records or the bulletin.
TEST_F(SignInTest, CallerWithoutANamePlaysAsAGuest) {
  const std::string records = player_record("ANN", 1, "12/31/90", "4000");
  // A name of spaces counts as no name, just like an empty one.
  for (const char* name : {"", "   "}) {
    game_test::local_caller(name);
    s.dir.write("KRVAUSER.FIL", records);
    s.dir.write("index.hs", "");
    sign_in_and_press_enter();
    EXPECT_EQ(game.PlayerRecordNumber, 0) << '"' << name << '"';
    // Points worth saving, so that the unchanged files come from record number 0 and not from an
    // empty score.
    game.PlayerPoints = 3000;
    update_bulletin();
    EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), records) << '"' << name << '"';
    EXPECT_EQ(s.dir.read("index.hs"), "") << '"' << name << '"';
  }
}

TEST_F(SignInTest, FullFileTakesNoRecordAndTheCallerPlaysAsAGuest) {
  s.dir.write("KRVAUSER.FIL", full_file(410));
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 0);
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") == full_file(410));
}

// A file that cannot be trusted to say which record is the caller's: the caller plays as a
// guest, the sysop is told why, and neither sign-in nor the test's end writes anything.
struct DamageCase {
  // why is the part of the sysop's message that gives the reason with its byte position, counted
  // from 0. The position is the start of the bad record, or the Ctrl-Z itself.
  const char* what;
  const char* caller;
  std::string file;
  const char* why;
};

// Records are 81 bytes, so these start at bytes 0, 81 and 162 and the file is 243 bytes long.
std::string three_players() {
  return player_record("ANN", 1, "12/31/90", "4000") + player_record("BORIS", 2, "12/31/90") +
         player_record("CARLA", 3, "12/31/90");
}
// Overwrites in place, so the length and the later records' positions stay as they were.
// with_inserted shifts them instead.
std::string with_byte(std::string file, size_t at, char byte) {
  file[at] = byte;
  return file;
}

// gtest finds this through the namespace of DamageCase and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.what;
}

class DamagedRecordsTest : public SignInTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecordsTest, CallerPlaysAsAGuestAndNothingIsWritten) {
  const DamageCase& c = GetParam();
  game_test::local_caller(c.caller);
  s.dir.write("KRVAUSER.FIL", c.file);
  s.dir.write("index.hs", "");
  sign_in_and_press_enter();
  EXPECT_EQ(game.PlayerRecordNumber, 0);
  const std::string& seen = s.keyboard.transcript();
  EXPECT_NE(seen.find(c.why), std::string::npos);
  EXPECT_NE(seen.find(std::string(c.caller) + " plays as a guest: nothing is saved"),
            std::string::npos);
  game.PlayerPoints = 9000;
  game.QuestionNumber = 3;
  // 1 reports that nothing was saved, 0 a finished update. The points and question number set
  // above give it something to write if it wrongly tried.
  EXPECT_EQ(update_bulletin(), 1);
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") == c.file);
  EXPECT_EQ(s.dir.read("index.hs"), "");
  EXPECT_FALSE(s.dir.exists("KORVA.HS"));
}

// ANN's record, second in the file, with its number field edited.
std::string renumbered(const std::string& number) {
  std::string ann = player_record("ANN", 2, "12/31/90", "4000");
  // The number field is the five bytes from 26 on. The added NULs clear what a shorter number
  // leaves over, while 99999 fills the field with no NUL behind it.
  std::memcpy(&ann[26], (number + std::string(5, '\0')).data(), 5);
  return player_record("BORIS", 1, "12/31/90") + ann;
}
std::string with_inserted(std::string file, size_t at, char byte) {
  return file.insert(at, 1, byte);
}

// JOHN SMITH is in none of these files, so his cases show that no record is appended behind
// damage. CARLA's own record lies behind the damage. ANN's is second, at byte 81, but claims
// another number: saving by a claimed 1 would overwrite BORIS. Cutting to 242 bytes leaves 80 of
// the third record and cutting to 163 leaves one, and both are reported at its start, 162.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedRecordsTest,
    ::testing::Values(
        DamageCase{"OneByteShort", "JOHN SMITH", three_players().substr(0, 242),
                   "the file ends in a partial record at byte 162"},
        DamageCase{"EightyBytesShort", "JOHN SMITH", three_players().substr(0, 163),
                   "the file ends in a partial record at byte 162"},
        DamageCase{"StrayCtrlZ", "JOHN SMITH", with_byte(three_players(), 81 + 60, '\x1A'),
                   "a Ctrl-Z at byte 141 hides the rest"},
        DamageCase{"PlayerBehindACtrlZ", "CARLA", with_byte(three_players(), 81 + 60, '\x1A'),
                   "a Ctrl-Z at byte 141 hides the rest"},
        DamageCase{"StrayLineEnd", "CARLA", with_inserted(three_players(), 81 + 20, '\n'),
                   "the record at byte 81 is damaged"},
        DamageCase{"NumberOfAnotherPlayer", "ANN", renumbered("1"),
                   "the record at byte 81 says it is number 1"},
        DamageCase{"NumberZero", "ANN", renumbered("0"),
                   "the record at byte 81 says it is number 0"},
        DamageCase{"NumberPastTheFile", "ANN", renumbered("99999"),
                   "the record at byte 81 says it is number 99999"}),
    [](const auto& info) { return std::string(info.param.what); });

// Damage after a player's own record does not keep that player's test from being saved.
TEST_F(SignInTest, WholeRecordBeforeTheDamageIsSaved) {
  game_test::local_caller("ANN");
  // Two kinds of damage at once, a Ctrl-Z at byte 141 and a last record cut to 38 bytes, both
  // behind ANN's record in bytes 0 to 80.
  const std::string damaged = with_byte(three_players(), 81 + 60, '\x1A').substr(0, 200);
  s.dir.write("KRVAUSER.FIL", damaged);
  s.dir.write("index.hs", "");
  sign_in_and_press_enter();
  ASSERT_EQ(game.PlayerRecordNumber, 1);
  game.PlayerPoints = 7000;
  game.QuestionNumber = 3;
  EXPECT_EQ(update_bulletin(), 0);
  // The first 81 bytes are replaced with the new date, points and question number, and the damaged
  // rest has to come through untouched.
  EXPECT_TRUE(s.dir.read("KRVAUSER.FIL") ==
              player_record("ANN", 1, "01/05/91", "7000", 3) + damaged.substr(81));
}

}  // namespace
