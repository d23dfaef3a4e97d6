// C streams in DOS text mode over the DOS handles: CR dropped and Ctrl-Z ending the data on
// reading, LF written as CR LF, positions in bytes on disk, "a+" reading from the start and
// appending, buffered writes reaching the disk before seeks, reads and closes, and locks
// that wait for another holder.
#include "pc/dos_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "host/clock.h"
#include "pc/machine.h"
#include "support/temp_dir.h"

namespace {

using namespace pc;

class DosStreams : public ::testing::Test {
 protected:
  DosStreams() { set_machine(&m); }

  static std::string read_all(DosStream* f) {
    std::string s;
    for (int c; (c = dos_fgetc(f)) != DOS_EOF;) s += char(c);
    return s;
  }
  static std::string line80(char fill) { return std::string(80, fill); }

  test::TempDir dir;
  host::SimClock clock;
  Machine m{clock};
};

TEST_F(DosStreams, TextReadingDropsEveryCrAndEndsAtCtrlZ) {
  dir.write("KORVA.CFG",
            "My BBS\r\nSysop\r\r\nA\rB\n\x1A"
            "after\r\n");
  DosStream* f = dos_fopen("korva.cfg", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "My BBS\nSysop\nAB\n");
  EXPECT_EQ(dos_feof(f), 1);
  EXPECT_EQ(dos_fgetc(f), DOS_EOF);  // the Ctrl-Z stays the end
  EXPECT_EQ(dos_ftell(f), 20);       // standing at the Ctrl-Z
  EXPECT_EQ(dos_fclose(f), 0);

  f = dos_fopen("KORVA.CFG", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f).size(), 28u);  // binary: every byte, CR and Ctrl-Z included
  dos_fclose(f);
  EXPECT_EQ(m.dos().open_handle_count(), 0u);
}

TEST_F(DosStreams, LinesKeepTheirLfAndByteValuesSurvive) {
  dir.write("index.hs", "000800 ANN\r\n\xFF\xFE\r\nlast");
  DosStream* f = dos_fopen("index.hs", "r");
  ASSERT_NE(f, nullptr);
  char buf[80];
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "000800 ANN\n");
  ASSERT_NE(dos_fgets(buf, 3, f), nullptr);  // at most n-1 characters
  EXPECT_STREQ(buf, "\xFF\xFE");
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "\n");
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(dos_fgets(buf, sizeof buf, f), nullptr);
  dos_fclose(f);
}

// Records of 80 characters are 81 bytes on disk: record n starts at byte 81 * (n - 1).
TEST_F(DosStreams, RecordPositionsCountBytesOnDisk) {
  dir.write("KRVAUSER.FIL", line80('a').substr(1) + "\r\n" + line80('b').substr(1) + "\r\n" +
                                line80('c').substr(1) + "\r\n");
  DosStream* f = dos_fopen("KRVAUSER.FIL", "r");
  ASSERT_NE(f, nullptr);
  char rec[81] = {};
  ASSERT_EQ(dos_fread(rec, 1, 80, f), 80u);
  EXPECT_EQ(rec[79], '\n');
  EXPECT_EQ(dos_ftell(f), 81);
  ASSERT_EQ(dos_fseek(f, 81 * 2, SEEK_SET), 0);
  ASSERT_EQ(dos_fread(rec, 80, 1, f), 1u);
  EXPECT_EQ(std::string(rec, 79), line80('c').substr(1));
  EXPECT_EQ(dos_fread(rec, 80, 1, f), 0u);
  EXPECT_EQ(dos_feof(f), 1);
  ASSERT_EQ(dos_fseek(f, -81 * 2 + 40, SEEK_END), 0);  // a seek clears the end
  EXPECT_EQ(dos_feof(f), 0);
  EXPECT_EQ(dos_fgetc(f), 'b');
  EXPECT_EQ(dos_ftell(f), 122);
  EXPECT_EQ(dos_fseek(f, -200, SEEK_CUR), -1);
  EXPECT_EQ(dos_ftell(f), 122);
  dos_fclose(f);
}

