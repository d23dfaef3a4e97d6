// The sysop's chores on a door directory, against what the door's own code writes: repair
// rebuilds the index and bulletin byte for byte, remove-player and season-reset leave files
// the door reads right and check-all passes, and every chore waits for the node lock the
// door takes and changes nothing when it cannot have it.
#include "sysop/chores.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/bulletin.h"
#include "game/game_fixture.h"
#include "game/game_state.h"
#include "game/shared_update.h"
#include "pc/dos_stream.h"
#include "support/kill_point.h"
#include "support/scenario.h"
#include "sysop/change_points.h"
#include "sysop/check_all.h"
#include "sysop/import.h"

namespace {

using game_test::player_record;

// The tests write most entries as {"ANN", 3000} and get the default date; a third value puts that
// test on another day.
struct Played {
  std::string name;
  long points;
  const char* date = "01/05/91";
};

// Directory with a player record per name (untested), an empty index, and the sample
// directory's other files.
class ChoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.dir.copy_sample_bbs();
    s.dir.write("index.hs", "");
    std::remove((s.dir.path() + "/KORVA.HS").c_str());
  }
  void sign_up(const std::vector<std::string>& names) {
    std::string records;
    for (size_t i = 0; i < names.size(); ++i)
      records += player_record(names[i], int(i) + 1, "01/01/91");
    s.dir.write("KRVAUSER.FIL", records);
  }
  // The door's own update after each player's test, in this order.
  void play(const std::vector<Played>& tests) {
    for (const Played& t : tests) {
      game_test::local_caller(t.name.c_str());
      std::strcpy(door.today_date, t.date);
      game_test::signed_in_as(s.dir, number_of(t.name));
      game.PlayerPoints = int32_t(t.points);
      game.QuestionNumber = 3;
      ASSERT_EQ(update_bulletin(), 0);
    }
  }
  int number_of(const std::string& name) {
    const std::string records = s.dir.read("KRVAUSER.FIL");
    for (size_t at = 0; at < records.size(); at += 81)
      if (records.compare(at, name.size() + 1, std::string(name) + '\0') == 0)
        return int(at / 81) + 1;
    return 0;
  }
  sysop::CheckReport check() { return sysop::check_all(s.dir.path(), {true, 1000}); }
  std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("PLAYER " + std::to_string(i));
    return out;
  }
  test::Scenario s;
};

struct History {
  const char* name;
  std::vector<Played> tests;
  size_t keep_of_index;  // bytes of index.hs left after the damage
};

class RepairTest : public ChoresTest, public ::testing::WithParamInterface<History> {};

// EVA and FLO have records from the start but do not test in every history. The byte comparison at
// the end therefore also shows that a rebuild lists nobody who has not tested.
TEST_P(RepairTest, TruncatedIndexAndDeletedBulletinComeBackAsTheDoorWroteThem) {
  sign_up({"ANN", "BOB", "CY", "DEE", "EVA", "FLO"});
  play(GetParam().tests);
  // These bytes, written by the door's own update, are the expected result. They must be read
  // before the damage, and the check after them shows the starting point has no findings.
  const std::string index = s.dir.read("index.hs"), bulletin = s.dir.read("KORVA.HS");
  ASSERT_EQ(check().exit_status(), 0) << check().format();

  // The cut is made in bytes, not lines, so repair may meet an index that stops in the middle of
  // an entry.
  std::filesystem::resize_file(s.dir.path() + "/index.hs", GetParam().keep_of_index);
  std::remove((s.dir.path() + "/KORVA.HS").c_str());
  // The histories lose different amounts of the index, so any nonzero status will do here.
  EXPECT_NE(check().exit_status(), 0);
  const sysop::Outcome o = sysop::repair(s.dir.path());
  EXPECT_EQ(o.status, sysop::DONE) << o.out << o.err;
  EXPECT_EQ(s.dir.read("index.hs"), index);
  EXPECT_EQ(s.dir.read("KORVA.HS"), bulletin);
}

