// korvaq as a sysop runs it beside live doors: an imported question pack that a caller then
// plays, and the chores run while two callers are in the Testing room of the same door
// directory: the games go on, nothing is lost, and check-all finds the files sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "game/file_layouts.h"
#include "game/game_fixture.h"
#include "support/child_door.h"
#include "support/korvaq.h"
#include "support/scenario.h"
#include "support/temp_dir.h"
#include "sysop/check_all.h"

namespace {

using game_test::player_record;

using test::korvaq;

class WhilePlaying : public ::testing::Test {
 protected:
  WhilePlaying() { dir.copy_sample_bbs(); }
  // A caller on a node of its own, signed in (or up) and at the first guess of the Testing
  // room.
  std::unique_ptr<test::ChildDoor> caller_at_first_guess(const std::string& node,
                                                         const std::string& name) {
    mkdir((dir.path() + "/" + node).c_str(), 0755);
    dir.write(node + "/DOOR.SYS", test::remote_door_sys(name));
    auto door = std::make_unique<test::ChildDoor>(
        dir.path(), std::vector<std::string>{node + "/DOOR.SYS", "--line=stdio", "--sysop=none"});
    EXPECT_TRUE(door->to_the_menu()) << door->output();
    EXPECT_TRUE(door->to_the_first_guess());
    return door;
  }
  // Right at the first question, then three wrong guesses: the test ends with 3000 points.
  void finish_with_3000(test::ChildDoor& door, const std::string& right) {
    door.send(right + "\r");
    ASSERT_TRUE(door.expect("The STARS are lining up for you!"));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(door.expect("Enter your guess"));
      door.send("WRONG\r");
    }
    ASSERT_TRUE(door.expect("Please wait while I update the High Score Bulletin"));
    ASSERT_TRUE(door.quit_after_the_test());
    EXPECT_EQ(door.wait(), 0);
  }
  test::TempDir dir;
};

TEST_F(WhilePlaying, AnImportedQuestionIsAskedAndAnswered) {
  dir.write("pack.csv", "question,answer\n\"Who pilots the \"\"Skyhawk\"\"?\",captain vey\n");
  std::string out;
  ASSERT_EQ(korvaq("import pack.csv --replace --dir=" + dir.path(), &out), 0) << out;
  auto door = caller_at_first_guess("node1", "ALICE CALLER");
  EXPECT_NE(door->output().find("Who pilots the \"Skyhawk\"?"), std::string::npos);
  door->send("captain vey\r");
  EXPECT_TRUE(door->expect("The STARS are lining up for you!"));
  door->hang_up();
  door->wait();
  EXPECT_EQ(dir.read("KRVAUSER.FIL").substr(40, 5), std::string("3000\0", 5));
}

TEST_F(WhilePlaying, ChoresRunBetweenTwoCallersGuessesAndTheGamesGoOn) {
  dir.write("KRVAUSER.FIL", player_record("XAVER", 1, "12/01/26", "5000", 7) +
                                player_record("YOLANDA", 2, "12/01/26", "4000", 9) +
                                player_record("ZORAN", 3, "12/01/26", "2000", 2));
  std::string out;
  ASSERT_EQ(korvaq("repair --dir=" + dir.path(), &out), 0) << out;
  auto alice = caller_at_first_guess("node1", "ALICE");
  auto bruno = caller_at_first_guess("node2", "BRUNO");
  EXPECT_EQ(korvaq("remove-player YOLANDA --dir=" + dir.path(), &out), 0) << out;
  EXPECT_EQ(korvaq("repair --dir=" + dir.path(), &out), 0) << out;
  // The sample question file's first question.
  finish_with_3000(*alice, "COMMANDANT");
  EXPECT_EQ(korvaq("season-reset --dir=" + dir.path(), &out), 0) << out;
  finish_with_3000(*bruno, "COMMANDANT");

  const sysop::CheckReport r = sysop::check_all(dir.path());
  EXPECT_EQ(r.exit_status(), 0) << r.format();
  // ALICE's test is in the archived season; BRUNO's, which ended after the reset, in the new.
  std::string archive;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("season-", 0) == 0)
      archive = e.path().filename().string() + "/";
  ASSERT_FALSE(archive.empty());
  const std::string archived = dir.read(archive + "KRVAUSER.FIL");
  ASSERT_EQ(archived.size(), 5u * 81);
  EXPECT_EQ(archived.substr(3 * 81, 6), std::string("ALICE\0", 6));
  EXPECT_EQ(archived.substr(3 * 81 + 40, 5), std::string("3000\0", 5));
  EXPECT_EQ(archived.substr(81, 26), layouts::REMOVED_NAME);

  const std::string records = dir.read("KRVAUSER.FIL");
  ASSERT_EQ(records.size(), 5u * 81);
  EXPECT_EQ(records.substr(40, 5), std::string("0000\0", 5));  // XAVER in the new season
  EXPECT_EQ(records.substr(4 * 81, 6), std::string("BRUNO\0", 6));
  EXPECT_EQ(records.substr(4 * 81 + 40, 5), std::string("3000\0", 5));
  EXPECT_EQ(dir.read("index.hs"), "003000" + std::string(27, ' ') + "BRUNO\r\n\r");
}

// The sysop starts a new season while a player of the old one is in the Testing room: the
// test that ends after the reset counts in the new season alone.
TEST_F(WhilePlaying, ASeasonResetDuringATestStaysReset) {
  dir.write("KRVAUSER.FIL", player_record("XAVER", 1, "12/01/26", "9000", 0) +
                                player_record("YOLANDA", 2, "12/01/26", "4000", 0));
  std::string out;
  ASSERT_EQ(korvaq("repair --dir=" + dir.path(), &out), 0) << out;
  auto xaver = caller_at_first_guess("node1", "XAVER");
  ASSERT_EQ(korvaq("season-reset --dir=" + dir.path(), &out), 0) << out;
  finish_with_3000(*xaver, "COMMANDANT");
  EXPECT_EQ(dir.read("KRVAUSER.FIL").substr(40, 6), std::string("3000\0", 6));
  EXPECT_EQ(dir.read("index.hs"), "003000" + std::string(27, ' ') + "XAVER\r\n\r");
  const sysop::CheckReport r = sysop::check_all(dir.path());
  EXPECT_EQ(r.exit_status(), 0) << r.format();
}

}  // namespace
