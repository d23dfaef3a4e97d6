// Changes to the shared files are all or nothing: a node killed at any point of a sign-up or
// of a bulletin update leaves each file old or new, and the next node to take the lock
// finishes the change or finds none begun. The kill points are every DOS call the node
// makes, one run each.
#include "game/shared_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "game/bulletin.h"
#include "game/game_state.h"
#include "game/players.h"
#include "game_fixture.h"
#include "pc/dos_stream.h"
#include "support/kill_point.h"
#include "support/scenario.h"

namespace {

using game_test::player_record;

TEST(IntentFile, ReadsBackWholeAndRefusesAnythingCutShortOrChanged) {
  SharedUpdate u;
  u.records.push_back({81, player_record("ANN", 2, "01/05/91"), false});
  u.records.push_back({162, player_record("BORIS", 3, "01/05/91"), true});
  u.index = std::string("009000 ANN\n\r");
  u.bulletin = std::string("header\n");
  const std::string bytes = encode_intent(u);
  const auto back = decode_intent(bytes);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->records.size(), 2u);
  EXPECT_EQ(back->records[1].offset, 162);
  EXPECT_TRUE(back->records[1].append);
  EXPECT_FALSE(back->records[0].append);
  EXPECT_EQ(back->records[0].bytes, u.records[0].bytes);
  EXPECT_EQ(back->index, u.index);
  EXPECT_EQ(back->bulletin, u.bulletin);
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(decode_intent(bytes.substr(0, cut))) << cut;
  for (size_t at = 0; at < bytes.size(); at += 7) {
    std::string changed = bytes;
    changed[at] = char(changed[at] ^ 0x20);
    EXPECT_FALSE(decode_intent(changed)) << at;
  }
}

// An intent file as doors wrote it before cuts and changes of name existed still reads.
TEST(IntentFile, AnOlderIntentFileStillReads) {
  const auto u =
      decode_intent("KORVA.JNL 1\nI 21\n000800 ANN\n000700 BO\nB 6\nhello\nE ebecc1d4\n");
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->records_cut);
  EXPECT_TRUE(u->records.empty());
  EXPECT_EQ(u->index, "000800 ANN\n000700 BO\n");
  EXPECT_EQ(u->bulletin, "hello\n");
}

// A season begun without its players cuts KRVAUSER.FIL; the sysop's removal of a player
// changes a record's name. Both read back whole, and a change of name fits the record as it
// was or as it is to be, never a third player's.
TEST(IntentFile, CarriesACutAndAChangeOfName) {
  const std::string ann = player_record("ANN", 2, "01/05/91");
  const std::string removed = player_record("-- removed by the sysop --", 2, "01/05/91");
  SharedUpdate u;
  u.records_cut = 162;
  u.records.push_back({81, removed, false, ann.substr(0, 31)});
  u.index = std::string("");
  const std::string bytes = encode_intent(u);
  const auto back = decode_intent(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->records_cut, 162);
  ASSERT_EQ(back->records.size(), 1u);
  EXPECT_EQ(back->records[0].was, ann.substr(0, 31));
  EXPECT_EQ(back->records[0].bytes, removed);
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(decode_intent(bytes.substr(0, cut))) << cut;

  const RecordWrite& w = back->records[0];
  EXPECT_TRUE(record_write_fits(162, ann, w));
  EXPECT_TRUE(record_write_fits(162, removed, w));
  EXPECT_FALSE(record_write_fits(162, player_record("BORIS", 2, "01/05/91"), w));
  EXPECT_FALSE(record_write_fits(100, ann.substr(0, 19), w));  // the record is cut short
  // A change of name never moves the record to another number.
  RecordWrite renumbered = w;
  renumbered.bytes = player_record("-- removed by the sysop --", 7, "01/05/91");
  EXPECT_FALSE(record_write_fits(162, ann, renumbered));
  // A new record holds the number of its place.
  EXPECT_TRUE(record_write_fits(162, "", {162, player_record("CY", 3, "01/05/91"), true}));
  EXPECT_FALSE(record_write_fits(162, "", {162, player_record("CY", 7, "01/05/91"), true}));
  // A cut ends the file at a record's boundary and never lengthens it.
  EXPECT_TRUE(records_cut_fits(162, 81));
  EXPECT_TRUE(records_cut_fits(162, 0));
  EXPECT_FALSE(records_cut_fits(162, 100));
  EXPECT_FALSE(records_cut_fits(81, 162));
  EXPECT_FALSE(records_cut_fits(81, -81));
}

