// update_bulletin: the player's record, index.hs and KORVA.HS byte for byte, and the
// exchange sort that ranks the entries.
#include "game/bulletin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/game_state.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

using game_test::player_record;

// A bulletin entry as index.hs stores one read back and rewritten (CR LF).
std::string stored_entry(const std::string& points, const std::string& name) {
  // The gap is 27 spaces whatever the width of the points, so a seven-digit total moves the name
  // one column to the right. Callers pass the points already padded with zeros.
  return points + std::string(27, ' ') + name + "\r\n";
}
// The caller's fresh entry as it reaches the disk: LF CR written in text mode.
std::string fresh_entry(const std::string& points, const std::string& name) {
  // Text mode turns the LF into CR LF and leaves the CR that follows, hence the odd CR LF CR.
  return points + std::string(27, ' ') + name + "\r\n\r";
}

// Four lines, with the same CP437 double rule under the title and under the caption. The tests
// also use its length as the offset of the first entry in KORVA.HS.
std::string bulletin_header() {
  const std::string rule = std::string(13, ' ') + std::string(43, '\xCD') + std::string(17, ' ');
  return std::string(20, ' ') + "Zenthoria" + std::string(24, ' ') + "\r\n" + rule + "\r\n" +
         std::string(25, ' ') + "TOP RANKED CADETS" + std::string(31, ' ') + "\r\n" + rule + "\r\n";
}

class BulletinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::local_caller("JOHN SMITH");
    // A record is 81 bytes, so JOHN SMITH's begins at byte 81, where the tests cut the file with
    // substr(81).
    s.dir.write("KRVAUSER.FIL", player_record("ANN", 1, "12/31/90", "4000", 17) +
                                    player_record("JOHN SMITH", 2, "12/31/90", "0000", 4));
    // Record numbers count from 1: record 2 starts at (2 - 1) * 81.
    game.PlayerRecordNumber = 2;
  }
  // The test ends with `points` in all (what the record held and what the call earned).
  void finish_test(int32_t points, int16_t question) {
    game_test::signed_in_as(s.dir, game.PlayerRecordNumber);
    // Set after signed_in_as, so that these are the values update_bulletin works with.
    game.PlayerPoints = points;
    game.QuestionNumber = question;
    // A failed ASSERT leaves this helper only; the test that called it runs on.
    ASSERT_EQ(update_bulletin(), 0);
  }
  test::Scenario s;
};

TEST_F(BulletinTest, FirstEntryOfAnEmptyIndexAndThePlayersRecord) {
  s.dir.write("index.hs", "");
  finish_test(9000, 3);

  std::string record = player_record("JOHN SMITH", 2, "01/05/91", "9000", 3);
  // The caller's date, points and question number are replaced in place, and ANN's record before
  // it must stay as it was. Her 4000 points do not put her in the index, which gains the caller
  // alone.
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), player_record("ANN", 1, "12/31/90", "4000", 17) + record);
  // The record holds "9000", but the index pads the total to six digits.
  EXPECT_EQ(s.dir.read("index.hs"), fresh_entry("009000", "JOHN SMITH"));
  std::string nine_empty_slots;
  // The bulletin has ten places. An empty one is just its 14 leading spaces, with no line end, so
  // nine of them run on after the single entry.
  for (int i = 0; i < 9; ++i) nine_empty_slots += std::string(14, ' ');
  EXPECT_EQ(s.dir.read("KORVA.HS"), bulletin_header() + std::string(14, ' ') +
                                        fresh_entry("009000", "JOHN SMITH") + nine_empty_slots);
  EXPECT_TRUE(s.screen_shows("Please wait while I update the High Score Bulletin"));
  EXPECT_FALSE(s.dir.exists("INDEX.TMP"));
  EXPECT_FALSE(s.dir.exists("KORVAHS.TMP"));
}

