// DOS file services: names found whatever their case, handles, sharing modes, region locks
// (between two handles and between two processes), and running a child program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "pc/machine.h"
#include "support/temp_dir.h"

namespace {

using pc::Regs;
namespace err = pc::dos_error;

// The access code and the sharing mode occupy separate bits of AL and are ORed together:
// READ_WRITE | DENY_ALL is 0x12.
constexpr uint8_t READ = 0x00, WRITE = 0x01, READ_WRITE = 0x02;
constexpr uint8_t DENY_ALL = 0x10, DENY_WRITE = 0x20, DENY_READ = 0x30, DENY_NONE = 0x40;

// The result of one DOS call: a value, or the error with the carry set.
struct Result {
  bool ok;
  // When ok is false this holds the DOS error code, which also comes back in AX.
  uint32_t value;  // AX, or DX:AX for a seek
};

class DosFiles : public ::testing::Test {
 protected:
  DosFiles() { pc::set_machine(&m); }

  Regs call(Regs r) {
    m.int86(0x21, r);
    return r;
  }
  Result result(const Regs& r, bool dx_ax = false) {
    return {!r.carry, dx_ax ? (uint32_t(r.dx) << 16) | r.ax : r.ax};
  }
  Result open(const std::string& name, uint8_t mode) {
    Regs r;
    r.set_ah(0x3D);
    r.set_al(mode);
    r.ptr = const_cast<char*>(name.c_str());
    return result(call(r));
  }
  Result create(const std::string& name) {
    Regs r;
    r.set_ah(0x3C);
    r.ptr = const_cast<char*>(name.c_str());
    return result(call(r));
  }
  Result close(uint32_t h) {
    Regs r;
    r.set_ah(0x3E);
    r.bx = uint16_t(h);
    return result(call(r));
  }
  Result write(uint32_t h, const std::string& bytes) {
    Regs r;
    r.set_ah(0x40);
    r.bx = uint16_t(h);
    r.cx = uint16_t(bytes.size());
    r.ptr = const_cast<char*>(bytes.data());
    return result(call(r));
  }
  std::string read(uint32_t h, size_t n, Result* res = nullptr) {
    std::string buf(n, '\0');
    Regs r;
    r.set_ah(0x3F);
    r.bx = uint16_t(h);
    r.cx = uint16_t(n);
    r.ptr = buf.data();
    Result got = result(call(r));
    if (res) *res = got;
    buf.resize(got.ok ? got.value : 0);
    return buf;
  }
  Result seek(uint32_t h, int32_t offset, uint8_t origin) {
    Regs r;
    r.set_ah(0x42);
    r.set_al(origin);
    r.bx = uint16_t(h);
    r.cx = uint16_t(uint32_t(offset) >> 16);
    r.dx = uint16_t(uint32_t(offset));
    return result(call(r), true);
  }
  Result lock(uint32_t h, uint32_t offset, uint32_t length, bool on = true) {
    Regs r;
    r.set_ah(0x5C);
    r.set_al(on ? 0 : 1);
    r.bx = uint16_t(h);
    r.cx = uint16_t(offset >> 16);
    r.dx = uint16_t(offset);
    r.si = uint16_t(length >> 16);
    r.di = uint16_t(length);
    return result(call(r));
  }
  Result create_new(const std::string& name) {
    Regs r;
    r.set_ah(0x5B);
    r.ptr = const_cast<char*>(name.c_str());
    return result(call(r));
  }
  Result remove(const std::string& name) {
    Regs r;
    r.set_ah(0x41);
    r.ptr = const_cast<char*>(name.c_str());
    return result(call(r));
  }
  Result exec(const std::string& program) {
    Regs r;
    r.set_ah(0x4B);
    r.ptr = const_cast<char*>(program.c_str());
    return result(call(r));
  }
  static bool failed_with(Result r, uint16_t error) { return !r.ok && r.value == error; }

