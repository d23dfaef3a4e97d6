// The built door called in a directory where someone who may make files there has planted a
// symbolic link to a file outside it at a name the door writes: its temporary files, the
// intent file, the index, the bulletin, the log, the records (there and missing, for the first
// caller) and the PCBOARD.SYS it writes back. A caller signs up, finishes a test and quits.
// Whatever the name, the file outside keeps its bytes, mode and owner and nothing appears
// beside it; the call goes on where it can (a player without a record file plays as a
// guest), and a drop file that is a link is a start-up failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "game/game_fixture.h"
#include "support/child_door.h"
#include "support/korvaq.h"
#include "support/pcboard_sys.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* OUTSIDE_BYTES = "root:x:0:0:root:/root:/bin/sh\n";

// A folder outside the door directory with a file for each planted link.
struct Outside {
  explicit Outside(const std::vector<std::string>& names) {
    std::string pattern = (fs::temp_directory_path() / "korva-outside-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    for (const std::string& name : names) {
      const std::string file = dir + "/" + name;
      FILE* f = std::fopen(file.c_str(), "wb");
      std::fputs(OUTSIDE_BYTES, f);
      std::fclose(f);
      chmod(file.c_str(), 0640);
      struct stat st {};
      stat(file.c_str(), &st);
      files.emplace_back(name, st);
    }
  }
  ~Outside() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void expect_untouched() const {
    std::vector<std::string> expected, names;
    for (const auto& [name, before] : files) {
      SCOPED_TRACE("the file a link at " + name + " points to");
      expected.push_back(name);
      const std::string file = dir + "/" + name;
      struct stat now {};
      ASSERT_EQ(lstat(file.c_str(), &now), 0);
      EXPECT_TRUE(S_ISREG(now.st_mode));
      EXPECT_EQ(now.st_mode, before.st_mode);
      EXPECT_EQ(now.st_uid, before.st_uid);
      EXPECT_EQ(now.st_gid, before.st_gid);
      EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      FILE* f = std::fopen(file.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char buf[256];
      const size_t n = std::fread(buf, 1, sizeof buf, f);
      std::fclose(f);
      EXPECT_EQ(std::string(buf, n), OUTSIDE_BYTES);
    }
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "a file was made outside the door directory";
  }
  std::string dir;
  std::vector<std::pair<std::string, struct stat>> files;
};

struct Planted {
  const char* label;
  std::vector<std::string> names;
  bool dangling;  // the links point at names outside that do not exist yet
};

const Planted PLANTED[] = {
    {"the update's files",
     {"INDEX.TMP", "KORVAHS.TMP", "KORVA.JNL", "index.hs", "KORVA.HS", "KORVA.LOG"},
     false},
    {"the update's new files", {"INDEX.TMP", "KORVAHS.TMP", "KORVA.JNL", "KORVA.LOG"}, true},
    {"the records", {"KRVAUSER.FIL"}, false},
    {"the records of a first caller", {"KRVAUSER.FIL"}, true},
    {"the drop file", {"PCBOARD.SYS"}, false},
};

// The sample BBS's door directory with no players yet and questions whose answer is ALPHA.
void prepare_door_dir(test::TempDir& dir) {
  dir.copy_sample_bbs();
  dir.write("PCBOARD.SYS", test::pcboard_sys());
  dir.write("KRVAUSER.FIL", "");
  std::string dat;
  for (int i = 0; i < 8; ++i) dat += game_test::dat_line("WHAT IS THE WORD?", "ALPHA");
  dir.write("KORVA.DAT", dat);
}

// Signs up as a new player, answers the first question right and three wrong, and quits.
void play_one_test(test::ChildDoor& door) {
  ASSERT_TRUE(door.to_the_menu()) << door.output();
  ASSERT_TRUE(door.to_the_first_guess());
  door.send("ALPHA\r");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(door.expect("Enter your guess"));
    door.send("WRONG\r");
  }
  ASSERT_TRUE(door.expect("Please wait while I update the High Score Bulletin"));
  ASSERT_TRUE(door.quit_after_the_test());
}