TEST_F(BulletinTest, QuestionNumberFieldsOfEveryWidth) {
  s.dir.write("index.hs", "");
  // One, two and three digits. The index is not reset between rounds, so from the second round on
  // the caller is already listed.
  for (int16_t q : {7, 42, 123, 410}) {
    finish_test(800, q);
    // Compares through to the end of the file, so a number that made the record longer or shorter
    // than 81 bytes would show.
    EXPECT_EQ(s.dir.read("KRVAUSER.FIL").substr(81),
              player_record("JOHN SMITH", 2, "01/05/91", "800", q))
        << q;
  }
}

// Ten listed players, highest first, as index.hs holds them.
std::vector<std::pair<std::string, std::string>> ten_players() {
  // JOHN SMITH is seventh, with 6000 points; the tests below depend on that place.
  return {{"020000", "ANNA"}, {"015000", "BORIS"}, {"012000", "CARLA"},      {"010000", "DEREK"},
          {"009000", "ELSA"}, {"008000", "FINN"},  {"006000", "JOHN SMITH"}, {"004000", "HANS"},
          {"003000", "IRIS"}, {"002000", "JAN"}};
}

std::string index_of(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string out;
  for (const auto& [points, name] : list) out += stored_entry(points, name);
  return out;
}

TEST_F(BulletinTest, ListedPlayerMovesToTheNewRankAndNobodyIsLost) {
  s.dir.write("index.hs", index_of(ten_players()));
  finish_test(13000, 9);
  // 13000 points lift the caller from seventh to third, between 15000 and 12000, and his old entry
  // is gone, so ten remain. His line alone has the fresh ending; the others were read back and
  // rewritten.
  EXPECT_EQ(s.dir.read("index.hs"),
            stored_entry("020000", "ANNA") + stored_entry("015000", "BORIS") +
                fresh_entry("013000", "JOHN SMITH") + stored_entry("012000", "CARLA") +
                stored_entry("010000", "DEREK") + stored_entry("009000", "ELSA") +
                stored_entry("008000", "FINN") + stored_entry("004000", "HANS") +
                stored_entry("003000", "IRIS") + stored_entry("002000", "JAN"));
}

TEST_F(BulletinTest, TotalBelowTheTenListedIsDropped) {
  auto list = ten_players();
  // Takes the caller out of the list. His 1000 points would make him eleventh, below JAN's 2000.
  list[6] = {"005000", "GRETA"};
  s.dir.write("index.hs", index_of(list));
  finish_test(1000, 9);
  EXPECT_EQ(s.dir.read("index.hs"), index_of(list));
  const std::string first_line = std::string(14, ' ') + stored_entry("020000", "ANNA");
  // The bulletin is written even though the caller is not in it, and ANNA leads it right after the
  // header.
  EXPECT_EQ(s.dir.read("KORVA.HS").substr(bulletin_header().size(), first_line.size()), first_line);
}

TEST_F(BulletinTest, NameThatBeginsAnotherNameGetsItsOwnEntry) {
  std::strcpy(door.user_name, "ANN");
  std::strcpy(game.PlayerName, "ANN");
  // The record number has to change along with the name, as update_bulletin refuses a record that
  // is not the caller's own.
  game.PlayerRecordNumber = 1;
  s.dir.write("index.hs", stored_entry("004000", "ANNA"));
  finish_test(4800, 18);
  EXPECT_EQ(s.dir.read("index.hs"), fresh_entry("004800", "ANN") + stored_entry("004000", "ANNA"));
}

// Compared as text, "1234567" would fall below "150000", since '2' comes before '5'. The expected
// order holds only if the totals are ranked by value.
TEST_F(BulletinTest, MillionsRankAboveSixDigitTotals) {
  s.dir.write("index.hs", stored_entry("999999", "ANNA") + stored_entry("150000", "BORIS"));
  finish_test(1234567, 9);
  EXPECT_EQ(s.dir.read("index.hs"), fresh_entry("1234567", "JOHN SMITH") +
                                        stored_entry("999999", "ANNA") +
                                        stored_entry("150000", "BORIS"));
}

