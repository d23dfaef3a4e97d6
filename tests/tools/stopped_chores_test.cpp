// What a korvaq run killed half way leaves behind (its intent file KORVA.JNL, temporary
// files beside the files it was replacing) is cleared by the next holder of the node lock,
// korvaq check-all included; without the lock nothing is touched, and the library's check,
// the reliability tests' invariant, changes nothing at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "game/game_fixture.h"
#include "game/shared_update.h"
#include "support/kill_point.h"
#include "support/korvaq.h"
#include "support/temp_dir.h"
#include "sysop/change_points.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"
#include "sysop/import.h"

namespace {

namespace fs = std::filesystem;

using game_test::player_record;
using Names = std::set<std::string>;

// The names a killed korvaq may leave, each with whether the next holder of the lock
// removes it; and names that only look alike, which stay.
struct Planted {
  const char* name;
  bool removed;
  bool old = false;  // made an hour ago
};
const Planted PLANTED[] = {
    {"index.hs.korvaq-ab12cd34", true},
    {"INDEX.HS.korvaq-abcdefgh", true},  // the file under another case, as the doors find it
    {"KORVA.HS.korvaq-00000000", true},
    {"KORVA.JNL.korvaq-zz99zz99", true},
    {"KORVA.DAT.korvaq-old00000", true, true},  // korvaq build's, long abandoned
    {"KORVA.DAT.korvaq-new00000", false},       // a build may be writing it now
    {"index.hs.korvaq-new", false},
    {"index.hs.korvaq-ABCDEFGH", false},
    {"index.hs.korvaq-abcd123", false},
    {"index.hs.korvaq-abcd12345", false},
    {".korvaq-abcd1234", false, true},
};
// A link planted under a temporary name goes, the file it points to stays; a folder stays.
constexpr const char* LINK = "KORVA.HS.korvaq-link0000";
constexpr const char* FOLDER = "index.hs.korvaq-folder00";

class StoppedChores : public ::testing::Test {
 protected:
  void SetUp() override {
    door.copy_sample_bbs();
    door.write("KRVAUSER.FIL", player_record("ALICE", 1, "01/01/91", "3000", 4) +
                                   player_record("BORIS", 2, "01/01/91", "2000", 2));
    door.write("pack.csv", "question,answer\nWho pilots the Skyhawk?,vey\n");
    const sysop::Outcome repaired = sysop::repair(door.path());
    ASSERT_EQ(repaired.status, sysop::DONE) << repaired.out << repaired.err;
    sound_index = door.read("index.hs");
    outside = fs::temp_directory_path() / ("korva-kept-" + std::to_string(getpid()));
    std::ofstream(outside) << KEPT;
  }
  void TearDown() override { fs::remove(outside); }

  void plant() {
    for (const Planted& p : PLANTED) {
      door.write(p.name, "half a file");
      if (p.old) {
        const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (door.path() + "/" + p.name).c_str(), hour_ago, 0), 0);
      }
    }
    ASSERT_EQ(symlink(outside.c_str(), (door.path() + "/" + LINK).c_str()), 0);
    fs::create_directory(door.path() + "/" + FOLDER);
  }
  Names temporaries() const {
    Names out;
    for (const auto& e : fs::directory_iterator(door.path()))
      if (e.path().filename().string().find(".korvaq-") != std::string::npos)
        out.insert(e.path().filename().string());
    return out;
  }
  static Names all_planted() {
    Names out = {LINK, FOLDER};
    for (const Planted& p : PLANTED) out.insert(p.name);
    return out;
  }
  static Names kept_planted() {
    Names out = {FOLDER};
    for (const Planted& p : PLANTED)
      if (!p.removed) out.insert(p.name);
    return out;
  }
  // repair killed after it wrote its intent file, before it replaced index.hs: the index
  // stays damaged until the next holder of the lock finishes the update.
  void stop_repair() {
    door.write("index.hs", "");
    const int steps = test::run_killed_at_step(
        [](std::function<void()> step) { sysop::change_points.before_change = step; },
        [&] { sysop::repair(door.path()); }, 2);
    ASSERT_EQ(steps, -1);
    ASSERT_TRUE(door.exists(INTENT_FILE));
    ASSERT_EQ(door.read("index.hs"), "");
  }

  static constexpr const char* KEPT = "kept";
  test::TempDir door;
  std::string sound_index;
  std::string outside;  // what the planted link points to
};

struct LockHolder {
  const char* name;
  std::function<sysop::Outcome(const std::string& dir)> run;
};