// An entry with a three-letter name takes 6 digits, 27 spaces, the name and CR LF: 38 bytes.
// Keeping 30 cuts into the first entry and keeping 0 leaves nothing. Keeping 45 leaves BOB's top
// entry whole and the start of EVA's. EVA has the last tested record, but BOB's update came last,
// and only the index can still tell.
INSTANTIATE_TEST_SUITE_P(
    Histories, RepairTest,
    ::testing::Values(
        // Each player's first test in sign-up order, with a tie and a total below the rest.
        History{"InSignUpOrder", {{"ANN", 3000}, {"BOB", 9000}, {"CY", 3000}, {"DEE", 0}}, 30},
        // A player who tested again on a later day, and others on the first day.
        History{"OverDays",
                {{"ANN", 3000}, {"BOB", 6000}, {"CY", 1000}, {"ANN", 12000, "01/07/91"}},
                0},
        // The last update of the day was not the last record's: what is left of the index
        // shows whose it was.
        History{"LastOfTheDayShownByTheIndex",
                {{"CY", 1000}, {"DEE", 2000}, {"EVA", 4000}, {"BOB", 8000}},
                45}),
    [](const auto& info) { return std::string(info.param.name); });

// Two kinds of damage in one file: a record whose number disagrees with its position, and one that
// stops early. Repair still completes, but with a status that differs from a plain success.
TEST_F(ChoresTest, RepairSkipsDamagedRecordsAndSaysSo) {
  sign_up({"ANN", "BOB"});
  play({{"ANN", 3000}, {"BOB", 6000}});
  std::string records = s.dir.read("KRVAUSER.FIL");
  // Record 2 starts at byte 81 and its number field follows the 26-byte name. The 2 there becomes
  // 7 while the rest of the record stays good.
  records[81 + 26] = '7';  // BOB's record number field reads 7
  // Forty bytes end just before the points field at offset 40, so this record has a name and
  // number but no total.
  s.dir.write("KRVAUSER.FIL", records + player_record("CY", 3, "01/05/91", "9000").substr(0, 40));
  const sysop::Outcome o = sysop::repair(s.dir.path());
  EXPECT_EQ(o.status, sysop::DONE_WITH_FINDINGS);
  EXPECT_NE(o.out.find("record 2 skipped: its number field reads 7"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("record 3 skipped: cut short: 40 of 81 bytes"), std::string::npos) << o.out;
  // Only ANN is left to list. The single CR after her line end belongs to the expected bytes; the
  // index that remove_player leaves in a later test has none.
  EXPECT_EQ(s.dir.read("index.hs"), "003000" + std::string(27, ' ') + "ANN\r\n\r");
}

// The index lists ten players. With eleven totals from 1000 to 11000, PLAYER 1 is left out and can
// come back only from the player file, once PLAYER 5's place is free.
TEST_F(ChoresTest, RemovedPlayerLeavesEveryOtherRecordInPlaceAndTheFreedRankFilled) {
  sign_up(names(11));
  std::vector<Played> tests;
  for (int i = 1; i <= 11; ++i) tests.push_back({"PLAYER " + std::to_string(i), i * 1000L});
  play(tests);  // PLAYER 1 is the eleventh: not listed
  const std::string before = s.dir.read("KRVAUSER.FIL");

  const sysop::Outcome o = sysop::remove_player(s.dir.path(), "PLAYER 5");
  EXPECT_EQ(o.status, sysop::DONE) << o.err;
  const std::string after = s.dir.read("KRVAUSER.FIL");
  // A removal must not shorten the file: each later player's number is tied to the position of
  // their record.
  ASSERT_EQ(after.size(), before.size());
  // PLAYER 5 is record 5, bytes 324 to 404. Everything before and after that range must be
  // unchanged.
  EXPECT_EQ(after.substr(0, 4 * 81), before.substr(0, 4 * 81));
  EXPECT_EQ(after.substr(5 * 81), before.substr(5 * 81));
  // The name field is overwritten over its full 26 bytes, so no part of the old name is left
  // behind.
  EXPECT_EQ(after.substr(4 * 81, 26), layouts::REMOVED_NAME);
  EXPECT_EQ(after.substr(4 * 81 + 26, 2), std::string("5\0", 2));  // its number stays
  // The record keeps its closing Q and line end, so it still reads as a whole 81-byte record.
  EXPECT_EQ(after.substr(4 * 81 + 78, 3), "Q\r\n");

  const std::string index = s.dir.read("index.hs");
  EXPECT_EQ(index.find("PLAYER 5\r"), std::string::npos);
  // The line end straight after the name matters: without it, PLAYER 10 or PLAYER 11 could match
  // as well.
  EXPECT_NE(index.find("001000" + std::string(27, ' ') + "PLAYER 1\r\n"), std::string::npos);
  EXPECT_EQ(check().exit_status(), 0) << check().format();

  // The door goes on with the file: a later player's test lands in their own record, and
  // the removed player signs up anew past the others.
  play({{"PLAYER 9", 20000}});
  // play() finds PLAYER 9 by searching the file, so this shows the record is still the ninth, at
  // byte 648. Only its first 50 bytes are compared.
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL").substr(8 * 81, 50),
            player_record("PLAYER 9", 9, "01/05/91", "20000", 3).substr(0, 50));
  EXPECT_EQ(check().exit_status(), 0) << check().format();
}