  // Tests write files through dir and then open them by bare name, so they count on its directory
  // being the working directory.
  test::TempDir dir;
  host::SimClock clock;
  pc::Machine m{clock};
};

TEST_F(DosFiles, NamesAreFoundWhateverTheirCase) {
  dir.write("bbs/node1/pcboard.sys", "drop");
  dir.write("korva.hs", "bulletin");
  dir.write("Mixed/Dir/File.TXT", "mixed");
  // Two names differing only in case need a case-sensitive file system. S (0x53) sorts before s
  // (0x73), which is why SAME.TXT finds Same.txt below.
  dir.write("pick/Same.txt", "upper");
  dir.write("pick/same.txt", "lower");
  const std::string abs = dir.path();
  struct Case {
    std::string name, found;
  } cases[] = {
      {abs + "/BBS/NODE1/PCBOARD.SYS", abs + "/bbs/node1/pcboard.sys"},
      {"KORVA.HS", "korva.hs"},
      {"bbs/NODE1/PcBoard.Sys", "bbs/node1/pcboard.sys"},
      {"MIXED/dir/file.txt", "Mixed/Dir/File.TXT"},
      {"./mixed//DIR/File.txt", "./Mixed/Dir/File.TXT"},
      {"pick/same.txt", "pick/same.txt"},  // an exact match wins
      {"pick/SAME.TXT", "pick/Same.txt"},  // else the first in byte order
      {"missing.txt", ""},
      {"NODIR/korva.hs", ""},
      {"korva.hs/x", ""},  // a file is no directory
  };
  // An empty result means nothing was found, either because the last name or a directory on the
  // way is missing.
  for (const Case& c : cases) EXPECT_EQ(pc::resolve_dos_path(c.name), c.found) << c.name;

  Result h = open(abs + "/BBS/NODE1/PCBOARD.SYS", READ | DENY_NONE);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(read(h.value, 100), "drop");
  EXPECT_TRUE(failed_with(open("missing.txt", READ), err::FILE_NOT_FOUND));
  // A missing directory has its own error, distinct from a missing file in a directory that
  // exists.
  EXPECT_TRUE(failed_with(open("NODIR/korva.hs", READ), err::PATH_NOT_FOUND));
  EXPECT_TRUE(failed_with(open("bbs", READ), err::ACCESS_DENIED));  // a directory
}

TEST_F(DosFiles, CreateKeepsTheNameAsGivenInTheDirectoryFound) {
  dir.write("sub/old.dat", "x");
  dir.write("korva.hs", "old bulletin");
  // Only the directory part is matched against the disk: SUB becomes sub, while NewFile.DAT keeps
  // its spelling because no such file exists yet.
  Result h = create("SUB/NewFile.DAT");
  ASSERT_TRUE(h.ok);
  EXPECT_TRUE(write(h.value, "new").ok);
  close(h.value);
  EXPECT_EQ(dir.read("sub/NewFile.DAT"), "new");
  EXPECT_FALSE(dir.exists("SUB"));
  EXPECT_EQ(pc::resolve_dos_path("SUB/NewFile.DAT", true), "sub/NewFile.DAT");

  // An existing file of another case is the same file: emptied, not doubled.
  h = create("KORVA.HS");
  ASSERT_TRUE(h.ok);
  close(h.value);
  EXPECT_EQ(dir.read("korva.hs"), "");
  EXPECT_FALSE(dir.exists("KORVA.HS"));
  EXPECT_TRUE(failed_with(create("NODIR/new.dat"), err::PATH_NOT_FOUND));
}

TEST_F(DosFiles, ReadWriteAndSeekByHandle) {
  Result h = create("data.bin");
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.value, 5u);  // 0-4 are the devices
  EXPECT_EQ(write(h.value, "0123456789").value, 10u);
  // Moving by 0 from the current position changes nothing and reports where the handle stands.
  EXPECT_EQ(seek(h.value, 0, 1).value, 10u);
  // The file is 10 bytes long, so 4 back from its end is 6, and the read of 100 returns just the
  // last four bytes.
  EXPECT_EQ(seek(h.value, -4, 2).value, 6u);
  EXPECT_EQ(read(h.value, 100), "6789");
  EXPECT_EQ(seek(h.value, 2, 0).value, 2u);
  EXPECT_EQ(read(h.value, 3), "234");
  // Too large for AX alone: DX carries 1 and AX 0x2345. A position past the end of the file is
  // allowed.
  EXPECT_EQ(seek(h.value, 0x12345, 0).value, 0x12345u);  // the result is DX:AX
  EXPECT_FALSE(seek(h.value, -20, 2).ok);                // before the start
  EXPECT_EQ(seek(h.value, 0, 1).value, 0x12345u);        // a failed seek leaves the position
  EXPECT_TRUE(close(h.value).ok);
  EXPECT_TRUE(failed_with(close(h.value), err::INVALID_HANDLE));
  EXPECT_TRUE(failed_with(write(h.value, "x"), err::INVALID_HANDLE));
}

