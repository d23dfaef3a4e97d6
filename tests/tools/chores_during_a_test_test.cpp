// A chore run while a caller is in a test room: the door adds what the call earned to the
// player's record as it stands when the test ends, so a season reset stays reset, a removed
// player stays removed, and a test saved meanwhile for the same player is not lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "game/file_layouts.h"
#include "game/game_call.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"

namespace {

using game_test::GameCall;
using game_test::player_record;

std::string entry(const std::string& points, const std::string& name, bool fresh = false) {
  return points + std::string(27, ' ') + name + (fresh ? "\r\n\r" : "\r\n");
}

struct Meanwhile {
  const char* name;
  bool special_ed;  // else the Testing room
  std::function<void(const std::string& dir)> change;
  // What the records hold afterwards: JOHN SMITH's point text, or his record's name field
  // when it is no longer his ("" when there is no record at all).
  std::string points, record_name;
  std::string index;
  const char* told_the_sysop;
};

void PrintTo(const Meanwhile& m, std::ostream* os) {
  *os << m.name;
}

class ChoreDuringATest : public ::testing::TestWithParam<Meanwhile> {};

TEST_P(ChoreDuringATest, TheTestsPointsGoOntoTheRecordAsItStands) {
  const Meanwhile& m = GetParam();
  GameCall call;
  call.s.dir.write("KRVAUSER.FIL", player_record("JOHN SMITH", 1, "12/31/90", "9000") +
                                       player_record("ANN", 2, "12/31/90", "4000"));
  call.s.dir.write("index.hs", entry("009000", "JOHN SMITH") + entry("004000", "ANN"));
  call.sign_on();
  if (m.special_ed) call.choose_special_ed("y");
  call.command("K");
  // The chore runs while the room's introduction is shown: the caller is in the room.
  call.s.keyboard.when_do("Press (Enter) to continue: ", [&] { m.change(call.s.dir.path()); });
  call.s.keyboard.type("\r");
  for (const char* answer : {"ALPHA", "BRAVO", "CHARLIE"}) {
    if (m.special_ed) call.buy("1", "A");
    call.guess(answer);
  }
  call.enter().command("Q");
  EXPECT_EQ(call.run(), 0);

  const std::string records = call.s.dir.read("KRVAUSER.FIL");
  if (m.record_name.empty() && m.points.empty()) {
    EXPECT_EQ(records, "");
  } else if (!m.record_name.empty()) {
    EXPECT_EQ(call.record(1).substr(0, m.record_name.size()), m.record_name);
  } else {
    EXPECT_EQ(call.stored_points(1), m.points);
    EXPECT_EQ(call.record(1).substr(31, 8), "01/05/91");
  }
  EXPECT_EQ(call.s.dir.read("index.hs"), m.index);
  EXPECT_NE(call.s.keyboard.transcript().find(m.told_the_sysop), std::string::npos);
  const sysop::CheckReport r = sysop::check_all(call.s.dir.path());
  EXPECT_EQ(r.exit_status(), 0) << r.format();
}

INSTANTIATE_TEST_SUITE_P(
    Chores, ChoreDuringATest,
    ::testing::Values(
        // The new season counts this call's 9000 alone, not the old season's 9000 with it.
        Meanwhile{"SeasonReset", false,
                  [](const std::string& dir) { sysop::season_reset(dir, false, "1991-01-05"); },
                  "9000", "", entry("009000", "JOHN SMITH", true),
                  "Please wait while I update the High Score Bulletin"},
        Meanwhile{"SeasonResetInSpecialEd", true,
                  [](const std::string& dir) { sysop::season_reset(dir, false, "1991-01-05"); },
                  "8400", "", entry("008400", "JOHN SMITH", true),
                  "Please wait while I update the High Score Bulletin"},
        // Without records the caller's is gone: the test is not saved, the season stays new.
        Meanwhile{"SeasonResetClearingRecords", false,
                  [](const std::string& dir) { sysop::season_reset(dir, true, "1991-01-05"); }, "",
                  "", "", "record 1 no longer holds JOHN SMITH: nothing is saved"},
        // A removed player's test is not saved: the record stays removed, the index without
        // them.
        Meanwhile{"RemovePlayer", false,
                  [](const std::string& dir) { sysop::remove_player(dir, "JOHN SMITH"); }, "",
                  layouts::REMOVED_NAME, entry("004000", "ANN"),
                  "JOHN SMITH was removed by the sysop: this test is not saved"},
        // The same player's test on another node, saved first: both count.
        Meanwhile{"AnotherNodeSavedATest", false,
                  [](const std::string& dir) {
                    std::FILE* f = std::fopen((dir + "/KRVAUSER.FIL").c_str(), "r+b");
                    ASSERT_NE(f, nullptr);
                    const std::string mine = player_record("JOHN SMITH", 1, "01/05/91", "12000", 3);
                    std::fwrite(mine.data(), 1, mine.size(), f);
                    std::fclose(f);
                  },
                  "21000", "", entry("021000", "JOHN SMITH", true) + entry("004000", "ANN"),
                  "Please wait while I update the High Score Bulletin"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