using Files = std::array<std::string, 3>;  // KRVAUSER.FIL, index.hs, KORVA.HS ("" when missing)

class KillPointTest : public ::testing::Test {
 protected:
  Files files() const {
    Files f;
    const char* names[] = {"KRVAUSER.FIL", "index.hs", "KORVA.HS"};
    for (size_t i = 0; i < f.size(); ++i)
      f[i] = s.dir.exists(names[i]) ? s.dir.read(names[i]) : std::string();
    return f;
  }
  // The files as they were; what killed runs left beside them (INDEX.TMP, say) stays.
  void restore(const Files& f) {
    const char* names[] = {"KRVAUSER.FIL", "index.hs", "KORVA.HS"};
    for (size_t i = 0; i < f.size(); ++i) {
      unlink((s.dir.path() + "/" + names[i]).c_str());
      if (!f[i].empty() || i == 1) s.dir.write(names[i], f[i]);
    }
    unlink((s.dir.path() + "/KORVA.JNL").c_str());
  }
  // Runs `work` as a node in a child process that kills itself just before its
  // `kill_at`-th DOS call (never when 0); the number of DOS calls it made.
  int run_node(const std::function<void()>& work, int kill_at) {
    return test::run_killed_at_step(
        [&](std::function<void()> step) {
          pc::Handler dos = s.machine.get_vector(0x21);
          s.machine.set_vector(0x21, [step, dos](pc::Regs& r) {
            step();
            dos(r);
          });
        },
        work, kill_at);
  }
  // What the next node to take the lock finds.
  void take_lock() {
    pc::DosStream* records = pc::dos_fopen("KRVAUSER.FIL", "r+b");
    { NodeLock lock(records); }
    if (records) pc::dos_fclose(records);
  }

  // Every kill point of `work`: files old or new each, and after the next lock all old or
  // all new, with no intent file left.
  void every_kill_point(const Files& before, const std::function<void()>& work) {
    restore(before);
    const int calls = run_node(work, 0);
    const Files after = files();
    ASSERT_NE(after, before);
    ASSERT_GT(calls, 3);
    int finished_by_next = 0;
    for (int kill_at = 1; kill_at <= calls; ++kill_at) {
      restore(before);
      run_node(work, kill_at);
      const Files killed = files();
      for (size_t i = 0; i < killed.size(); ++i)
        EXPECT_TRUE(killed[i] == before[i] || killed[i] == after[i]) << kill_at << " file " << i;
      take_lock();
      const Files next = files();
      EXPECT_TRUE(next == before || next == after) << "killed at DOS call " << kill_at;
      EXPECT_FALSE(s.dir.exists("KORVA.JNL")) << kill_at;
      if (killed != after && next == after) ++finished_by_next;
    }
    // Some kills fell between the committed intent and the last write.
    EXPECT_GT(finished_by_next, 0);
  }

  test::Scenario s;
};

TEST_F(KillPointTest, BulletinUpdate) {
  game_test::local_caller("BORIS");
  const Files before{
      player_record("ANN", 1, "12/31/90", "4000") + player_record("BORIS", 2, "12/31/90", "1000"),
      "004000                           ANN\r\n", "old bulletin\r\n"};
  every_kill_point(before, [&] {
    game_test::signed_in_as(s.dir, 2);
    game.PlayerPoints = 7000;
    game.QuestionNumber = 3;
    EXPECT_EQ(update_bulletin(), 0);
  });
  // The next call after a finished update works on the files as they are.
  take_lock();
  game_test::signed_in_as(s.dir, 2);
  game.PlayerPoints = 9000;
  EXPECT_EQ(update_bulletin(), 0);
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL").substr(81 + 40, 5), std::string("9000\0", 5));
}

TEST_F(KillPointTest, SignUp) {
  game_test::local_caller("CARLA");
  const Files before{player_record("ANN", 1, "12/31/90", "4000"), "", ""};
  every_kill_point(before, [&] {
    s.keyboard.type("\r");
    sign_in();
    EXPECT_EQ(game.PlayerRecordNumber, 2);
  });
}

}  // namespace