// The name stands in the index but has no record. The chore counts that as work to do and reports
// DONE, where a name found nowhere is refused.
TEST_F(ChoresTest, AListedNameWithoutARecordLeavesTheIndex) {
  sign_up({"ANN", "BOB"});
  play({{"ANN", 3000}, {"BOB", 6000}});
  s.dir.write("KRVAUSER.FIL", s.dir.read("KRVAUSER.FIL").substr(0, 81));  // BOB's record lost
  const sysop::Outcome o = sysop::remove_player(s.dir.path(), "BOB");
  EXPECT_EQ(o.status, sysop::DONE) << o.err;
  EXPECT_EQ(s.dir.read("index.hs"), "003000" + std::string(27, ' ') + "ANN\r\n");
  EXPECT_EQ(check().exit_status(), 0) << check().format();
}

// Names match by exact case. Asking for "ann" does not remove ANN; the refusal names her as a near
// match, and both files stay as they were.
TEST_F(ChoresTest, RemovingSomeoneUnknownChangesNothing) {
  sign_up({"ANN"});
  play({{"ANN", 3000}});
  const std::string records = s.dir.read("KRVAUSER.FIL"), index = s.dir.read("index.hs");
  const sysop::Outcome o = sysop::remove_player(s.dir.path(), "ann");
  EXPECT_EQ(o.status, sysop::REFUSED);
  EXPECT_NE(o.err.find("names differing only in case: 'ANN'"), std::string::npos) << o.err;
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), records);
  EXPECT_EQ(s.dir.read("index.hs"), index);
}

TEST_F(ChoresTest, SeasonResetArchivesAndStartsEmpty) {
  // Both passes share one directory and one date. The second therefore meets the first's archive
  // and must not write over it.
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "records cleared" : "records kept");
    sign_up({"ANN", "BOB"});
    play({{"ANN", 3000}, {"BOB", 6000}});
    const std::string records = s.dir.read("KRVAUSER.FIL"), index = s.dir.read("index.hs"),
                      bulletin = s.dir.read("KORVA.HS");
    const sysop::Outcome o = sysop::season_reset(s.dir.path(), clear, "1991-01-05");
    EXPECT_EQ(o.status, sysop::DONE) << o.err;
    // The first pass creates season-1991-01-05. The second finds that name taken and gets the
    // suffix -2.
    const std::string folder = clear ? "season-1991-01-05-2/" : "season-1991-01-05/";
    EXPECT_EQ(s.dir.read(folder + "KRVAUSER.FIL"), records);
    EXPECT_EQ(s.dir.read(folder + "index.hs"), index);
    EXPECT_EQ(s.dir.read(folder + "KORVA.HS"), bulletin);

    // Without clearing, the players keep their number, date and question count, and only the
    // points go back to 0000. With clearing, the player file is left empty.
    EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), clear
                                              ? ""
                                              : player_record("ANN", 1, "01/05/91", "0000", 3) +
                                                    player_record("BOB", 2, "01/05/91", "0000", 3));
    EXPECT_EQ(s.dir.read("index.hs"), "");
    // The kept records still carry a test date while the index is empty, and check-all must not
    // report those players as missing from it.
    EXPECT_EQ(check().exit_status(), 0) << check().format();
  }
}