TEST(PlantedLinksCall, NothingOutsideTheDirectoryChanges) {
  for (const Planted& p : PLANTED) {
    SCOPED_TRACE(std::string(p.dangling ? "dangling links at " : "links at ") + p.label);
    const bool records = p.names[0] == "KRVAUSER.FIL", drop_file = p.names[0] == "PCBOARD.SYS";
    // Dangling links point at names beside the outside files.
    Outside outside(p.names);
    test::TempDir dir;
    prepare_door_dir(dir);
    for (const std::string& name : p.names) {
      const std::string at = dir.path() + "/" + name;
      std::error_code ec;
      fs::remove(at, ec);
      const std::string to = outside.dir + "/" + name + (p.dangling ? ".new" : "");
      ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
    }

    test::ChildDoor door(dir.path(), {"PCBOARD.SYS", "--line=stdio", "--sysop=none"});
    if (drop_file) {
      EXPECT_NE(door.wait(), 0);
      EXPECT_NE(door.errors().find("Unable to open"), std::string::npos) << door.errors();
    } else {
      play_one_test(door);
      EXPECT_EQ(door.wait(), 0) << door.output();
    }
    outside.expect_untouched();
    struct stat st {};
    if (records) {
      // Never opened for writing through the link: the caller played as a guest.
      ASSERT_EQ(lstat((dir.path() + "/KRVAUSER.FIL").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else if (!drop_file) {
      // The test was saved all the same, the links replaced by the door's own files.
      EXPECT_NE(dir.read("KRVAUSER.FIL").find("LINE TESTER"), std::string::npos);
      for (const char* written : {"index.hs", "KORVA.HS"}) {
        ASSERT_EQ(lstat((dir.path() + "/" + written).c_str(), &st), 0) << written;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << written;
      }
      EXPECT_NE(dir.read("index.hs").find("LINE TESTER"), std::string::npos);
      for (const char* gone : {"INDEX.TMP", "KORVAHS.TMP", "KORVA.JNL"})
        EXPECT_NE(lstat((dir.path() + "/" + gone).c_str(), &st), 0) << gone;
    }
  }
}

// A named pipe nobody writes at the intent file, which the door reads when it takes the node
// lock: the call goes on (the pipe is never waited for while the lock is held), the sysop is
// told, and the update is saved whole; korvaq is not held by it either.
TEST(OddFilesCall, ANamedPipeAtTheIntentFileNeverHoldsTheDoor) {
  test::TempDir dir;
  prepare_door_dir(dir);
  const std::string pipe = dir.path() + "/KORVA.JNL";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);

  std::string out;
  EXPECT_NE(test::korvaq("check-all --dir=" + dir.path(), &out, "timeout 20"), 124)
      << "korvaq waited on the pipe: " << out;
  struct stat st {};
  ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
  ASSERT_TRUE(S_ISFIFO(st.st_mode));

  test::ChildDoor door(dir.path(), {"PCBOARD.SYS", "--line=stdio", "--sysop=none"});
  play_one_test(door);
  EXPECT_EQ(door.wait(), 0) << door.output();
  const char* told = "KORVA.JNL is a named pipe, not a regular file";
  EXPECT_NE(door.errors().find(told), std::string::npos) << door.errors();
  EXPECT_NE(dir.read("KORVA.LOG").find(told), std::string::npos) << dir.read("KORVA.LOG");
  EXPECT_NE(dir.read("KRVAUSER.FIL").find("LINE TESTER"), std::string::npos);
  EXPECT_NE(dir.read("index.hs").find("LINE TESTER"), std::string::npos);
  EXPECT_NE(dir.read("KORVA.HS").find("LINE TESTER"), std::string::npos);
  EXPECT_FALSE(dir.exists("KORVA.JNL")) << "the update made its own intent file and removed it";
}

}  // namespace