TEST_F(DosFiles, AccessModesAreKept) {
  dir.write("f.txt", "abc");
  Result ro = open("f.txt", READ);
  Result wo = open("f.txt", WRITE);
  ASSERT_TRUE(ro.ok && wo.ok);
  EXPECT_TRUE(failed_with(write(ro.value, "x"), err::ACCESS_DENIED));
  Result res;
  // The returned string is empty for end of file as well, so the refusal shows only in res.
  read(wo.value, 1, &res);
  EXPECT_TRUE(failed_with(res, err::ACCESS_DENIED));
  EXPECT_TRUE(write(wo.value, "X").ok);
  // The refused write did not move ro, and each open has its own position, so this reads from the
  // start.
  EXPECT_EQ(read(ro.value, 10), "Xbc");               // opening for writing does not empty the file
  EXPECT_TRUE(failed_with(open("f.txt", 0x03), 12));  // no such access code
}

TEST_F(DosFiles, HandlesAreTheLowestFreeAndAtMostTwenty) {
  dir.write("f.txt", "abc");
  std::vector<uint32_t> handles;
  for (int i = 0; i < 20; ++i) {
    Result h = open("f.txt", READ);
    ASSERT_TRUE(h.ok) << i;
    handles.push_back(h.value);
  }
  EXPECT_EQ(handles.front(), 5u);
  EXPECT_EQ(handles.back(), 24u);
  EXPECT_TRUE(failed_with(open("f.txt", READ), err::TOO_MANY_FILES));
  // Frees a number in the middle of the range; the next open must take 7 again, not 25.
  close(7);
  EXPECT_EQ(open("f.txt", READ).value, 7u);
  // The reopened file is also handle 7, which the list already holds, so this closes everything.
  // The devices are not in the count.
  for (uint32_t h : handles) close(h);
  EXPECT_EQ(m.dos().open_handle_count(), 0u);
}

TEST_F(DosFiles, TheDevicesTakeWritesAndHandlesOneAndTwoReachTheScreen) {
  EXPECT_EQ(write(1, "A").value, 1u);
  EXPECT_EQ(write(2, "B").value, 1u);
  // The printer accepts all 7 bytes but shows nothing, so the cell after A and B stays blank.
  EXPECT_EQ(write(4, "printer").value, 7u);
  EXPECT_EQ(m.video().at(0, 0).ch, 'A');
  // Handles 1 and 2 share one cursor, so B lands next to A.
  EXPECT_EQ(m.video().at(0, 1).ch, 'B');
  EXPECT_EQ(m.video().at(0, 2).ch, ' ');
}