TEST_F(DosStreams, TextWritingTurnsLfIntoCrLf) {
  struct Case {
    const char* mode;
    std::string on_disk;
  } cases[] = {{"w", "ab\r\n\r\ncd\r\n"}, {"wt", "ab\r\n\r\ncd\r\n"}, {"wb", "ab\n\ncd\n"}};
  for (const Case& c : cases) {
    DosStream* f = dos_fopen("KORVA.HS", c.mode);
    ASSERT_NE(f, nullptr) << c.mode;
    EXPECT_EQ(dos_fputs("ab\n", f), 0);
    EXPECT_EQ(dos_fputc('\n', f), '\n');
    EXPECT_EQ(dos_fwrite("cd\n", 1, 3, f), 3u);
    EXPECT_EQ(dos_ftell(f), long(c.on_disk.size()));
    EXPECT_EQ(dos_fgetc(f), DOS_EOF);  // "w" cannot read
    EXPECT_EQ(dos_fclose(f), 0);
    EXPECT_EQ(dir.read("KORVA.HS"), c.on_disk) << c.mode;
  }
}

// The bulletin's entry ends with LF CR: text mode stores it as CR LF CR.
TEST_F(DosStreams, AnEntryEndingInLfCrIsStoredAsCrLfCr) {
  DosStream* f = dos_fopen("index.hs", "w");
  ASSERT_NE(f, nullptr);
  dos_fputs("009000 ANN\n\r", f);
  dos_fclose(f);
  EXPECT_EQ(dir.read("index.hs"), "009000 ANN\r\n\r");
}

TEST_F(DosStreams, APlusReadsFromTheStartAndAppendsEveryWrite) {
  dir.write("KRVAUSER.FIL", "one\r\n");
  DosStream* f = dos_fopen("krvauser.fil", "a+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fgetc(f), 'o');
  EXPECT_EQ(dos_fputs("two\n", f), 0);
  EXPECT_EQ(dos_ftell(f), 10);
  ASSERT_EQ(dos_fseek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(dos_fputs("three\n", f), 0);  // still at the end
  ASSERT_EQ(dos_fseek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(f), "one\ntwo\nthree\n");
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), "one\r\ntwo\r\nthree\r\n");

  f = dos_fopen("NEW.FIL", "a+");  // created when missing
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fgetc(f), DOS_EOF);
  dos_fputs("x\n", f);
  dos_fclose(f);
  EXPECT_EQ(dir.read("NEW.FIL"), "x\r\n");
}

// Another node creates the file and writes its record between this open finding no file
// and this create: the record stays, and this stream appends after it.
TEST_F(DosStreams, APlusNeverEmptiesAFileCreatedSinceItsOpenFailed) {
  Handler dos = m.get_vector(0x21);
  bool raced = false;
  m.set_vector(0x21, [&](Regs& r) {
    const bool open = r.ah() == 0x3D;
    dos(r);
    if (open && r.carry && !raced) {
      raced = true;
      dir.write("KRVAUSER.FIL", "other node\r\n");
    }
  });
  DosStream* f = dos_fopen("KRVAUSER.FIL", "a+");
  m.set_vector(0x21, dos);
  ASSERT_TRUE(raced);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "other node\n");
  EXPECT_EQ(dos_fputs("mine\n", f), 0);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), "other node\r\nmine\r\n");
}

// 5Bh creates only a file that is not there; 68h commits a handle's data.
TEST_F(DosStreams, CreateNewRefusesAnExistingFileWhateverItsCase) {
  dir.write("KRVAUSER.FIL", "kept");
  Regs r;
  r.set_ah(0x5B);
  r.ptr = const_cast<char*>("krvauser.fil");
  m.int86(0x21, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, 80);
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), "kept");
  r = Regs{};
  r.set_ah(0x5B);
  r.ptr = const_cast<char*>("NEW.FIL");
  m.int86(0x21, r);
  ASSERT_FALSE(r.carry);
  const uint16_t handle = r.ax;
  r = Regs{};
  r.set_ah(0x68);
  r.bx = handle;
  m.int86(0x21, r);
  EXPECT_FALSE(r.carry);
  r = Regs{};
  r.set_ah(0x68);
  r.bx = 19;  // no such handle
  m.int86(0x21, r);
  EXPECT_TRUE(r.carry);
  EXPECT_TRUE(dir.exists("NEW.FIL"));
}