void PrintTo(const LockHolder& h, std::ostream* os) {
  *os << h.name;
}

const LockHolder HOLDERS[] = {
    {"Players", [](const std::string& d) { return sysop::list_players(d); }},
    {"Repair", [](const std::string& d) { return sysop::repair(d); }},
    {"RemovePlayer", [](const std::string& d) { return sysop::remove_player(d, "BORIS"); }},
    {"SeasonReset",
     [](const std::string& d) { return sysop::season_reset(d, false, "1991-01-05"); }},
    {"Bulletin", [](const std::string& d) { return sysop::bulletin(d, "text", false); }},
    {"Import", [](const std::string& d) { return sysop::import_pack(d, d + "/pack.csv", {}); }},
    {"CheckAll",
     [](const std::string& d) {
       const sysop::CheckReport r = sysop::check_all(d, {true, sysop::LOCK_WAIT_MS, true});
       return sysop::Outcome{r.exit_status(), r.format(), ""};
     }},
};

class EveryLockHolder : public StoppedChores, public ::testing::WithParamInterface<LockHolder> {};

TEST_P(EveryLockHolder, RemovesTheTemporaryFilesAStoppedKorvaqLeft) {
  plant();
  ASSERT_EQ(temporaries(), all_planted());
  const sysop::Outcome o = GetParam().run(door.path());
  EXPECT_LE(o.status, sysop::DONE_WITH_FINDINGS) << o.out << o.err;
  EXPECT_EQ(temporaries(), kept_planted());
  std::string kept;
  std::getline(std::ifstream(outside), kept);
  EXPECT_EQ(kept, KEPT);
  // Each removal is said (and so reaches the log of a chore that keeps one).
  for (const Planted& p : PLANTED)
    EXPECT_EQ((o.out + o.err).find(std::string(p.name) + ": removed") != std::string::npos,
              p.removed)
        << p.name << "\n"
        << o.out << o.err;
}

INSTANTIATE_TEST_SUITE_P(Chores, EveryLockHolder, ::testing::ValuesIn(HOLDERS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoppedChores, NothingIsClearedWithoutTheLockNorByTheLibrarysCheck) {
  stop_repair();
  plant();
  const std::string intent = door.read(INTENT_FILE);
  // The invariant check: the files judged as the next holder will leave them, none touched.
  const sysop::CheckReport r = sysop::check_all(door.path());
  EXPECT_EQ(r.exit_status(), 2) << r.format();
  EXPECT_TRUE(r.finished.empty()) << r.finished;
  EXPECT_NE(r.format().find("KORVA.JNL holds the update of a stopped node"), std::string::npos)
      << r.format();
  EXPECT_NE(r.format().find("index.hs.korvaq-ab12cd34: warning: left by a korvaq run that did "
                            "not finish: a later korvaq command removes it"),
            std::string::npos)
      << r.format();
  EXPECT_EQ(temporaries(), all_planted());
  EXPECT_EQ(door.read(INTENT_FILE), intent);
  EXPECT_EQ(door.read("index.hs"), "");

  // Another korvaq (or a door) holds the lock: neither a chore nor check-all clears anything.
  const sysop::NodeLock other(sysop::DoorDir(door.path()), 0, false);
  ASSERT_TRUE(other.held());
  EXPECT_EQ(sysop::list_players(door.path(), 100).status, sysop::BUSY);
  std::string out;
  EXPECT_EQ(test::korvaq("check-all --wait=0.1 --dir=" + door.path(), &out), sysop::BUSY) << out;
  EXPECT_EQ(temporaries(), all_planted());
  EXPECT_EQ(door.read(INTENT_FILE), intent);
}

// korvaq check-all, like every other command, finishes a stopped update first and says so;
// the files it then checks are sound.
TEST_F(StoppedChores, CheckAllOnTheCommandLineFinishesAStoppedUpdateFirst) {
  stop_repair();
  std::string out;
  EXPECT_EQ(test::korvaq("check-all --dir=" + door.path(), &out), sysop::DONE) << out;
  EXPECT_EQ(out, "KORVA.JNL: finished the update a stopped node left\n0 errors, 0 warnings\n");
  EXPECT_FALSE(door.exists(INTENT_FILE));
  EXPECT_EQ(door.read("index.hs"), sound_index);
  EXPECT_EQ(test::korvaq("check-all --dir=" + door.path(), &out), sysop::DONE) << out;
  EXPECT_EQ(out, "0 errors, 0 warnings\n");
}

}  // namespace