// Where the intent file cannot be made, the update is still applied, step by step.
TEST(IntentFile, AnUpdateGoesOnWhereNoIntentFileCanBeWritten) {
  test::Scenario s;
  game_test::local_caller("ANN");
  s.dir.write("KRVAUSER.FIL", player_record("ANN", 1, "12/31/90"));
  s.dir.write("index.hs", "");
  ASSERT_EQ(mkdir((s.dir.path() + "/KORVA.JNL").c_str(), 0755), 0);
  game.PlayerRecordNumber = 1;
  game.PlayerPoints = 3000;
  game.QuestionNumber = 3;
  EXPECT_EQ(update_bulletin(), 0);
  EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), player_record("ANN", 1, "01/05/91", "3000", 3));
  EXPECT_EQ(s.dir.read("index.hs"), "003000" + std::string(27, ' ') + "ANN\r\n\r");
}

// Odd files at the update's names: the door never waits on one or reads one that is not a
// regular file, says on the local screen what it found, and keeps the index and the bulletin
// agreeing. An intent file it cannot read may hold a stopped node's update: it stays, with
// the index and the bulletin, and only the score is saved.
TEST(IntentFile, OddFilesAtTheUpdatesNamesAreToldAndKeepTheFilesAgreeing) {
  struct Case {
    const char* label;
    std::function<void(const test::TempDir&)> plant;
    const char* told;
    bool bulletin_changes;
  };
  const auto at = [](const test::TempDir& d, const char* name) { return d.path() + "/" + name; };
  int held_fd = -1;
  const Case cases[] = {
      {"a device at KORVA.JNL",
       [&](const test::TempDir& d) {
         ASSERT_EQ(symlink("/dev/null", at(d, "KORVA.JNL").c_str()), 0);
       },
       "KORVA.JNL is a device, not a regular file", true},
      {"a link to nothing at KORVA.JNL",
       [&](const test::TempDir& d) { ASSERT_EQ(symlink("gone", at(d, "KORVA.JNL").c_str()), 0); },
       "KORVA.JNL is a link to nothing, not a regular file", true},
      {"an intent file another program keeps locked",
       [&](const test::TempDir& d) {
         d.write("KORVA.JNL", "KORVA.JNL 1\n");
         held_fd = open(at(d, "KORVA.JNL").c_str(), O_RDONLY);
         ASSERT_EQ(flock(held_fd, LOCK_EX), 0);
       },
       "KORVA.JNL cannot be read", false},
      {"a named pipe at index.hs",
       [&](const test::TempDir& d) {
         unlink(at(d, "index.hs").c_str());
         ASSERT_EQ(mkfifo(at(d, "index.hs").c_str(), 0644), 0);
       },
       "index.hs is a named pipe, not a regular file", false},
      {"a directory at KORVA.HS",
       [&](const test::TempDir& d) {
         unlink(at(d, "KORVA.HS").c_str());
         ASSERT_EQ(mkdir(at(d, "KORVA.HS").c_str(), 0755), 0);
       },
       "KORVA.HS is a directory, not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::Scenario s;
    game_test::local_caller("ANN");
    s.dir.write("KRVAUSER.FIL", player_record("ANN", 1, "12/31/90"));
    const std::string old_index = "001000" + std::string(27, ' ') + "BORIS\r\n";
    s.dir.write("index.hs", old_index);
    s.dir.write("KORVA.HS", "old bulletin\r\n");
    c.plant(s.dir);
    game.PlayerRecordNumber = 1;
    game.PlayerPoints = 3000;
    game.QuestionNumber = 3;
    EXPECT_EQ(update_bulletin(), c.bulletin_changes ? 0 : 1);
    EXPECT_NE(s.keyboard.transcript().find(c.told), std::string::npos) << s.keyboard.transcript();
    // The score is saved whatever was found.
    EXPECT_EQ(s.dir.read("KRVAUSER.FIL"), player_record("ANN", 1, "01/05/91", "3000", 3));
    if (std::filesystem::is_regular_file(at(s.dir, "index.hs"))) {
      EXPECT_EQ(s.dir.read("index.hs") != old_index, c.bulletin_changes);
    }
    if (!c.bulletin_changes && std::filesystem::is_regular_file(at(s.dir, "KORVA.HS"))) {
      EXPECT_EQ(s.dir.read("KORVA.HS"), "old bulletin\r\n");
    }
    if (held_fd >= 0) {
      EXPECT_EQ(s.dir.read("KORVA.JNL"), "KORVA.JNL 1\n") << "the unread intent file stays";
      close(held_fd);
      held_fd = -1;
    }
  }
}