// A second open of a file held deny-all fails whatever its mode, and succeeds once the
// first handle is closed.
TEST_F(DosFiles, DenyAllKeepsEveryOtherOpenOut) {
  dir.write("PCBOARD.SYS", std::string(144, 'p'));
  for (uint8_t second : {uint8_t(READ_WRITE | DENY_ALL), uint8_t(READ | DENY_NONE),
                         uint8_t(READ | DENY_WRITE), uint8_t(READ), uint8_t(WRITE)}) {
    Result first = open("pcboard.sys", READ_WRITE | DENY_ALL);
    ASSERT_TRUE(first.ok);
    // The unary plus prints the mode as a number; a uint8_t would be streamed as a character.
    EXPECT_TRUE(failed_with(open("PCBOARD.SYS", second), err::SHARING_VIOLATION)) << +second;
    // Create empties an existing file, so the sharing check has to come before the truncation. The
    // content check after the loop depends on that order.
    EXPECT_TRUE(failed_with(create("PCBOARD.SYS"), err::SHARING_VIOLATION));
    close(first.value);
    Result again = open("PCBOARD.SYS", second);
    EXPECT_TRUE(again.ok) << +second;
    close(again.value);
  }
  EXPECT_EQ(dir.read("PCBOARD.SYS"), std::string(144, 'p'));  // the refused create emptied nothing
  EXPECT_EQ(m.dos().open_handle_count(), 0u);
}

TEST_F(DosFiles, DenyWriteAndDenyReadShareButKeepDenyAllOut) {
  dir.write("f.txt", "abc");
  // The three handles only read and coexist, although one denies writing and another denies
  // reading.
  Result a = open("f.txt", READ | DENY_WRITE);
  Result b = open("f.txt", READ | DENY_READ);
  Result c = open("f.txt", READ | DENY_NONE);
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_TRUE(failed_with(open("f.txt", READ_WRITE | DENY_ALL), err::SHARING_VIOLATION));
  close(a.value);
  // b alone is still enough to keep deny-all out; both a and b must be closed first.
  EXPECT_TRUE(failed_with(open("f.txt", READ_WRITE | DENY_ALL), err::SHARING_VIOLATION));
  close(b.value);
  Result all = open("f.txt", READ_WRITE | DENY_ALL);  // a deny-none handle holds no lock
  EXPECT_TRUE(all.ok);
}

TEST_F(DosFiles, RegionLocksConflictBetweenTwoHandles) {
  // Three records of 81 bytes: 0 to 80, 81 to 161 and 162 to 242. The two opens spell the name
  // differently but reach the same file, so their locks must meet.
  dir.write("KRVAUSER.FIL", std::string(81 * 3, 'r'));
  Result a = open("KRVAUSER.FIL", READ_WRITE);
  Result b = open("krvauser.fil", READ_WRITE);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_TRUE(lock(a.value, 0, 81).ok);
  EXPECT_TRUE(failed_with(lock(b.value, 40, 10), err::LOCK_VIOLATION));
  EXPECT_TRUE(lock(b.value, 81, 81).ok);                                // the next record
  // Bytes 80 and 81 straddle two records: the first is a's own, the second b's.
  EXPECT_TRUE(failed_with(lock(a.value, 80, 2), err::LOCK_VIOLATION));  // held by b
  EXPECT_TRUE(failed_with(lock(a.value, 10, 5), err::LOCK_VIOLATION));  // a's own overlap
  EXPECT_TRUE(
      failed_with(lock(a.value, 0, 40, false), err::LOCK_VIOLATION));  // not a range a locked
  // An unlock must name exactly the range that was locked; the attempt on the first 40 bytes left
  // the lock whole.
  EXPECT_TRUE(lock(a.value, 0, 81, false).ok);
  EXPECT_TRUE(lock(b.value, 0, 81).ok);
  close(b.value);  // closing drops b's locks
  // Covers both records b held, 0 to 161, so it succeeds only if closing b released each of them.
  EXPECT_TRUE(lock(a.value, 0, 162).ok);
  EXPECT_TRUE(failed_with(lock(99, 0, 1), err::INVALID_HANDLE));
}