TEST_F(BulletinTest, MissingIndexSavesTheRecordButNoBulletin) {
  s.dir.write("KORVA.HS", "old bulletin");
  // Set by hand rather than through finish_test, which requires a return value of 0.
  game.PlayerPoints = 6000;
  game.QuestionNumber = 5;
  const uint64_t before = s.clock.now_ns();
  EXPECT_EQ(update_bulletin(), 1);
  // The error stays up for at least two seconds of the scenario's clock.
  EXPECT_GE(s.clock.now_ns() - before, 2000000000ull);
  // The record is saved although the call returns 1, so a missing index costs the player the
  // listing but not the points.
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL").substr(81),
            player_record("JOHN SMITH", 2, "01/05/91", "6000", 5));
  EXPECT_FALSE(s.dir.exists("index.hs"));
  EXPECT_EQ(s.dir.read("KORVA.HS"), "old bulletin");
  EXPECT_TRUE(s.screen_shows("ERROR! File cannot be accessed!, Please notify SysOp!"));
}

// A record number that does not name the caller's own record writes nothing at all: not
// the record, not the bulletin.
TEST_F(BulletinTest, RecordNumberNotTheCallersWritesNothing) {
  const std::string index = stored_entry("004000", "ANN");
  const std::string records = s.dir.read("KRVAUSER.FIL");
  // Record 3 is one past the end, 1 belongs to ANN, and the others lie outside the file on either
  // side.
  for (int32_t number : {3, 1, 0, 99999, -1}) {
    s.dir.write("index.hs", index);
    game.PlayerRecordNumber = number;
    game.PlayerPoints = 3000;
    EXPECT_EQ(update_bulletin(), 1) << number;
    EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), records) << number;
    EXPECT_EQ(s.dir.read("index.hs"), index) << number;
    EXPECT_FALSE(s.dir.exists("KORVA.HS")) << number;
  }
  EXPECT_NE(s.keyboard.transcript().find("record 1 no longer holds JOHN SMITH"), std::string::npos);
}

TEST_F(BulletinTest, LowerCaseBulletinNameIsReplacedNotDuplicated) {
  s.dir.write("index.hs", "");
  s.dir.write("korva.hs", "old bulletin");
  finish_test(2000, 2);
  // Fails only if a new KORVA.HS stands beside an untouched korva.hs. A file system that ignores
  // case, where both names reach the same new file, passes.
  EXPECT_FALSE(s.dir.exists("KORVA.HS") && s.dir.read("korva.hs") == "old bulletin");
  EXPECT_EQ(s.dir.read("korva.hs").substr(0, bulletin_header().size()), bulletin_header());
}

// Equal keys are never exchanged with each other, but moving past the empty slots reorders
// them: this is the order the exchange sort leaves them in.
TEST(SortBulletinEntries, AscendingWithEqualKeysInExchangeOrder) {
  // The seven slots not filled below stay empty strings. They sort before any entry, so the four
  // entries end up in slots 7 to 10.
  char slots[11][80] = {};
  std::strcpy(slots[0], "000200 first");
  std::strcpy(slots[1], "000100 low");
  std::strcpy(slots[2], "000200 second");
  // Bytes of 0xFF in place of digits must sort above the real totals, not below them as negative
  // characters would.
  std::strcpy(slots[3], "\xff\xff\xff\xff\xff\xff junk");
  sort_bulletin_entries(slots, 11);
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(slots[i], "") << i;
  EXPECT_STREQ(slots[7], "000100 low");
  // The two entries with equal points come out in the reverse of the order they went in.
  EXPECT_STREQ(slots[8], "000200 second");
  EXPECT_STREQ(slots[9], "000200 first");
  EXPECT_STREQ(slots[10], "\xff\xff\xff\xff\xff\xff junk");
}

}  // namespace