TEST_F(ChoresTest, BulletinFormatsListTheIndexInRank) {
  // The angle brackets in B<O>B show whether a format escapes names: JSON must give the name back
  // unchanged, HTML must turn it into entities.
  sign_up({"ANN", "B<O>B"});
  play({{"ANN", 3000}, {"B<O>B", 6000}});
  const auto json = nlohmann::json::parse(sysop::bulletin(s.dir.path(), "json", false).out);
  EXPECT_EQ(json["entries"], nlohmann::json::parse(R"([{"rank":1,"points":6000,"name":"B<O>B"},
                                                      {"rank":2,"points":3000,"name":"ANN"}])"));
  const std::string html = sysop::bulletin(s.dir.path(), "html", false).out;
  EXPECT_NE(html.find("<td class=\"points\">6000</td><td class=\"name\">B&lt;O&gt;B</td>"),
            std::string::npos);
  EXPECT_EQ(html.find("<O>"), std::string::npos);
  const std::string text = sysop::bulletin(s.dir.path(), "text", false).out;
  EXPECT_NE(text.find("\xE2\x95\x90\xE2\x95\x90"), std::string::npos);  // the rule as UTF-8
  // The text format keeps the index's six digits and its gap but ends lines with LF alone. BOB's
  // higher total must come first.
  EXPECT_LT(text.find("006000" + std::string(27, ' ') + "B<O>B\n"),
            text.find("003000" + std::string(27, ' ') + "ANN\n"));
  const std::string cp437 = sysop::bulletin(s.dir.path(), "ansi", true).out;
  EXPECT_NE(cp437.find("\x1b[1;36mANN\x1b[0m\r\n"), std::string::npos);
  // The same double rule as in the text format, here as the CP437 byte CD instead of three UTF-8
  // bytes.
  EXPECT_NE(cp437.find("\xCD\xCD"), std::string::npos);
}

// Every chore against a lock held elsewhere: the door's own lock (DOS 5Ch on its read-write
// open of KRVAUSER.FIL) or another korvaq's.
TEST_F(ChoresTest, EveryChoreWaitsForTheNodeLockAndChangesNothingWithoutIt) {
  sign_up({"ANN", "BOB"});
  play({{"ANN", 3000}, {"BOB", 6000}});
  // The import needs a readable pack, so that the lock and not a missing file decides its result.
  s.dir.write("pack.csv", "New question?,yes\n");
  const std::string dir = s.dir.path();
  // Each chore is wrapped to return a plain status, so one loop can compare them all with BUSY. A
  // new chore that takes the node lock belongs in this list.
  const std::vector<std::pair<const char*, std::function<int()>>> chores = {
      {"players", [&] { return sysop::list_players(dir, 100).status; }},
      {"season-reset", [&] { return sysop::season_reset(dir, true, "1991-01-05", 100).status; }},
      {"remove-player", [&] { return sysop::remove_player(dir, "ANN", 100).status; }},
      {"repair", [&] { return sysop::repair(dir, 100).status; }},
      {"bulletin", [&] { return sysop::bulletin(dir, "text", false, 100).status; }},
      {"import", [&] { return sysop::import_pack(dir, dir + "/pack.csv", {}, 100).status; }},
      {"check-all", [&] {
         // check_all returns a report instead of an Outcome; its exit status uses the same BUSY
         // code.
         return sysop::check_all(dir, {true, 100}).exit_status();
       }}};
  // Joins every name in the directory with its contents, so a file that is added, removed or
  // altered by a chore makes the string differ.
  const auto snapshot = [&] {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(dir))
      all += f.path().filename().string() + "=" + s.dir.read(f.path().filename().string()) + ";";
    return all;
  };
  const std::string before = snapshot();

  // This one stream serves both blocks below and stays open until the chores have been tried
  // against each kind of lock.
  pc::DosStream* records = pc::dos_fopen("KRVAUSER.FIL", "r+");
  ASSERT_NE(records, nullptr);
  {
    // This is the game's NodeLock, not the one in sysop. The braces end its life, which frees the
    // lock; otherwise tool_lock in the next block could not be held.
    NodeLock door_lock(records);
    ASSERT_TRUE(door_lock.held());
    for (const auto& [name, run] : chores) EXPECT_EQ(run(), sysop::BUSY) << name;
    EXPECT_EQ(snapshot(), before);
  }
  {
    sysop::NodeLock tool_lock(sysop::DoorDir(dir), 100, false);
    ASSERT_TRUE(tool_lock.held());
    // Holder and chores run in one process, so the lock must also shut out a second holder there.
    // Plain POSIX record locks do not do that.
    for (const auto& [name, run] : chores) EXPECT_EQ(run(), sysop::BUSY) << name;
    {
      NodeLock door_lock(records);  // waits on the simulated clock, then gives up
      EXPECT_FALSE(door_lock.held());
    }
    EXPECT_EQ(snapshot(), before);
  }
  pc::dos_fclose(records);
  // The repair that returned BUSY twice now succeeds on the same files, which shows that the lock
  // alone had stopped it.
  EXPECT_EQ(sysop::repair(dir, 100).status, sysop::DONE);  // and with the lock free, done
}