// An update in place: seek to a field of record 2, write it, and the rest is untouched.
TEST_F(DosStreams, RPlusUpdatesInPlace) {
  std::string file = line80('a').substr(1) + "\r\n" + line80('b').substr(1) + "\r\n";
  dir.write("KRVAUSER.FIL", file);
  DosStream* f = dos_fopen("KRVAUSER.FIL", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(dos_fseek(f, 81 + 31, SEEK_SET), 0);
  EXPECT_EQ(dos_fwrite("01/05/91", 1, 8, f), 8u);
  EXPECT_EQ(dos_fgetc(f), 'b');  // a read after a write goes on from there
  EXPECT_EQ(dos_ftell(f), 81 + 40);
  ASSERT_EQ(dos_fseek(f, 81 + 31, SEEK_SET), 0);
  char got[9] = {};
  dos_fread(got, 1, 8, f);
  EXPECT_STREQ(got, "01/05/91");
  dos_fputc('Z', f);  // a write after a read lands where the read stopped
  EXPECT_EQ(dos_fclose(f), 0);
  file.replace(81 + 31, 9, "01/05/91Z");
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), file);
}

// A write of no bytes ends the file where the handle stands (chsize); a write still pending
// reaches the disk first, and a stream opened only for reading cannot cut.
TEST_F(DosStreams, ChsizeCutsTheFileWhereItsToldToEnd) {
  dir.write("KRVAUSER.FIL", line80('a').substr(1) + "\r\n" + line80('b').substr(1) + "\r\n");
  DosStream* f = dos_fopen("KRVAUSER.FIL", "r+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(dos_fseek(f, 0, SEEK_SET), 0);
  dos_fputc('Z', f);
  EXPECT_EQ(dos_chsize(f, 81), 0);
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), "Z" + line80('a').substr(2) + "\r\n");
  EXPECT_EQ(dos_chsize(f, 0), 0);
  EXPECT_EQ(dos_ftell(f), 0);
  EXPECT_EQ(dos_fgetc(f), DOS_EOF);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(dir.read("KRVAUSER.FIL"), "");

  dir.write("KORVA.CFG", "My BBS\r\n");
  f = dos_fopen("KORVA.CFG", "r");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(dos_chsize(f, 0), 0);
  dos_fclose(f);
  EXPECT_EQ(dir.read("KORVA.CFG"), "My BBS\r\n");
}

TEST_F(DosStreams, WritesReachTheDiskBeforeASeekOrARead) {
  DosStream* f = dos_fopen("f.txt", "w+");
  ASSERT_NE(f, nullptr);
  std::string big(3000, 'x');
  dos_fputs(big.c_str(), f);
  dos_fputs("end\n", f);
  ASSERT_EQ(dos_fseek(f, 2998, SEEK_SET), 0);
  EXPECT_EQ(read_all(f), "xxend\n");
  EXPECT_EQ(dir.read("f.txt"), big + "end\r\n");  // on disk before the close
  dos_fclose(f);
}

