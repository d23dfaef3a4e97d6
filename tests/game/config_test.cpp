// KORVA.CFG: the BBS name and the sysop name, each keeping one trailing space, and the exit
// text built from the BBS name.
#include "game/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door_state.h"
#include "game/game_state.h"
#include "support/scenario.h"

namespace {

// The name becomes the suffix of the generated test's name, so it must be unique and hold only
// characters that GoogleTest allows there.
struct ConfigCase {
  const char* name;
  std::string file;
  const char* bbs;
  const char* sysop;
};

class ConfigTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  test::Scenario s;
};

TEST_P(ConfigTest, NamesAreReadWithOneTrailingSpace) {
  const ConfigCase& c = GetParam();
  // The file has to be in place before read_config runs, since the names are taken from it at that
  // moment.
  s.dir.write("KORVA.CFG", c.file);
  read_config();
  EXPECT_STREQ(game.BbsName, c.bbs);
  EXPECT_STREQ(game.SysopName, c.sysop);
}

// One space is added to whatever the line holds: "Zenith" followed by two spaces comes out with
// three, and an empty or absent line gives a single space. Overlong lines are cut first and still
// get their space.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigTest,
    ::testing::Values(
        ConfigCase{"CrLf", "Zenith\r\nJane Doe\r\n", "Zenith ", "Jane Doe "},
        ConfigCase{"LfOnly", "Zenith\nJane Doe\n", "Zenith ", "Jane Doe "},
        ConfigCase{"TrailingSpacesKept", "Zenith  \r\nJane \r\n", "Zenith   ", "Jane  "},
        ConfigCase{"EmptyFirstLine", "\r\nJane\r\n", " ", "Jane "},
        ConfigCase{"NoSecondLineEnd", "Zenith\r\nJane", "Zenith ", "Jane "},
        ConfigCase{"OneLineOnly", "Zenith", "Zenith ", " "}, ConfigCase{"EmptyFile", "", " ", " "},
        ConfigCase{"CtrlZEndsTheFile", "Zenith\r\nJane\r\n\x1aJunk", "Zenith ", "Jane "},
        ConfigCase{"LongLinesAreCut", std::string(40, 'B') + "\r\n" + std::string(40, 'S') + "\r\n",
                   "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB ", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSS "},
        ConfigCase{"HighBytesAreCharacters", "\xff\xe9t\xe9\r\nX\r\n", "\xff\xe9t\xe9 ", "X "},
        ConfigCase{"LargerThanTheBuffer", "Zenith\r\n" + std::string(300, 'x') + "\r\n", "Zenith ",
                   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx "}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a file the names stay fully empty, unlike an empty file, which gives a single space for
// each.
TEST(ConfigMissing, ShowsTheErrorWaitsTwoSecondsAndLeavesTheNamesEmpty) {
  test::Scenario s;
  door.local_display_on = 1;
  // The wait runs on the scenario's clock, so it can be compared exactly: 2000000000 ns is two
  // seconds.
  uint64_t before = s.clock.now_ns();
  read_config();
  EXPECT_EQ(s.clock.now_ns() - before, 2000000000ull);
  EXPECT_NE(s.keyboard.transcript().find("ERROR!!  Config File NOT Found"), std::string::npos);
  EXPECT_STREQ(game.BbsName, "");
  EXPECT_STREQ(game.SysopName, "");
}

}  // namespace