// check-all on a sound directory made by the door, then with one fault at a time.
struct Fault {
  const char* name;
  std::function<void(test::TempDir&)> make;
  // In the cases below, 1 goes with a finding that is an error and 2 with one that is only a
  // warning.
  int status;
  const char* finding;
};

class CheckAllTest : public ChoresTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(CheckAllTest, FindsTheFault) {
  sign_up({"ANN", "BOB", "CY"});
  play({{"ANN", 3000}, {"BOB", 6000}, {"CY", 1000}});
  // The directory must pass before the fault is made, or a finding from the setup could be taken
  // for the fault's own.
  ASSERT_EQ(check().exit_status(), 0) << check().format();
  GetParam().make(s.dir);
  const sysop::CheckReport r = check();
  EXPECT_EQ(r.exit_status(), GetParam().status) << r.format();
  EXPECT_NE(r.format().find(GetParam().finding), std::string::npos) << r.format();
}

// Overwrites in place, as many bytes as the new text has, so later fields and records keep their
// offsets. The position must lie within the string; std::string::replace throws past its end.
std::string replaced(std::string s, size_t at, const std::string& with) {
  return s.replace(at, with.size(), with);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckAllTest,
    ::testing::Values(
        Fault{"IndexMissing",
              [](test::TempDir& d) { std::remove((d.path() + "/index.hs").c_str()); }, 1,
              "index.hs: error: missing"},
        Fault{"EntryWithoutRecord",
              [](test::TempDir& d) {
                d.write("KRVAUSER.FIL", d.read("KRVAUSER.FIL").substr(0, 162));
              },
              1, "index.hs:3: error: CY has no record"},
        Fault{"TotalsDisagree",
              [](test::TempDir& d) {
                d.write("KRVAUSER.FIL", replaced(d.read("KRVAUSER.FIL"), 81 + 40, "7000"));
              },
              1, "index.hs:1: error: BOB is listed with 6000 points, record 2 holds 7000"},
        Fault{"OutOfRank",
              [](test::TempDir& d) {
                const std::string i = d.read("index.hs");
                const size_t second = i.find('\n') + 1;
                d.write("index.hs", i.substr(second, i.find('\n', second) + 1 - second) +
                                        i.substr(0, second) + i.substr(i.find('\n', second) + 1));
              },
              1, "index.hs:2: error: ranks above the entry before it"},
        Fault{"BulletinNotTheIndexs",
              [](test::TempDir& d) { d.write("KORVA.HS", replaced(d.read("KORVA.HS"), 320, "9")); },
              1, "KORVA.HS:5: error: is not the bulletin of index.hs"},
        Fault{"BulletinMissing",
              [](test::TempDir& d) { std::remove((d.path() + "/KORVA.HS").c_str()); }, 1,
              "KORVA.HS: error: missing while index.hs lists players"},
        Fault{"RecordShifted",
              [](test::TempDir& d) {
                d.write("KRVAUSER.FIL", replaced(d.read("KRVAUSER.FIL"), 81 + 10, "\r"));
              },
              1, "KRVAUSER.FIL:2: error: record 2: a line end at offset 10"},
        Fault{"RecordCutShort",
              [](test::TempDir& d) { d.write("KRVAUSER.FIL", d.read("KRVAUSER.FIL") + "ZED"); }, 1,
              "KRVAUSER.FIL:4: error: record 4: cut short: 3 of 81 bytes"},
        Fault{"QuestionFileLine",
              [](test::TempDir& d) { d.write("KORVA.DAT", d.read("KORVA.DAT") + "short\r\n"); }, 1,
              "KORVA.DAT:"},
        Fault{"ScreenTooTall",
              [](test::TempDir& d) { d.write("TESTING.RM", std::string(30, '\n')); }, 2,
              "TESTING.RM: warning: reaches row 25"},
        Fault{"ScreenPastItsPromptAfterAClear",
              [](test::TempDir& d) {
                std::string help = std::string(5, '\n') + "\x1b[2J";  // homes the cursor
                for (int i = 0; i < 22; ++i) help += "help\r\n";
                d.write("KORVA.HLP", help);
              },
              2, "KORVA.HLP: warning: reaches row 22"},
        Fault{"RecordsMissing",
              [](test::TempDir& d) { std::remove((d.path() + "/KRVAUSER.FIL").c_str()); }, 1,
              "KRVAUSER.FIL: error: missing: the first caller sees \"ERROR opening file!!\""},
        Fault{"ConfigMissing",
              [](test::TempDir& d) { std::remove((d.path() + "/KORVA.CFG").c_str()); }, 1,
              "KORVA.CFG: error: missing"},
        Fault{"TestedButNotListed",
              [](test::TempDir& d) {
                // CY's entry (the last) taken out, and the bulletin written to match.
                const std::string i = d.read("index.hs"), b = d.read("KORVA.HS");
                const size_t cy = i.rfind("0010");
                size_t header = 0;
                for (int n = 0; n < 4; ++n) header = b.find('\n', header) + 1;
                std::string bulletin = b.substr(0, header);
                for (size_t at = 0; at < cy; at = i.find('\n', at) + 1)
                  bulletin += std::string(14, ' ') + i.substr(at, i.find('\n', at) + 1 - at);
                d.write("index.hs", i.substr(0, cy));
                d.write("KORVA.HS", bulletin + std::string(8 * 14, ' '));
              },
              2, "index.hs: warning: CY (record 3) finished a test but is not listed"},
        Fault{"DuplicateName",
              [](test::TempDir& d) {
                d.write("KRVAUSER.FIL",
                        d.read("KRVAUSER.FIL") + player_record("ANN", 4, "01/05/91"));
              },
              2, "KRVAUSER.FIL:4: warning: record 4 has the name of record 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What text mode wrote as `disk`, back as the program's text (CR LF is one LF).
std::string as_text(const std::string& disk) {
  std::string out;
  // A CR is dropped only when an LF follows. "ANN\r\n\r" becomes "ANN\n\r": the lone CR stays, and
  // writing the text out in text mode gives the same bytes again.
  for (size_t i = 0; i < disk.size(); ++i)
    if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')) out += disk[i];
  return out;
}

// A node killed during BOB's update left its intent file: the chores finish it first, as the
// next node would, and check-all judges the files as they will be; an intent cut short was
// never applied and is dropped.
TEST_F(ChoresTest, AStoppedNodesUpdateIsFinishedFirst) {
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole intent" : "intent cut short");
    // The second pass starts from the files the first one left, so the index has to be emptied
    // again before anyone plays.
    s.dir.write("index.hs", "");
    sign_up({"ANN", "BOB"});
    play({{"ANN", 3000}});
    // The state before BOB's update, which must come back when the intent is dropped.
    const std::string records = s.dir.read("KRVAUSER.FIL"), index = s.dir.read("index.hs"),
                      bulletin = s.dir.read("KORVA.HS");
    play({{"BOB", 6000}});
    // The state after the full update, which must result when the intent is finished.
    const std::string after_records = s.dir.read("KRVAUSER.FIL"),
                      after_index = s.dir.read("index.hs"), after_bulletin = s.dir.read("KORVA.HS");
    SharedUpdate update;
    // BOB's record is the 81 bytes starting at byte 81, taken as the update left it.
    update.records.push_back({81, after_records.substr(81, 81), false});
    // The index and bulletin go into the intent as program text, with LF line ends. Passing the
    // disk bytes would give a CR too many when they are written in text mode.
    update.index = as_text(after_index);
    update.bulletin = as_text(after_bulletin);
    std::string intent = encode_intent(update);
    // Five bytes short is enough for the intent to count as incomplete, though nearly all of the
    // update is there.
    if (!whole) intent.resize(intent.size() - 5);
    // Whole: killed between the two renames, the bulletin not yet replaced. Cut short:
    // killed while writing the intent, nothing applied.
    if (!whole) {
      s.dir.write("KRVAUSER.FIL", records);
      s.dir.write("index.hs", index);
    }
    // The old bulletin goes back in both cases. In the whole case the records and index are
    // already new, so finishing the update means applying again what is partly done.
    s.dir.write("KORVA.HS", bulletin);
    s.dir.write(INTENT_FILE, intent);

    const sysop::CheckReport r = check();
    EXPECT_EQ(r.exit_status(), 2) << r.format();  // no error: the files are sound once it runs
    EXPECT_NE(r.format().find(whole ? "KORVA.JNL: warning: KORVA.JNL holds the update"
                                    : "KORVA.JNL: warning: KORVA.JNL was cut short"),
              std::string::npos)
        << r.format();
    // check() only reported the intent and left it in place. Even a chore that just lists players
    // has to deal with it first, and says in its output which way it went.
    const sysop::Outcome o = sysop::list_players(s.dir.path());
    EXPECT_NE(o.out.find(whole ? "finished the update" : "dropped"), std::string::npos) << o.out;
    // BOB's 6000 points show that the list was read after the update was finished, not before.
    EXPECT_NE(o.out.find(whole ? "6000" : "ANN"), std::string::npos) << o.out;
    EXPECT_FALSE(s.dir.exists(INTENT_FILE));
    EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), whole ? after_records : records);
    EXPECT_EQ(s.dir.read("index.hs"), whole ? after_index : index);
    EXPECT_EQ(s.dir.read("KORVA.HS"), whole ? after_bulletin : bulletin);
    EXPECT_EQ(check().exit_status(), 0) << check().format();
  }
}

}  // namespace