TEST_F(DosStreams, OpenModesAndFailures) {
  EXPECT_EQ(dos_fopen("missing.txt", "r"), nullptr);
  EXPECT_EQ(dos_fopen("missing.txt", "r+"), nullptr);
  EXPECT_EQ(dos_fopen("x.txt", "q"), nullptr);
  EXPECT_EQ(dos_fopen("x.txt", "rw"), nullptr);
  EXPECT_FALSE(dir.exists("missing.txt"));
  dir.write("ro.txt", "abc");
  DosStream* f = dos_fopen("RO.TXT", "rb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fputc('X', f), 'X');
  dos_fclose(f);
  EXPECT_EQ(dir.read("ro.txt"), "Xbc");
  f = dos_fopen("ro.txt", "r");
  EXPECT_EQ(dos_fputc('Y', f), DOS_EOF);  // "r" cannot write
  dos_fclose(f);
  EXPECT_EQ(dir.read("ro.txt"), "Xbc");
}

// A file another handle holds deny-all cannot be opened, and neither "w" nor "a+" may empty
// or replace it on the way.
TEST_F(DosStreams, AFileHeldDenyAllIsNeitherOpenedNorEmptied) {
  dir.write("PCBOARD.SYS", "image");
  Regs r;
  r.set_ah(0x3D);
  r.set_al(0x12);
  r.ptr = const_cast<char*>("PCBOARD.SYS");
  m.int86(0x21, r);
  ASSERT_FALSE(r.carry);
  for (const char* mode : {"r", "w", "a", "a+", "r+"})
    EXPECT_EQ(dos_fopen("pcboard.sys", mode), nullptr) << mode;
  EXPECT_EQ(dir.read("PCBOARD.SYS"), "image");
}

TEST_F(DosStreams, ALockWaitsForItsHolderThenGivesUp) {
  dir.write("KRVAUSER.FIL", std::string(162, 'r'));
  DosStream* a = dos_fopen("KRVAUSER.FIL", "r+");
  DosStream* b = dos_fopen("KRVAUSER.FIL", "r+");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(dos_flock(a, 0, 81, true), 0);
  EXPECT_EQ(dos_flock(b, 81, 81, true), 0);  // another record is free

  uint64_t start = clock.now_ns();
  EXPECT_EQ(dos_flock(b, 0, 81, true, 500), -1);
  uint64_t waited_ms = (clock.now_ns() - start) / 1000000;
  EXPECT_GE(waited_ms, 500u);
  EXPECT_LT(waited_ms, 600u);

  // The holder lets go from the timer interrupt 120 ms into the next wait.
  start = clock.now_ns();
  bool held = true;
  pc::Handler bios_tick = m.get_vector(0x08);
  m.set_vector(0x08, [&](Regs& regs) {
    if (held && clock.now_ns() - start >= 120'000'000ull) held = dos_flock(a, 0, 81, false) != 0;
    bios_tick(regs);
  });
  EXPECT_EQ(dos_flock(b, 0, 81, true, 10000), 0);
  waited_ms = (clock.now_ns() - start) / 1000000;
  EXPECT_GE(waited_ms, 120u);
  EXPECT_LE(waited_ms, 250u);
  m.set_vector(0x08, bios_tick);
  EXPECT_EQ(dos_flock(b, 0, 81, false), 0);
  EXPECT_EQ(dos_flock(b, 0, 81, false), -1);  // nothing left to unlock
  dos_fclose(a);
  dos_fclose(b);
}

// Data written before an unlock is on disk when the lock goes; data read after a lock is
// read fresh, not taken from what the stream read ahead before it.
TEST_F(DosStreams, LocksSeeTheDiskNotTheBuffer) {
  dir.write("KRVAUSER.FIL", std::string(162, 'r'));
  DosStream* a = dos_fopen("KRVAUSER.FIL", "rb+");
  DosStream* b = dos_fopen("KRVAUSER.FIL", "rb+");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(dos_fgetc(b), 'r');  // b has read the whole file ahead
  ASSERT_EQ(dos_flock(a, 0, 81, true), 0);
  dos_fseek(a, 1, SEEK_SET);
  dos_fputc('A', a);
  ASSERT_EQ(dos_flock(a, 0, 81, false), 0);
  EXPECT_EQ(dir.read("KRVAUSER.FIL")[1], 'A');
  ASSERT_EQ(dos_flock(b, 0, 81, true), 0);
  EXPECT_EQ(dos_fgetc(b), 'A');  // byte 1, from the disk
  dos_fclose(a);
  dos_fclose(b);
}

TEST_F(DosStreams, ReplaceKeepsTheTargetsSpellingAndRemoveFindsAnyCase) {
  dir.write("korva.hs", "old");
  dir.write("bulletin.tmp", "new");
  EXPECT_EQ(dos_replace("BULLETIN.TMP", "KORVA.HS"), 0);
  EXPECT_EQ(dir.read("korva.hs"), "new");
  EXPECT_FALSE(dir.exists("KORVA.HS"));
  EXPECT_FALSE(dir.exists("bulletin.tmp"));
  dir.write("index.tmp", "entries");
  EXPECT_EQ(dos_replace("index.tmp", "Index.HS"), 0);  // a new target: the name as given
  EXPECT_EQ(dir.read("Index.HS"), "entries");
  EXPECT_EQ(dos_replace("gone.tmp", "korva.hs"), -1);
  EXPECT_EQ(dir.read("korva.hs"), "new");
  EXPECT_EQ(dos_remove("KORVA.hs"), 0);
  EXPECT_FALSE(dir.exists("korva.hs"));
  EXPECT_EQ(dos_remove("korva.hs"), -1);
}

// A file a sysop shares between users (nodes, the BBS) keeps its mode when it is replaced.
TEST_F(DosStreams, ReplaceKeepsTheTargetsMode) {
  for (mode_t mode : {mode_t(0664), mode_t(0600), mode_t(0644)}) {
    dir.write("korva.hs", "old");
    ASSERT_EQ(::chmod((dir.path() + "/korva.hs").c_str(), mode), 0);
    dir.write("bulletin.tmp", "new");
    ASSERT_EQ(dos_replace("BULLETIN.TMP", "KORVA.HS"), 0);
    struct stat st;
    ASSERT_EQ(::stat((dir.path() + "/korva.hs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(dir.read("korva.hs"), "new");
  }
}

}  // namespace
