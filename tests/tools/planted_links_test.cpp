// korvaq run (as a sysop with sudo would) in a door directory where the doors' user has
// planted links: a symbolic link to a file outside the directory at every name a chore
// writes, temporary names included, and a hard link at KRVAUSER.FIL. Whatever the chore,
// the file outside keeps its bytes, mode and owner, nothing new appears beside it, and a
// chore that would have written the name says why it did not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/game_fixture.h"
#include "support/korvaq.h"
#include "support/temp_dir.h"
#include "sysop/check_all.h"
#include "sysop/chores.h"

namespace {

namespace fs = std::filesystem;

using game_test::player_record;

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// A file outside the door directory that the links point at.
struct Outside {
  Outside() {
    std::string pattern = (fs::temp_directory_path() / "korva-outside-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    victim = dir + "/precious";
    FILE* f = std::fopen(victim.c_str(), "wb");
    std::fputs(BYTES, f);
    std::fclose(f);
    chmod(victim.c_str(), 0640);
    stat(victim.c_str(), &before);
  }
  ~Outside() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The file and its folder as they were.
  void expect_untouched() const {
    struct stat now {};
    ASSERT_EQ(lstat(victim.c_str(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_gid, before.st_gid);
    FILE* f = std::fopen(victim.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[256];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), BYTES);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"precious"});
  }
  static constexpr const char* BYTES = "root:x:0:0:root:/root:/bin/sh\n";
  std::string dir, victim;
  struct stat before {};
};

struct Chore {
  const char* label;
  const char* args;                 // {dir} stands for the door directory
  std::vector<std::string> writes;  // the names it writes, refused when they are links
};

void PrintTo(const Chore& c, std::ostream* os) {
  *os << c.label;
}

const std::vector<std::string> SCORES = {"index.hs", "KORVA.HS", "KORVA.JNL", "KRVAUSER.FIL"};

const Chore CHORES[] = {
    {"Repair", "repair --dir={dir}", SCORES},
    {"RemovePlayer", "remove-player ALICE --dir={dir}", SCORES},
    {"SeasonReset", "season-reset --dir={dir}", SCORES},
    {"SeasonResetClearingRecords", "season-reset --clear-records --dir={dir}", SCORES},
    {"Import", "import {dir}/pack.csv --dir={dir}", {"KORVA.DAT", "KRVAUSER.FIL"}},
    {"ImportReplacing",
     "import {dir}/pack.csv --replace --dir={dir}",
     {"KORVA.DAT", "KRVAUSER.FIL"}},
    {"Build", "build {dir}/source.txt {dir}/KORVA.DAT", {"KORVA.DAT"}},
};

// Every name a chore writes, and the temporary names korvaq has used beside them.
std::vector<std::string> planted_names() {
  std::vector<std::string> names = {"index.hs",     "KORVA.HS",  "KORVA.JNL",        "KORVA.DAT",
                                    "KRVAUSER.FIL", "KORVA.LOG", "season-" + today()};
  for (const char* file : {"index.hs", "KORVA.HS", "KORVA.DAT", "KORVA.JNL"}) {
    names.push_back(std::string(file) + ".korvaq-new");
    names.push_back(std::string(file) + ".new");
  }
  return names;
}

std::string with_dir(std::string args, const std::string& dir) {
  for (size_t at; (at = args.find("{dir}")) != std::string::npos;) args.replace(at, 5, dir);
  return args;
}

class PlantedLinks : public ::testing::TestWithParam<Chore> {
 protected:
  // A door directory with two tested players, their index and bulletin, a question pack and
  // a question source.
  void make_door_dir(const test::TempDir& door) {
    door.copy_sample_bbs();
    door.write("KRVAUSER.FIL", player_record("ALICE", 1, "01/01/91", "3000", 4) +
                                   player_record("BORIS", 2, "01/01/91", "2000", 2));
    door.write("pack.csv", "question,answer\nWho pilots the Skyhawk?,vey\n");
    door.write("source.txt", "WHO PILOTS THE SKYHAWK? | VEY\n");
    const sysop::Outcome repaired = sysop::repair(door.path());
    ASSERT_EQ(repaired.status, sysop::DONE) << repaired.out << repaired.err;
  }
};

TEST_P(PlantedLinks, NothingOutsideTheDirectoryChanges) {
  const Chore& chore = GetParam();
  for (const std::string& name : planted_names()) {
    SCOPED_TRACE("a symbolic link at " + name);
    Outside outside;
    test::TempDir door;
    make_door_dir(door);
    const std::string at = door.path() + "/" + name;
    std::error_code ec;
    fs::remove(at, ec);
    const bool folder = name.rfind("season-", 0) == 0;
    ASSERT_EQ(symlink((folder ? outside.dir : outside.victim).c_str(), at.c_str()), 0);

    std::string out;
    const int status = test::korvaq(with_dir(chore.args, door.path()), &out);
    outside.expect_untouched();
    struct stat st {};
    const bool written =
        std::find(chore.writes.begin(), chore.writes.end(), name) != chore.writes.end();
    if (written) {
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find("is a symbolic link, not a regular file"), std::string::npos) << out;
      // Refused, not replaced: the link is still there.
      EXPECT_EQ(lstat(at.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(status, 0) << out;
    }
  }
}

TEST_P(PlantedLinks, AHardLinkedRecordsFileIsRefused) {
  const Chore& chore = GetParam();
  Outside outside;
  test::TempDir door;
  make_door_dir(door);
  // The records as the outside file, so that a chore would find players in it to change.
  const std::string records = door.read("KRVAUSER.FIL");
  FILE* f = std::fopen(outside.victim.c_str(), "wb");
  std::fwrite(records.data(), 1, records.size(), f);
  std::fclose(f);
  stat(outside.victim.c_str(), &outside.before);
  fs::remove(door.path() + "/KRVAUSER.FIL");
  ASSERT_EQ(link(outside.victim.c_str(), (door.path() + "/KRVAUSER.FIL").c_str()), 0);
  fs::remove(door.path() + "/KORVA.HS");  // a chore that went on would write a new one

  std::string out;
  const int status = test::korvaq(with_dir(chore.args, door.path()), &out);
  EXPECT_EQ(door.read("KRVAUSER.FIL"), records);
  struct stat now {};
  ASSERT_EQ(stat(outside.victim.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode, outside.before.st_mode);
  EXPECT_EQ(now.st_mtime, outside.before.st_mtime);
  if (std::find(chore.writes.begin(), chore.writes.end(), "KRVAUSER.FIL") != chore.writes.end()) {
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("has another name elsewhere (a hard link)"), std::string::npos) << out;
    EXPECT_FALSE(door.exists("KORVA.HS"));
  }
}

// A link of either kind at KRVAUSER.FIL can never carry the node lock: every command on the
// door directory says so as the file fault it is (exit 3), never as a lock that a retry
// might get (exit 4).
TEST(PlantedLinksAtTheRecords, AreAFileErrorNotABusyLock) {
  const char* const commands[] = {"players",  "repair",    "remove-player ALICE",  "season-reset",
                                  "bulletin", "check-all", "import {dir}/pack.csv"};
  for (const bool hard : {false, true}) {
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(hard ? "a hard link" : "a symbolic link") + ", " + command);
      Outside outside;
      test::TempDir door;
      door.copy_sample_bbs();
      door.write("pack.csv", "question,answer\nWho pilots the Skyhawk?,vey\n");
      const std::string records = door.path() + "/KRVAUSER.FIL";
      std::error_code ec;
      fs::remove(records, ec);
      ASSERT_EQ((hard ? link : symlink)(outside.victim.c_str(), records.c_str()), 0);

      std::string out;
      EXPECT_EQ(
          test::korvaq(with_dir(command, door.path()) + " --wait=0.1 --dir=" + door.path(), &out),
          sysop::FILE_ERROR)
          << out;
      EXPECT_NE(out.find(records + (hard ? " has another name elsewhere (a hard link)"
                                         : " is a symbolic link, not a regular file")),
                std::string::npos)
          << out;
      EXPECT_EQ(out.find("busy"), std::string::npos) << out;
      outside.expect_untouched();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryChore, PlantedLinks, ::testing::ValuesIn(CHORES),
                         [](const auto& info) { return std::string(info.param.label); });

// check-all names each link standing where the door or korvaq writes a regular file.
TEST(PlantedLinksCheck, CheckAllNamesEveryLink) {
  Outside outside;
  test::TempDir door;
  door.copy_sample_bbs();
  const std::vector<std::string> names = {"index.hs",  "KORVA.HS",  "KORVA.JNL",
                                          "KORVA.DAT", "INDEX.TMP", "KORVAHS.TMP"};
  for (const std::string& name : names) {
    std::error_code ec;
    fs::remove(door.path() + "/" + name, ec);
    ASSERT_EQ(symlink(outside.victim.c_str(), (door.path() + "/" + name).c_str()), 0);
  }
  const sysop::CheckReport report = sysop::check_all(door.path(), {true, 1000});
  const std::string text = report.format();
  EXPECT_EQ(report.exit_status(), 1) << text;
  for (const std::string& name : names)
    EXPECT_NE(text.find(name + ": error: " + door.path() + "/" + name +
                        " is a symbolic link, not a regular file"),
              std::string::npos)
        << name << "\n"
        << text;
  outside.expect_untouched();
}

}  // namespace