TEST_F(DosFiles, ARegionLockedByAnotherProcessFailsUntilItIsUnlocked) {
  dir.write("KRVAUSER.FIL", std::string(81 * 2, 'r'));
  // One pipe for each direction. Single bytes keep the two processes in step, so no sleep or
  // timing is involved.
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child: lock record 1, tell the parent, wait for its word, unlock, tell again.
    char c = 0;
    // Opened after the fork, so parent and child each have an open of their own and the lock
    // conflict is between processes.
    Result h = open("KRVAUSER.FIL", READ_WRITE);
    // A failed expectation in the child would never reach the parent's test run, so each step is
    // folded into ok and reported as the exit status.
    bool ok = h.ok && lock(h.value, 0, 81).ok;
    // The leading :: picks the system calls; the fixture has its own read, write and close.
    ok = ok && ::write(to_parent[1], "L", 1) == 1 && ::read(to_child[0], &c, 1) == 1;
    ok = ok && lock(h.value, 0, 81, false).ok && ::write(to_parent[1], "U", 1) == 1;
    // The child keeps the file open until the parent has tested the lock. Were it to exit earlier,
    // its exit would free the region and hide an unlock that did nothing.
    ok = ok && ::read(to_child[0], &c, 1) == 1;
    // Leaves at once, so the child runs neither the fixture's destructors nor the rest of the
    // tests.
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'L');
  Result h = open("KRVAUSER.FIL", READ_WRITE);
  ASSERT_TRUE(h.ok);
  EXPECT_TRUE(failed_with(lock(h.value, 0, 81), err::LOCK_VIOLATION));
  // Only record 1 is held by the child, so the next one is free even while the first is refused.
  EXPECT_TRUE(lock(h.value, 81, 81).ok);
  ASSERT_EQ(::write(to_child[1], "1", 1), 1);
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'U');
  EXPECT_TRUE(lock(h.value, 0, 81).ok);
  ASSERT_EQ(::write(to_child[1], "2", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

TEST_F(DosFiles, RemoveFindsTheNameWhateverItsCase) {
  dir.write("index.hs", "x");
  EXPECT_TRUE(remove("INDEX.HS").ok);
  EXPECT_FALSE(dir.exists("index.hs"));
  EXPECT_TRUE(failed_with(remove("INDEX.HS"), err::FILE_NOT_FOUND));
}

// Adds what running a child needs: shell scripts as programs, the call that fetches the exit code,
// and a log of the hooks around exec.
class DosExec : public DosFiles {
 protected:
  void script(const std::string& name, const std::string& body) {
    dir.write(name, "#!/bin/sh\n" + body);
    // Without the execute bit the start is refused, as the plain.txt case below shows.
    chmod(name.c_str(), 0755);
  }
  // Function 4Dh gives the exit code in AL and the way the child ended in AH, 0 for a normal exit,
  // so exit 7 makes AX exactly 7.
  Result exit_code() {
    Regs r;
    r.set_ah(0x4D);
    return result(call(r));
  }
  std::vector<std::string> events;
  // Optional for a test. Both hooks append to events, which therefore shows their order as well as
  // their number.
  void hooks() {
    m.dos().before_exec = [this] { events.push_back("before"); };
    m.dos().after_exec = [this] { events.push_back("after"); };
  }
};

TEST_F(DosExec, RunsTheProgramAndKeepsItsExitCode) {
  hooks();
  // The script records $#, its argument count, so the file proves that exec passed none.
  script("shell.sh", "echo \"$#\" > args.txt\nexit 7\n");
  EXPECT_TRUE(exec(dir.path() + "/SHELL.SH").ok);
  EXPECT_EQ(exit_code().value, 7u);
  EXPECT_EQ(m.dos().last_child_exit_code(), 7);
  EXPECT_EQ(dir.read("args.txt"), "0\n");  // no arguments
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
}

// The door's standard streams may be the caller's line, and so may its controlling terminal
// (a BBS running the door on the caller's pseudo-terminal): unless the door says that
// terminal is the sysop's, the child gets /dev/null, never the door's streams, nor any other
// descriptor of the door.
TEST_F(DosExec, TheChildGetsNothingUnlessTheTerminalIsTheSysopsNeverTheDoorsStreams) {
  // Plain pipe() descriptors survive an exec, so the child would inherit them unless the exec
  // service closes them itself.
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);  // descriptors without close-on-exec
  // The script inspects its own descriptors through /proc/$$, where $$ stays the main shell's id
  // even inside $(...). The target is saved in t first, because the redirection of echo would
  // otherwise change descriptor 1 while it is being looked at.
  script("shell.sh",
         "for n in 0 1 2; do t=$(readlink /proc/$$/fd/$n); echo \"$t\" > fd$n.txt; done\n"
         "if [ -e /proc/$$/fd/" +
             std::to_string(leak[1]) + " ]; then echo leaked; else echo closed; fi > leak.txt\n");
  ASSERT_TRUE(exec(dir.path() + "/shell.sh").ok);
  for (const char* name : {"fd0.txt", "fd1.txt", "fd2.txt"}) {
    std::string target = dir.read(name);
    EXPECT_EQ(target, "/dev/null\n") << name;
  }
  EXPECT_EQ(dir.read("leak.txt"), "closed\n");
  ::close(leak[0]);
  ::close(leak[1]);
}

TEST_F(DosExec, AFailedStartSetsTheCarry) {
  dir.write("plain.txt", "not a program");
  struct Case {
    std::string program;
    uint16_t error;
    // A name that cannot be found fails before the hooks. One that is found but will not start
    // fails between them, and after_exec must still run to pair with before_exec, hence two
    // events.
    bool hooks_run;
  } cases[] = {
      {"/no/such/program", err::PATH_NOT_FOUND, false},
      {"missing.sh", err::FILE_NOT_FOUND, false},
      {"plain.txt", err::ACCESS_DENIED, true},  // not executable
  };
  hooks();
  for (const Case& c : cases) {
    // Events pile up across cases, so the log is emptied before each one.
    events.clear();
    EXPECT_TRUE(failed_with(exec(c.program), c.error)) << c.program;
    EXPECT_EQ(events.size(), c.hooks_run ? 2u : 0u) << c.program;
  }
}

// A handle that may write never reaches a file through a link at its name, nor a device, a
// pipe or a file with a second name: each open that could write fails with "access denied"
// and the file elsewhere keeps its bytes; reading follows a link.
TEST_F(DosFiles, WritingNeverGoesThroughALink) {
  test::TempDir outside;  // the current directory while it lives: names below are absolute
  outside.write("precious", "outside");
  const std::string door = dir.path() + "/", target = outside.path() + "/precious";
  const auto plant = [&](const char* name, const std::string& to) {
    ASSERT_EQ(symlink(to.c_str(), (door + name).c_str()), 0);
  };
  plant("LINK.FIL", target);
  plant("DANGLING.FIL", outside.path() + "/new");
  ASSERT_EQ(link(target.c_str(), (door + "HARD.FIL").c_str()), 0);
  ASSERT_EQ(mkfifo((door + "PIPE.FIL").c_str(), 0644), 0);
  struct Case {
    const char* how;
    std::function<Result(const std::string&)> open;
  };
  const Case cases[] = {
      {"3Ch", [&](const std::string& n) { return create(n); }},
      {"5Bh", [&](const std::string& n) { return create_new(n); }},
      {"3Dh write", [&](const std::string& n) { return open(n, WRITE | DENY_NONE); }},
      {"3Dh read/write", [&](const std::string& n) { return open(n, READ_WRITE | DENY_ALL); }},
  };
  for (const Case& c : cases)
    for (const char* name : {"LINK.FIL", "DANGLING.FIL", "HARD.FIL", "PIPE.FIL", "link.fil"}) {
      const Result got = c.open(door + name);
      EXPECT_FALSE(got.ok) << c.how << " " << name;
      if (got.ok) close(got.value);
    }
  EXPECT_EQ(outside.read("precious"), "outside");
  EXPECT_FALSE(outside.exists("new"));
  const Result reading = open(door + "LINK.FIL", READ | DENY_NONE);
  ASSERT_TRUE(reading.ok);
  EXPECT_EQ(read(reading.value, 16), "outside");
  close(reading.value);
  EXPECT_TRUE(failed_with(create(door + "LINK.FIL"), err::ACCESS_DENIED));
}

// Only a regular file is ever opened, for reading too: a named pipe (whether or not anyone
// holds its other end), a device, a socket or a directory at the name fails at once with
// "access denied". Each open runs in a child process, so an open that waits shows as a
// failure instead of holding the test.
TEST_F(DosFiles, OnlyARegularFileIsOpenedAndNothingIsWaitedFor) {
  const std::string door = dir.path() + "/";
  ASSERT_EQ(mkfifo((door + "NOBODY.FIL").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((door + "HELD.FIL").c_str(), 0644), 0);
  const int other_end = ::open((door + "HELD.FIL").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(other_end, 0);
  ASSERT_EQ(symlink("/dev/null", (door + "DEVICE.FIL").c_str()), 0);
  ASSERT_EQ(mkdir((door + "FOLDER.FIL").c_str(), 0755), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = door + "SOCKET.FIL";
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  dir.write("PLAIN.FIL", "plain");

  const auto opens_refused_at_once = [&](const std::string& name, uint8_t mode) {
    const pid_t child = fork();
    if (child == 0) _exit(failed_with(open(door + name, mode), err::ACCESS_DENIED) ? 0 : 1);
    for (int waited_ms = 0; waited_ms < 5000; waited_ms += 10) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child)
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ADD_FAILURE() << name << ": the open waited";
    return false;
  };
  for (uint8_t mode : {READ, WRITE, READ_WRITE})
    for (const char* name :
         {"NOBODY.FIL", "HELD.FIL", "DEVICE.FIL", "FOLDER.FIL", "SOCKET.FIL", "socket.fil"})
      EXPECT_TRUE(opens_refused_at_once(name, uint8_t(mode | DENY_NONE)))
          << name << " opened in mode " << int(mode);

  // A regular file's handle waits as reads and writes always did.
  const Result plain = open(door + "PLAIN.FIL", READ_WRITE | DENY_NONE);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(read(plain.value, 16), "plain");
  close(plain.value);
  ::close(sock);
  ::close(other_end);
}

// A file put in place of another takes the old one's mode only from a regular file: over a
// link it replaces the link itself and takes nothing from what the link points to.
TEST_F(DosFiles, ReplacingALinkReplacesTheLinkItself) {
  test::TempDir outside;
  outside.write("precious", "outside");
  const std::string door = dir.path() + "/", target = outside.path() + "/precious";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), (door + "KORVA.HS").c_str()), 0);
  const Result made = create_new(door + "KORVAHS.TMP");
  ASSERT_TRUE(made.ok);
  ASSERT_TRUE(write(made.value, "new").ok);
  close(made.value);
  ASSERT_EQ(::chmod((door + "KORVAHS.TMP").c_str(), 0644), 0);
  EXPECT_EQ(m.dos().replace(door + "KORVAHS.TMP", door + "KORVA.HS"), 0);
  struct stat st {};
  ASSERT_EQ(lstat((door + "KORVA.HS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(outside.read("precious"), "outside");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the program's own file takes a place: not one reached through a link.
  ASSERT_EQ(symlink(target.c_str(), (door + "INDEX.TMP").c_str()), 0);
  EXPECT_EQ(m.dos().replace(door + "INDEX.TMP", door + "index.hs"), err::ACCESS_DENIED);
  EXPECT_FALSE(std::filesystem::exists(door + "index.hs"));
}

}  // namespace