namespace {

// Every chore that changes the shared files, stopped before each of its steps as a kill -9
// would stop it: each file is then old or new, and the next holder of the node lock (a door
// or korvaq) leaves them all old or all new, finished from the intent file or never begun.
struct ChoreRun {
  const char* name;
  std::function<sysop::Outcome(const std::string&)> run;
  std::function<void(test::TempDir&)> damage = nullptr;  // what the chore is to mend
};

void PrintTo(const ChoreRun& c, std::ostream* os) {
  *os << c.name;
}

class ChoreKillPointTest : public ChoresTest, public ::testing::WithParamInterface<ChoreRun> {
 protected:
  static constexpr const char* SHARED[] = {"KRVAUSER.FIL", "index.hs", "KORVA.HS", "KORVA.DAT"};
  using Files = std::vector<std::string>;

  Files files() const {
    Files f;
    for (const char* name : SHARED) f.push_back(s.dir.exists(name) ? s.dir.read(name) : "");
    return f;
  }
  // The files as they were, and nothing a stopped chore left beside them.
  void restore(const Files& f) {
    for (size_t i = 0; i < f.size(); ++i) s.dir.write(SHARED[i], f[i]);
    for (const auto& e : std::filesystem::directory_iterator(s.dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("season-", 0) == 0 || name == INTENT_FILE ||
          name.find(sysop::DoorDir::TEMP_MARK) != std::string::npos)
        std::filesystem::remove_all(e.path());
    }
  }
  int run_chore(int kill_at) {
    return test::run_killed_at_step(
        [](std::function<void()> step) { sysop::change_points.before_change = step; },
        [&] { EXPECT_LE(GetParam().run(s.dir.path()).status, sysop::DONE_WITH_FINDINGS); },
        kill_at);
  }
  // The next holder of the lock: a door's node taking it, or korvaq listing the players.
  void next_holder(bool door) {
    if (door) {
      pc::DosStream* records = pc::dos_fopen("KRVAUSER.FIL", "r+b");
      { NodeLock lock(records); }
      if (records) pc::dos_fclose(records);
    } else {
      EXPECT_LE(sysop::list_players(s.dir.path()).status, sysop::DONE_WITH_FINDINGS);
    }
  }
};

TEST_P(ChoreKillPointTest, EveryStepLeavesTheFilesOldOrNewAndTheNextHolderFinishes) {
  sign_up(names(12));
  std::vector<Played> tests;
  for (int i = 1; i <= 12; ++i) tests.push_back({"PLAYER " + std::to_string(i), i * 1000L});
  play(tests);
  s.dir.write("pack.csv", "Who flies the Skyhawk?,captain vey\n");
  ASSERT_EQ(check().exit_status(), 0) << check().format();
  if (GetParam().damage) GetParam().damage(s.dir);
  const Files before = files();
  const int before_status = check().exit_status();

  const int steps = run_chore(0);
  const Files after = files();
  ASSERT_TRUE(after != before);
  ASSERT_GT(steps, 0);
  int finished_by_next = 0;
  for (int kill_at = 1; kill_at <= steps; ++kill_at) {
    SCOPED_TRACE("killed before step " + std::to_string(kill_at));
    restore(before);
    EXPECT_EQ(run_chore(kill_at), -1);
    const Files killed = files();
    for (size_t i = 0; i < killed.size(); ++i)
      EXPECT_TRUE(killed[i] == before[i] || killed[i] == after[i]) << SHARED[i];
    next_holder(kill_at % 2 == 1);
    const Files next = files();
    EXPECT_TRUE(next == before || next == after);
    EXPECT_FALSE(s.dir.exists(INTENT_FILE));
    EXPECT_EQ(check().exit_status(), next == after ? 0 : before_status) << check().format();
    if (killed != after && next == after) ++finished_by_next;
  }
  // A chore of one step (import: KORVA.DAT replaced whole) has no kill between its steps.
  if (steps > 2) {
    EXPECT_GT(finished_by_next, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chores, ChoreKillPointTest,
    ::testing::Values(
        ChoreRun{"Repair", [](const std::string& dir) { return sysop::repair(dir); },
                 [](test::TempDir& d) {
                   d.write("index.hs", d.read("index.hs").substr(0, 100));
                   d.write("KORVA.HS", "");
                 }},
        ChoreRun{
            "SeasonResetKeepingRecords",
            [](const std::string& dir) { return sysop::season_reset(dir, false, "1991-01-05"); }},
        ChoreRun{
            "SeasonResetClearingRecords",
            [](const std::string& dir) { return sysop::season_reset(dir, true, "1991-01-05"); }},
        ChoreRun{"RemovePlayer",
                 [](const std::string& dir) { return sysop::remove_player(dir, "PLAYER 7"); }},
        ChoreRun{
            "Import",
            [](const std::string& dir) { return sysop::import_pack(dir, dir + "/pack.csv", {}); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
