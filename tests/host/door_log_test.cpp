// The door log: what a line looks like (escaped, bounded), and the file's life among many
// processes: created without following a link, appended in whole lines, rotated once past
// its size however many processes find it too long, and never a reason to stop.
#include "host/door_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using host::DoorLog;

std::string line_of(std::string_view caller, std::string_view text, std::string_view node = "1") {
  return host::format_log_line("2027-01-01 03:00:00", "korva", 42, node, caller, "warning", text);
}

TEST(DoorLogLine, NamesTheTimeProgramNodeAndCaller) {
  EXPECT_EQ(line_of("ANN", "KRVAUSER.FIL is full"),
            "2027-01-01 03:00:00 korva[42] node 1 caller \"ANN\": warning: KRVAUSER.FIL is full\n");
  EXPECT_EQ(line_of("  ", "x", " "), "2027-01-01 03:00:00 korva[42] node - caller -: warning: x\n");
}

// Whatever a caller's name or a message holds, the sysop's terminal gets printable UTF-8.
TEST(DoorLogLine, ControlBytesAreEscapedAndCodePage437BecomesUtf8) {
  struct Case {
    std::string caller, text, shown_caller, shown_text;
  };
  const Case cases[] = {
      {"EVE\x1B[2J", "a\rb\nc", "EVE\\x1B[2J", "a\\x0Db\\x0Ac"},
      {"DEL\x7F", "tab\there", "DEL\\x7F", "tab\\x09here"},
      {"SAY \"HI\"", "back\\slash", "SAY \\x22HI\\x22", "back\\\\slash"},
      {"J\x81RGEN", "\xC9\xCD\xBB", "J\u00FCRGEN", "\u2554\u2550\u2557"},
      {std::string("NUL\0X", 5), std::string("a\0b", 3), "NUL\\x00X", "a\\x00b"},
  };
  for (const Case& c : cases) {
    const std::string line = line_of(c.caller, c.text);
    EXPECT_NE(line.find("caller \"" + c.shown_caller + "\": "), std::string::npos) << line;
    EXPECT_NE(line.find("warning: " + c.shown_text + "\n"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    for (unsigned char ch : line.substr(0, line.size() - 1))
      EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << line;
  }
}

TEST(DoorLogLine, AnyTextMakesALineOfBoundedLength) {
  for (const std::string& text : {std::string(5000, 'x'), std::string(3000, '\x1B')}) {
    const std::string line = line_of(std::string(200, 'N'), text, "99999");
    EXPECT_LE(line.size(), DoorLog::MAX_LINE);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(line.size() - 4), "...\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

class DoorLogFile : public ::testing::Test {
 protected:
  std::vector<std::string> lines(const std::string& name = "KORVA.LOG") const {
    std::istringstream in(dir.read(name));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // A log of exactly `bytes` bytes, in lines of 100 at most.
  void fill(const std::string& name, size_t bytes) const {
    std::string out;
    while (out.size() < bytes) {
      const size_t n = std::min<size_t>(100, bytes - out.size());
      out += std::string(n - 1, 'o') + "\n";
    }
    dir.write(name, out);
  }
  test::TempDir dir;
  std::vector<std::string> troubles;
  void watch(DoorLog& log) {
    log.on_trouble = [this](const std::string& why) { troubles.push_back(why); };
  }
};

TEST_F(DoorLogFile, MakesTheLogAndAppendsToIt) {
  {
    DoorLog log("KORVA.LOG", "korva");
    log.identity = [](std::string& node, std::string& caller) {
      node = "3";
      caller = "ANN";
    };
    log.write("start", "one");
    log.write("end", "two");
  }
  DoorLog("KORVA.LOG", "korvaq").write("repair", "three");
  const auto got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("] node 3 caller \"ANN\": start: one"), std::string::npos);
  EXPECT_NE(got[1].find(": end: two"), std::string::npos);
  EXPECT_NE(got[2].find(" korvaq["), std::string::npos);
  EXPECT_TRUE(
      std::regex_match(got[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d korva\[\d+\] .*)")));
}

// A link planted under the log's name is never followed: what it points at stays as it
// was, and the sysop hears of it once, however many lines follow.
TEST_F(DoorLogFile, NeverWritesThroughALinkAndSaysSoOnce) {
  dir.write("target", "keep");
  ASSERT_EQ(symlink("target", "KORVA.LOG"), 0);
  DoorLog log("KORVA.LOG", "korva");
  watch(log);
  log.write("start", "one");
  log.write("end", "two");
  EXPECT_EQ(dir.read("target"), "keep");
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_NE(troubles[0].find("KORVA.LOG"), std::string::npos);
  EXPECT_NE(troubles[0].find("link"), std::string::npos);
}

TEST_F(DoorLogFile, ALogThatCannotBeMadeIsToldOnceAndNothingElseHappens) {
  for (const char* path : {"no/such/dir/KORVA.LOG", "."}) {
    troubles.clear();
    DoorLog log(path, "korva");
    watch(log);
    for (int i = 0; i < 3; ++i) log.write("warning", "lost");
    EXPECT_EQ(troubles.size(), 1u) << path;
  }
}

// Root (the sysop's korvaq under sudo) makes the log the directory owner's, so the doors,
// run as the BBS's user, can still write it.
TEST_F(DoorLogFile, ALogRootMakesBelongsToTheDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
  DoorLog("KORVA.LOG", "korvaq").write("repair", "done");
  struct stat st {};
  ASSERT_EQ(stat("KORVA.LOG", &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(DoorLogFile, PastItsSizeTheLogIsRotatedOnce) {
  fill("KORVA.LOG", DoorLog::ROTATE_BYTES);
  dir.write("KORVA.LOG.1", "the older log\n");
  const std::string old = dir.read("KORVA.LOG");
  // Two processes' logs, both opened on the long log before either writes.
  DoorLog first("KORVA.LOG", "korva"), second("KORVA.LOG", "korva");
  first.write("warning", "opens the log");
  second.write("warning", "opens the log");
  EXPECT_EQ(dir.read("KORVA.LOG.1"), old);
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("opens the log"), std::string::npos);
}

TEST_F(DoorLogFile, ASecondProcessFindsTheRotatedLogAndWritesToTheNewOne) {
  fill("KORVA.LOG", DoorLog::ROTATE_BYTES - 10);
  DoorLog first("KORVA.LOG", "korva"), second("KORVA.LOG", "korva");
  first.write("warning", "A");   // below the size: appended
  second.write("warning", "B");  // now past it: rotated, then written anew
  first.write("warning", "C");   // its descriptor names the old log: it reopens
  const auto old = lines("KORVA.LOG.1"), now = lines();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(old.back().find("warning: A"), std::string::npos);
  EXPECT_NE(now[0].find("warning: B"), std::string::npos);
  EXPECT_NE(now[1].find("warning: C"), std::string::npos);
}

// Any local user may be able to open an older log for reading and lock it: no such lock
// holds the rotation back for good, and none costs a line.
TEST_F(DoorLogFile, NoOtherUsersLockOnTheLogStopsItsRotation) {
  struct Case {
    const char* lock;
    uint64_t size;
    bool rotated;
  };
  for (const Case& c :
       {Case{"flock", DoorLog::ROTATE_BYTES, true}, Case{"read lock", DoorLog::ROTATE_BYTES, false},
        Case{"read lock", DoorLog::HARD_CAP_BYTES, true}}) {
    SCOPED_TRACE(std::string(c.lock) + " at " + std::to_string(c.size));
    unlink("KORVA.LOG.1");
    fill("KORVA.LOG", c.size);
    const int stranger = open("KORVA.LOG", O_RDONLY);
    ASSERT_GE(stranger, 0);
    if (std::string(c.lock) == "flock") {
      ASSERT_EQ(flock(stranger, LOCK_EX), 0);
    } else {
      struct flock whole {};
      whole.l_type = F_RDLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(stranger, F_OFD_SETLK, &whole), 0);
    }
    DoorLog log("KORVA.LOG", "korva");
    watch(log);
    log.write("warning", "past the size");
    close(stranger);
    EXPECT_EQ(dir.exists("KORVA.LOG.1"), c.rotated);
    EXPECT_NE(dir.read("KORVA.LOG").find("past the size"), std::string::npos);
    EXPECT_TRUE(troubles.empty());
  }
}

// Something else at the rotated log's name: the log goes on to twice its size and stops
// there, as the sysop is told.
TEST_F(DoorLogFile, ALogThatCannotBeRotatedStopsAtTwiceItsSize) {
  ASSERT_EQ(mkdir("KORVA.LOG.1", 0755), 0);
  fill("KORVA.LOG", DoorLog::ROTATE_BYTES);
  DoorLog log("KORVA.LOG", "korva");
  watch(log);
  log.write("warning", "kept");
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_NE(troubles[0].find("KORVA.LOG.1"), std::string::npos);
  EXPECT_NE(troubles[0].find("no more lines are written"), std::string::npos);
  EXPECT_EQ(troubles[0].find("goes on without it"), std::string::npos);
  EXPECT_NE(dir.read("KORVA.LOG").find("kept"), std::string::npos);
  fill("KORVA.LOG", DoorLog::HARD_CAP_BYTES - 10);
  for (int i = 0; i < 5; ++i) log.write("warning", "past the cap");
  const std::string now = dir.read("KORVA.LOG");
  EXPECT_LE(now.size(), DoorLog::HARD_CAP_BYTES + DoorLog::MAX_LINE);
  size_t written = 0;
  for (size_t at = 0; (at = now.find("past the cap", at)) != std::string::npos; ++at) ++written;
  EXPECT_EQ(written, 1u);  // the one that began below the cap
  EXPECT_EQ(troubles.size(), 1u);
}

// The log is the doors' own whatever the umask the BBS starts them with.
TEST_F(DoorLogFile, ANewLogIsWritableByItsOwnerOnly) {
  const mode_t before = umask(0);
  DoorLog("KORVA.LOG", "korva").write("start", "one");
  umask(before);
  struct stat st {};
  ASSERT_EQ(stat("KORVA.LOG", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, DoorLog::LOG_MODE);
  EXPECT_EQ(DoorLog::LOG_MODE & 022, 0u);
}

// Twenty processes append at once, enough to rotate the log while they do: every line
// is whole, and none is lost or doubled.
TEST_F(DoorLogFile, ManyProcessesLeaveWholeLinesOnly) {
  constexpr int PROCESSES = 20, LINES = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      DoorLog log("KORVA.LOG", "korva");
      for (int i = 0; i < LINES; ++i)
        log.write("test", "p" + std::to_string(p) + " i" + std::to_string(i) + " " +
                              std::string(size_t(100 + (i * 37 + p) % 200), 'x') + " end");
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::regex whole(R"(.* korva\[\d+\] node - caller -: test: p(\d+) i(\d+) x+ end)");
  std::map<std::pair<int, int>, int> seen;
  for (const char* name : {"KORVA.LOG.1", "KORVA.LOG"}) {
    for (const std::string& l : lines(name)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
      ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
    }
  }
  EXPECT_TRUE(dir.exists("KORVA.LOG.1"));
  EXPECT_EQ(seen.size(), size_t(PROCESSES * LINES));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << " " << key.second;
}

TEST_F(DoorLogFile, TheScreensMessagesAreLoggedLineByLine) {
  DoorLog log("KORVA.LOG", "korva");
  host::set_door_log(&log);
  host::log_screen_message("\a\r\nKRVAUSER.FIL: damaged\r\n\r\n   ANN plays as a guest   \r\n");
  host::set_door_log(nullptr);
  host::log_screen_message("not logged: no log");
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find(": warning: KRVAUSER.FIL: damaged"), std::string::npos);
  EXPECT_NE(got[1].find(": warning: ANN plays as a guest"), std::string::npos);
}

}  // namespace
