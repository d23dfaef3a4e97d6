// The drop-file readers, the users-file lookup and the PORT: option, each fed files built
// byte by byte from the drop files' layouts.
#include "session/dropfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "door/door_state.h"
#include "pc/keyboard.h"
#include "platform/platform.h"
#include "session/session.h"
#include "support/pcboard_sys.h"
#include "support/scenario.h"

namespace {

// ---- Building files ----------------------------------------------------------------------

using test::mbf;
using test::put;
using test::put16;

// The result is always exactly width characters: the filler is added first and the whole is then
// cut, so longer text loses its end and can't spill into the next field when it is put into a file
// image.
std::string padded(const std::string& text, size_t width, char pad = ' ') {
  return (text + std::string(width, pad)).substr(0, width);
}

// A new-layout PCBOARD.SYS for a caller on COM2.
std::string pcboard_new() {
  // The image starts as blanks, so bytes that no line below sets read as blank. The offsets are
  // those of the file, and the numbers are stored in binary while the flags and times are text.
  std::string b(144, ' ');
  put(b, 0, "-1");  // display on
  put(b, 2, " 0");  // printer off
  put(b, 4, "-1");  // page bell on
  put(b, 6, " 0");  // caller alarm off
  b[8] = ' ';
  put(b, 9, "-1");  // error corrected
  b[11] = 'Y';
  put(b, 13, "38400");
  put(b, 18, "14400");
  put16(b, 23, 1234);
  put(b, 25, padded("JOHN", 15));
  put(b, 40, padded("SECRET", 12));
  put16(b, 52, 600);
  // The file holds the minutes already used as a negative number; the reader is expected to turn
  // -25 into 25.
  put16(b, 54, -25);
  put(b, 56, "10:15");
  put16(b, 61, 60);
  put16(b, 63, 1024);
  put16(b, 76, 0);
  put16(b, 78, 7);
  put(b, 80, "    ");
  put(b, 84, padded("JOHN Q PUBLIC", 25));
  put16(b, 109, 45);
  // The node number is a binary byte, unlike the port at offset 125, which is a text digit.
  b[111] = 3;
  // The colon of this time lands on offset 114, and that byte is what marks the new layout. A test
  // that overwrites the time must put the colon back to stay in this layout.
  put(b, 112, "23:30");
  put(b, 117, "-1");
  put(b, 119, " 0");
  put(b, 121, std::string(4, '\0'));
  b[125] = '2';
  return b;
}

// An old-layout PCBOARD.SYS: 90 minutes allowed.
std::string pcboard_old() {
  // Same size as the new layout but with other offsets. Nothing here puts a colon at offset 114,
  // which is how the reader tells the two apart.
  std::string b(144, ' ');
  put(b, 0, " 0");
  put(b, 2, "-1");
  put(b, 4, " 0");
  put(b, 6, "-1");
  b[8] = 'N';
  // The speed has only four characters, because the name begins at offset 14. That is why a local
  // call can only be stored as Loca.
  put(b, 10, "2400");
  put(b, 14, padded("MARY ANN SMITH", 25));
  put(b, 41, padded("MARY", 15));
  put(b, 56, "-1");
  put(b, 58, padded("PW", 12));
  put16(b, 70, 42);
  put(b, 72, mbf(36000));
  // Seconds in Microsoft Binary Format: 5400.75 loses its fraction, and 5400 / 60 gives the 90
  // minutes.
  put(b, 76, mbf(5400.75));
  put(b, 84, "09:05");
  // These 30 bytes cover offsets 89 to 118, so offset 114 is a blank.
  put(b, 89, padded("1", 30));
  put16(b, 119, 3);
  b[125] = '1';
  return b;
}

// The last line gets its line end too, so the number of line ends equals the number of lines.
std::string text_file(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string out;
  for (const std::string& l : lines) out += l + eol;
  return out;
}

// Lines 1..n (1-based) of a text drop file, with the given lines filled.
std::vector<std::string> numbered(size_t n, const std::vector<std::pair<int, std::string>>& set) {
  // Lines not named in the set are empty. The line numbers must lie between 1 and n, since nothing
  // checks them before they become an index.
  std::vector<std::string> lines(n, "");
  for (const auto& [line, text] : set) lines[size_t(line - 1)] = text;
  return lines;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 0x7F can have, hence the
  // cast.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The city is kept inside the users record, also when it came from a text drop file. The pointer
// leads into the live global, so it shows whatever was read last.
const char* city() {
  return reinterpret_cast<const char*>(door.users_record + 26);
}

// N is taken from the array type, so the search stays within the field itself. It works for arrays
// only; a pointer would not match.
template <size_t N>
bool terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

// Every text field the readers fill ends within its size.
void expect_fields_bounded() {
  EXPECT_TRUE(terminated(door.user_name));
  EXPECT_TRUE(terminated(door.user_first_name));
  EXPECT_TRUE(terminated(door.node_text));
  EXPECT_TRUE(terminated(door.security_text));
  EXPECT_TRUE(terminated(door.connect_speed));
  EXPECT_TRUE(terminated(door.dte_speed));
  EXPECT_TRUE(terminated(door.logon_time));
  EXPECT_TRUE(terminated(door.event_time));
  // The city has 25 bytes, offsets 26 to 50, because the next field of the record starts at 51. A
  // terminator found later than that would belong to another field.
  EXPECT_TRUE(std::memchr(door.users_record + 26, 0, 25) != nullptr);
}

// Each test gets a Scenario with its own directory, machine and keyboard. The read helpers write a
// file there and hand the reader the name in upper case, as door_init would.
class DropFileTest : public ::testing::Test {
 protected:
  ~DropFileTest() override { release(); }

  // What a run would leave to door_exit; a test that reads twice releases in between.
  void release() {
    // The handles must be closed before the globals are reset, because the reset forgets their
    // numbers. A negative handle means that nothing is open.
    if (door.dropfile_handle >= 0) int21_close(door.dropfile_handle);
    if (door.users_handle >= 0) int21_close(door.users_handle);
    test::reset_globals();
  }

  // Returns the reader's own result: 0 for success and 1 for failure, the opposite sense of
  // read_users_record.
  int16_t read_pcboard(const std::string& bytes, const std::string& name = "PCBOARD.SYS") {
    s.dir.write(name, bytes);
    return read_pcboard_sys(upper(name).c_str(), 144);
  }

  // Reads a text drop file as door_init does: the kind flag set, the path upper-cased.
  int16_t read_text(int16_t DoorState::*kind, const std::string& name, const std::string& bytes) {
    s.dir.write(name, bytes);
    if (kind) door.*kind = 1;
    return read_text_dropfile(upper(name).c_str());
  }

  // The transcript grows over the whole test and release does not empty it, so tests that fail
  // more than once remember its size and compare only what was added.
  std::string shown() const { return s.keyboard.transcript(); }

  test::Scenario s;
};

// ---- PCBOARD.SYS -------------------------------------------------------------------------

TEST_F(DropFileTest, PcboardNewLayoutFillsEveryField) {
  ASSERT_EQ(read_pcboard(pcboard_new()), 0);
  EXPECT_EQ(door.pcboard_read, 1);
  EXPECT_EQ(door.pcboard_old_layout, 0);
  EXPECT_EQ(door.dropfile_readonly, 0);
  EXPECT_EQ(door.local_display_on, 1);
  EXPECT_EQ(door.printer_on, 0);
  EXPECT_EQ(door.page_bell_on, 1);
  EXPECT_EQ(door.caller_alarm_on, 0);
  EXPECT_EQ(door.error_corrected, 1);
  EXPECT_EQ(door.ansi_mode, 1);
  EXPECT_STREQ(door.dte_speed, "38400");
  EXPECT_STREQ(door.connect_speed, "14400");
  EXPECT_EQ(door.user_record_no, 1234);
  EXPECT_STREQ(door.user_first_name, "JOHN");
  // -25 in the file becomes 25 here, a plain count of minutes.
  EXPECT_EQ(door.minutes_used_before, 25);
  EXPECT_STREQ(door.logon_time, "10:15");
  EXPECT_EQ(door.credit_minutes, 7);
  EXPECT_STREQ(door.user_name, "JOHN Q");  // a three-word name keeps two words
  EXPECT_EQ(door.minutes_left, 45);
  // The binary 3 at offset 111 becomes the text 3.
  EXPECT_STREQ(door.node_text, "3");
  EXPECT_STREQ(door.event_time, "23:30");
  EXPECT_EQ(door.event_active, 1);
  EXPECT_EQ(door.event_slide, 0);
  EXPECT_EQ(door.com_port, 2);
  // The allowed time belongs to the old layout; the new one gives minutes_left directly.
  EXPECT_EQ(door.minutes_allowed, 0);
  ASSERT_NE(door.dropfile_image, nullptr);
  // The image must equal the file byte for byte, since it is what goes back to the BBS in the end,
  // including bytes that the reader does not use.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(door.dropfile_image), 144), pcboard_new());
  EXPECT_GE(door.dropfile_handle, 0);
  EXPECT_EQ(int21_seek(door.dropfile_handle, 0, 1), 0);  // left at the start for the write-back
  EXPECT_EQ(shown(), "");
}

TEST_F(DropFileTest, PcboardOldLayoutFillsEveryField) {
  ASSERT_EQ(read_pcboard(pcboard_old()), 0);
  EXPECT_EQ(door.pcboard_read, 1);
  EXPECT_EQ(door.pcboard_old_layout, 1);
  EXPECT_EQ(door.local_display_on, 0);
  EXPECT_EQ(door.printer_on, 1);
  EXPECT_EQ(door.page_bell_on, 0);
  EXPECT_EQ(door.caller_alarm_on, 1);
  EXPECT_STREQ(door.connect_speed, "2400");
  EXPECT_EQ(door.com_port, 1);
  EXPECT_STREQ(door.user_name, "MARY ANN");
  EXPECT_STREQ(door.user_first_name, "MARY");
  EXPECT_EQ(door.ansi_mode, 1);
  EXPECT_EQ(door.user_record_no, 42);
  EXPECT_EQ(door.minutes_allowed, 90);  // 5400.75 s: 5400 whole seconds
  EXPECT_STREQ(door.logon_time, "09:05");
  EXPECT_EQ(door.credit_minutes, 3);
  EXPECT_EQ(door.error_corrected, 1);
  // The old layout carries no node number, so two blanks stand in for it, and the DTE speed and
  // the event time stay empty.
  EXPECT_STREQ(door.node_text, "  ");
  EXPECT_STREQ(door.dte_speed, "");
  EXPECT_STREQ(door.event_time, "");
  EXPECT_EQ(door.event_active, 0);
  EXPECT_EQ(door.minutes_used_before, 0);
}

TEST_F(DropFileTest, PcboardOldLayoutLocalSpeedIsCompleted) {
  std::string b = pcboard_old();
  // Four characters are all the field can hold. The reader completes the word and must also set
  // com_port to 0, although offset 125 still holds the digit 1.
  put(b, 10, "Loca");
  ASSERT_EQ(read_pcboard(b), 0);
  EXPECT_STREQ(door.connect_speed, "Local");
  EXPECT_EQ(door.com_port, 0);
}

TEST_F(DropFileTest, PcboardLayoutIsChosenByTheColonAtOffset114) {
  // Anything but a colon selects the old layout, be it a blank, a digit or a NUL. The read
  // succeeds in each case, because the layout is chosen and not validated.
  for (char c : {':', ' ', '0', '\0'}) {
    std::string b = pcboard_new();
    b[114] = c;
    ASSERT_EQ(read_pcboard(b), 0) << int(c);
    EXPECT_EQ(door.pcboard_old_layout, c == ':' ? 0 : 1) << int(c);
    release();
  }
}

TEST_F(DropFileTest, PcboardFlagsReadTextAndBinaryAlike) {
  struct Case {
    std::string field;
    int16_t value;
  };
  // The NUL pair is built with a length, as a plain literal would end at its first NUL and give an
  // empty field.
  const Case cases[] = {{"-1", 1}, {" 0", 0}, {"\xFF\xFF", 1}, {std::string(2, '\0'), 0}};
  int16_t DoorState::*flags[] = {&DoorState::local_display_on, &DoorState::printer_on,
                                 &DoorState::page_bell_on, &DoorState::caller_alarm_on};
  for (bool old_layout : {false, true}) {
    for (const Case& c : cases) {
      for (int i = 0; i < 4; ++i) {
        std::string b = old_layout ? pcboard_old() : pcboard_new();
        // All four flags first get the opposite of the value under test, then one is set to it. A
        // flag read from a neighbour's offset would thus show the wrong value.
        for (int j = 0; j < 4; ++j) put(b, size_t(2 * j), c.value ? " 0" : "-1");
        put(b, size_t(2 * i), c.field);
        ASSERT_EQ(read_pcboard(b), 0);
        // Flag i must have the tested value and the other three its opposite: for the value 1 at
        // offset 4, the flags read 0, 0, 1, 0.
        for (int j = 0; j < 4; ++j)
          EXPECT_EQ(door.*flags[j], j == i ? c.value : 1 - c.value)
              << "layout " << old_layout << " offset " << 2 * i << " field " << c.field;
        release();
      }
    }
  }
  // The error-corrected flag of the new layout reads the same way.
  std::string b = pcboard_new();
  put(b, 9, std::string("\xFF\xFF"));
  ASSERT_EQ(read_pcboard(b), 0);
  EXPECT_EQ(door.error_corrected, 1);
}

TEST_F(DropFileTest, PcboardGraphicsLetter) {
  // Only Y switches ANSI on; the digit 7 is neither Y nor N and must count as off.
  for (auto [letter, ansi] : {std::pair{'Y', 1}, {'N', 0}, {'7', 0}}) {
    std::string b = pcboard_new();
    b[11] = letter;
    ASSERT_EQ(read_pcboard(b), 0);
    EXPECT_EQ(door.ansi_mode, ansi) << letter;
    release();
  }
}

TEST_F(DropFileTest, PcboardNameAndWordFields) {
  struct Case {
    std::string name_field, first_field;
    const char* name;
    const char* first;
  };
  const std::string nuls(25, '\0');
  // At most two words of the name are kept, and a single word keeps one trailing blank. Fields
  // filled to the last byte have no terminator in the file: 25 letters W must give exactly 25.
  // With 24 letters and a blank the field is full, so the second word is lost.
  const Case cases[] = {
      {padded("SYSOP", 25), padded("SYSOP", 15), "SYSOP ", "SYSOP"},  // one word: trailing blank
      {padded("JOHN DOE", 25, '\0'), padded("JOHN", 15, '\0'), "JOHN DOE", "JOHN"},
      {padded("A B C D", 25), padded("A", 15), "A B", "A"},
      {std::string(25, 'W'), std::string(15, 'F'), "WWWWWWWWWWWWWWWWWWWWWWWWW", "FFFFFFFFFFFFFFF"},
      {padded("VERYLONGFIRSTNAMEXX YZ", 25), padded("X", 15), "VERYLONGFIRSTNAMEXX YZ", "X"},
      {padded("ABCDEFGHIJKLMNOPQRSTUVWX YZ", 25), padded("", 15), "ABCDEFGHIJKLMNOPQRSTUVWX ", ""},
      {nuls, std::string(15, '\0'), " ", ""},
  };
  for (const Case& c : cases) {
    std::string b = pcboard_new();
    put(b, 84, c.name_field);
    put(b, 25, c.first_field);
    ASSERT_EQ(read_pcboard(b), 0);
    EXPECT_STREQ(door.user_name, c.name) << c.name_field;
    EXPECT_STREQ(door.user_first_name, c.first) << c.first_field;
    release();
  }
  // Speeds padded with NULs (Linux BBS software) end like blank-padded ones.
  std::string b = pcboard_new();
  // The length 5 is given so that the NUL becomes part of the field, just as in a file padded with
  // NULs.
  put(b, 13, std::string("2400\0", 5));
  put(b, 18, std::string("Local", 5));
  put(b, 112, std::string("\0\0\0\0\0", 5));
  // The NULs just written for the event time have wiped out the colon at offset 114. It is put
  // back, or the file would be read in the old layout.
  b[114] = ':';
  ASSERT_EQ(read_pcboard(b), 0);
  EXPECT_STREQ(door.dte_speed, "2400");
  EXPECT_STREQ(door.connect_speed, "Local");
  EXPECT_STREQ(door.event_time, "");
}

TEST_F(DropFileTest, PcboardNodeNumbersAndPortDigits) {
  struct Case {
    uint8_t node;
    uint8_t port;
    const char* node_text;
    int16_t com_port;
  };
  // The node text holds two characters, so 255 becomes 25 and 100 becomes 10. A port byte that is
  // not a digit means port 0.
  const Case cases[] = {{1, '1', "1", 1},
                        {12, '0', "12", 0},
                        {0, '8', "0", 8},
                        {255, 'x', "25", 0},
                        {100, '\0', "10", 0}};
  for (const Case& c : cases) {
    std::string b = pcboard_new();
    b[111] = char(c.node);
    b[125] = char(c.port);
    ASSERT_EQ(read_pcboard(b), 0);
    EXPECT_STREQ(door.node_text, c.node_text) << int(c.node);
    EXPECT_EQ(door.com_port, c.com_port) << int(c.port);
    release();
  }
}

TEST_F(DropFileTest, PcboardTimeAllowedInMicrosoftBinaryFormat) {
  struct Case {
    std::string bytes;
    int16_t minutes;
  };
  // The seconds are divided by 60 and the fraction is dropped: 119.99 gives 1, and -90 gives -1,
  // not -2. Results outside 16 bits stop at the limits, as 1e9 seconds would be over 16 million
  // minutes and is held at 32767.
  const Case cases[] = {
      {mbf(3600), 60},
      {std::string("\x00\x00\x61\x8C", 4), 60},  // 3600 written out by hand
      {mbf(59.9), 0},
      {mbf(119.99), 1},
      {mbf(86400), 1440},
      {mbf(-90), -1},                           // truncated toward zero
      {std::string("\x12\x34\x56\x00", 4), 0},  // exponent 0: zero, whatever the mantissa
      {mbf(1e9), 32767},
      {std::string("\xFF\xFF\xFF\xFF", 4), -32768},
      {std::string("\xFF\xFF\x7F\xFF", 4), 32767},
      {std::string("\x00\x00\x00\x01", 4), 0},  // the smallest number there is
  };
  for (const Case& c : cases) {
    std::string b = pcboard_old();
    put(b, 76, c.bytes);
    ASSERT_EQ(read_pcboard(b), 0);
    EXPECT_EQ(door.minutes_allowed, c.minutes)
        << int(uint8_t(c.bytes[3])) << " " << int(uint8_t(c.bytes[2]));
    release();
  }
}

TEST_F(DropFileTest, PcboardOpenAndReadFailures) {
  const std::string path = upper(s.dir.path()) + "/PCBOARD.SYS";
  // Nothing has been written yet, so the open itself fails. The message must name the path exactly
  // as it was passed.
  EXPECT_EQ(read_pcboard_sys(path.c_str(), 144), 1);
  EXPECT_EQ(shown(), "\a\r\nERROR: Unable to open: " + path);
  EXPECT_EQ(door.dropfile_image, nullptr);

  std::string blank_fields = pcboard_new();
  // Blanks over offsets 9 to 28 wipe the error-correction flag, the graphics letter, both speeds,
  // the record number and the start of the first name. Such a file is refused just like an empty
  // one.
  put(blank_fields, 9, std::string(20, ' '));
  for (const std::string& bytes : {std::string(), blank_fields}) {
    release();
    size_t before = shown().size();
    EXPECT_EQ(read_pcboard(bytes), 1);
    EXPECT_EQ(shown().substr(before), "\a\r\nError reading: PCBOARD.SYS");
    EXPECT_EQ(door.dropfile_image, nullptr);
    // After a failed read the handle must be closed and set to -1 again, so that release does not
    // close it a second time.
    EXPECT_EQ(door.dropfile_handle, -1);
    EXPECT_EQ(door.pcboard_read, 0);
  }
}

TEST_F(DropFileTest, PcboardShortAndGarbageFilesStayInsideTheFields) {
  // With a fixed seed the generator gives the same sequence on every run, so a failing input can
  // be reproduced.
  std::mt19937 random(7);
  std::vector<std::string> inputs = {"x",
                                     pcboard_new().substr(0, 128),
                                     pcboard_new().substr(0, 100),
                                     std::string(144, '\xFF'),
                                     std::string(144, '\0'),
                                     std::string(5000, 'Z')};
  for (int i = 0; i < 20; ++i) {
    std::string b(144, '\0');
    for (char& c : b) c = char(random());
    // Every second file gets the colon at offset 114, so the random bytes go through the new
    // layout for certain and are not left to chance.
    if (i % 2) b[114] = ':';
    inputs.push_back(b);
  }
  for (const std::string& bytes : inputs) {
    int16_t result = read_pcboard(bytes);
    // Garbage may be accepted or refused. What counts is that texts end inside their fields and
    // the port stays between 0 and 9.
    EXPECT_TRUE(result == 0 || result == 1);
    expect_fields_bounded();
    EXPECT_GE(door.com_port, 0);
    EXPECT_LE(door.com_port, 9);
    release();
  }
  // A 128-byte file, as PCBoard itself wrote it, reads every field of the table.
  ASSERT_EQ(read_pcboard(pcboard_new().substr(0, 128)), 0);
  // The port digit at offset 125 is the last byte used, so 128 bytes are enough to recognise the
  // layout and fill every field.
  EXPECT_EQ(door.pcboard_old_layout, 0);
  EXPECT_EQ(door.com_port, 2);
  EXPECT_STREQ(door.user_name, "JOHN Q");
}

TEST_F(DropFileTest, PcboardLowerCaseNameOnDiskIsFound) {
  s.dir.write("node1/pcboard.sys", pcboard_new());
  // The whole path is put in upper case, the directories included, so the reader has to find each
  // part of it again and not just the file name.
  const std::string path = upper(s.dir.path() + "/node1/pcboard.sys");
  ASSERT_EQ(read_pcboard_sys(path.c_str(), 144), 0) << shown();
  EXPECT_STREQ(door.user_name, "JOHN Q");
}

// ---- Text drop files ---------------------------------------------------------------------

std::vector<std::string> dorinfo_lines() {
  return {"THE ZENTHORIA BBS",
          "SAM",
          "SYSOP",
          "COM2",
          "2400 BAUD,N,8,1",
          "0",
          "JOHN",
          "SMITH",
          "SPRINGFIELD, IL",
          "3",
          "110",
          "45",
          "-1"};
}

TEST_F(DropFileTest, DorinfoFillsEveryField) {
  ASSERT_EQ(read_text(&DoorState::drop_is_dorinfo, "DORINFO1.DEF", text_file(dorinfo_lines())), 0);
  EXPECT_EQ(door.com_port, 2);
  EXPECT_STREQ(door.connect_speed, "2400 ");
  EXPECT_STREQ(door.user_first_name, "JOHN");
  EXPECT_STREQ(door.user_name, "JOHN SMITH");
  EXPECT_STREQ(city(), "SPRINGFIELD, IL");
  EXPECT_EQ(door.ansi_mode, 1);
  // Security is kept twice, as a byte in the users record and as the text for the status area.
  EXPECT_EQ(door.users_record[117], 110);
  EXPECT_STREQ(door.security_text, "110");
  EXPECT_EQ(door.minutes_left, 45);
  EXPECT_EQ(door.dropfile_lines, 13);
  EXPECT_EQ(door.dropfile_readonly, 1);
  EXPECT_EQ(door.local_display_on, 1);
  EXPECT_EQ(door.pcboard_read, 0);
  EXPECT_STREQ(door.logon_time, "12:00");  // the time of day at start
  EXPECT_EQ(door.page_length, 23);         // not in this file
}

TEST_F(DropFileTest, DorinfoVariants) {
  struct Case {
    int line;
    std::string text;
    const char* connect_speed;
    int16_t com_port, ansi;
  };
  const Case cases[] = {
      {10, "1", "2400 ", 2, 0},
      {10, "2", "2400 ", 2, 1},
      {10, "0", "2400 ", 2, 0},
      {4, "COM0", "Local", 0, 1},
      {5, "300 BAUD,N,8,1", "300 B", 2, 1},
      {5, "38400", "38400", 2, 1},
      {4, "COMX", "Local", 0, 1},
      {4, "CO", "Local", 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = dorinfo_lines();
    lines[size_t(c.line - 1)] = c.text;
    ASSERT_EQ(read_text(&DoorState::drop_is_dorinfo, "DORINFO1.DEF", text_file(lines)), 0);
    EXPECT_STREQ(door.connect_speed, c.connect_speed) << c.text;
    EXPECT_EQ(door.com_port, c.com_port) << c.text;
    EXPECT_EQ(door.ansi_mode, c.ansi) << c.text;
    release();
  }
  // Long names are cut: the first name to 15 characters, the full name to 25.
  std::vector<std::string> lines = dorinfo_lines();
  // This name has 18 characters. first_name keeps 15 of them, but the full name is built from the
  // uncut line: 18 characters, a blank and the first 6 of the last name make 25.
  lines[6] = "BARTHOLOMEWJOHNSON";
  lines[7] = "MACGILLICUDDY";
  ASSERT_EQ(read_text(&DoorState::drop_is_dorinfo, "DORINFO1.DEF", text_file(lines)), 0);
  EXPECT_STREQ(door.user_first_name, "BARTHOLOMEWJOHN");
  EXPECT_STREQ(door.user_name, "BARTHOLOMEWJOHNSON MACGIL");
}

TEST_F(DropFileTest, LinuxLineEndsAndLowerCaseNames) {
  const std::vector<std::string> lines = dorinfo_lines();
  // LF only; mixed CR LF and LF; and the name in lower case on disk.
  std::string mixed;
  // Even indexes get CR LF and odd ones LF alone, so both kinds of line end alternate within one
  // file.
  for (size_t i = 0; i < lines.size(); ++i) mixed += lines[i] + (i % 2 ? "\n" : "\r\n");
  for (const auto& [name, bytes] : {std::pair{std::string("DORINFO1.DEF"), text_file(lines, "\n")},
                                    {std::string("DORINFO1.DEF"), mixed},
                                    {std::string("dorinfo1.def"), text_file(lines)}}) {
    ASSERT_EQ(read_text(&DoorState::drop_is_dorinfo, name, bytes), 0) << shown();
    EXPECT_EQ(door.dropfile_lines, 13);
    EXPECT_STREQ(door.user_name, "JOHN SMITH");
    EXPECT_EQ(door.minutes_left, 45);
    EXPECT_EQ(door.com_port, 2);
    release();
    // The upper-case file has to go before the lower-case round. The reader is always given the
    // upper-case name and would otherwise find the file of the round before.
    std::remove(name.c_str());
  }
}

TEST_F(DropFileTest, LineEndsAndCharactersThatStayInTheLine) {
  // CR LF, a lone LF and a run of CRs before an LF end lines; a CR alone and a Ctrl-Z stay
  // characters of a line.
  for (const std::string eol : {"\r\n", "\r\r\n", "\r\r\r\n"}) {
    // The city line holds a CR followed by a letter and a Ctrl-Z in its middle. Both must reach
    // the city field, while the extra CRs directly before an LF must not.
    std::vector<std::string> lines = numbered(52, {{1, "COM1:"},
                                                   {2, "2400"},
                                                   {10, "JANE DOE"},
                                                   {11,
                                                    "CAPITAL\rCITY\x1A"
                                                    "ZZ"}});
    ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", text_file(lines, eol)), 0);
    EXPECT_STREQ(door.user_name, "JANE DOE") << eol.size();
    EXPECT_STREQ(city(),
                 "CAPITAL\rCITY\x1A"
                 "ZZ");
    EXPECT_EQ(door.dropfile_lines, 52);
    release();
  }

  ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", "A\r\nB\nC\r\rD\n\r"), 0);
  // Three LFs make three lines: A, B, and C with its two CRs and D. The CR after the last LF ends
  // nothing and is not counted.
  EXPECT_EQ(door.dropfile_lines, 3);
}

TEST_F(DropFileTest, GenericSys) {
  // A local port sets the speed to Local, while for a remote port it stays empty, as the file has
  // no line for it. The port digit is found with or without the colon, and the minutes may have
  // blanks in front.
  struct Case {
    std::string port;
    int16_t com_port;
    const char* speed;
  };
  for (const Case& c : {Case{"COM1:", 1, ""}, Case{"COM0:", 0, "Local"}, Case{"COM4", 4, ""}}) {
    ASSERT_EQ(read_text(&DoorState::drop_is_generic, "GENERIC.SYS",
                        text_file({"WHATEVER", c.port, "  33"})),
              0);
    EXPECT_EQ(door.com_port, c.com_port);
    EXPECT_STREQ(door.connect_speed, c.speed);
    EXPECT_EQ(door.minutes_left, 33);
    EXPECT_EQ(door.ansi_mode, 0);
    EXPECT_STREQ(door.user_name, "");  // door_init asks for it
    release();
  }
}

// Forty lines, of which those not listed are empty. The tests change single lines by number, so
// the positions matter more than the contents.
std::vector<std::string> callinfo_lines() {
  return numbered(40, {{1, "JOHN SMITH"},
                       {2, "3"},
                       {3, "SPRINGFIELD, IL"},
                       {4, "50"},
                       {5, "37"},
                       {6, "COLOR"},
                       {7, "PASSWORD"},
                       {8, "321"},
                       {23, "24"},
                       {29, "R"},
                       {30, "COM2"},
                       {32, "19200"},
                       {34, "Y"},
                       {37, "4"}});
}

TEST_F(DropFileTest, CallinfoFillsEveryField) {
  ASSERT_EQ(read_text(&DoorState::drop_is_callinfo, "CALLINFO.BBS", text_file(callinfo_lines())),
            0);
  EXPECT_STREQ(door.user_name, "JOHN SMITH");
  EXPECT_STREQ(door.user_first_name, "JOHN");
  EXPECT_STREQ(door.connect_speed, "9600");
  EXPECT_STREQ(city(), "SPRINGFIELD, IL");
  EXPECT_EQ(door.users_record[117], 50);
  EXPECT_STREQ(door.security_text, "50");
  EXPECT_EQ(door.minutes_left, 37);
  EXPECT_EQ(door.ansi_mode, 1);
  EXPECT_EQ(door.user_record_no, 321);
  EXPECT_EQ(door.page_length, 24);
  // The page length goes into the users record as well, so both copies must agree.
  EXPECT_EQ(door.users_record[120], 24);
  EXPECT_EQ(door.com_port, 2);
  EXPECT_STREQ(door.dte_speed, "19200");
  EXPECT_EQ(door.error_corrected, 1);
  EXPECT_STREQ(door.node_text, "4");
  EXPECT_EQ(door.dropfile_readonly, 1);
}

TEST_F(DropFileTest, CallinfoSpeedCodesGraphicsAndLocalFlag) {
  struct Case {
    std::vector<std::pair<int, std::string>> set;
    const char* speed;
    int16_t ansi;
  };
  const Case cases[] = {
      {{{2, "0"}}, "2400", 1},
      {{{2, "1"}}, "300", 1},
      {{{2, "2"}}, "1200", 1},
      {{{2, "4"}}, "19200", 1},
      {{{2, "5"}}, "Local", 1},
      {{{2, "9"}}, "", 1},  // no such code: unknown speed
      {{{2, ""}}, "", 1},
      {{{6, "MONO"}}, "9600", 0},
      {{{29, "L"}, {6, "MONO"}}, "Local", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = callinfo_lines();
    for (const auto& [line, text] : c.set) lines[size_t(line - 1)] = text;
    ASSERT_EQ(read_text(&DoorState::drop_is_callinfo, "CALLINFO.BBS", text_file(lines)), 0);
    EXPECT_STREQ(door.connect_speed, c.speed) << c.set[0].second;
    EXPECT_EQ(door.ansi_mode, c.ansi) << c.set[0].second;
    release();
  }
  // Names are cut: 25 characters, the first word to 14.
  std::vector<std::string> lines = callinfo_lines();
  // The first word alone has 26 letters, so both cuts fall inside it: user_name stops after 25
  // letters and user_first_name after 14.
  lines[0] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ABC";
  ASSERT_EQ(read_text(&DoorState::drop_is_callinfo, "CALLINFO.BBS", text_file(lines)), 0);
  EXPECT_STREQ(door.user_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_STREQ(door.user_first_name, "ABCDEFGHIJKLMN");
}

std::vector<std::string> door_sys_lines(size_t count = 52) {
  std::vector<std::string> lines = numbered(52, {{1, "COM1:"},
                                                 {2, "2400"},
                                                 {3, "8"},
                                                 {4, "2"},
                                                 {5, "38400"},
                                                 {6, "N"},
                                                 {7, "Y"},
                                                 {8, "N"},
                                                 {9, "Y"},
                                                 {10, "JANE Q DOE"},
                                                 {11, "CAPITAL CITY"},
                                                 {15, "100"},
                                                 {19, "55"},
                                                 {20, "GR"},
                                                 {21, "20"},
                                                 {26, "77"},
                                                 {38, "Y"},
                                                 {42, "15"}});
  lines.resize(count);
  return lines;
}

TEST_F(DropFileTest, DoorSysFillsEveryField) {
  ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", text_file(door_sys_lines())), 0);
  EXPECT_EQ(door.com_port, 1);
  EXPECT_STREQ(door.connect_speed, "2400");
  EXPECT_STREQ(door.node_text, "2");
  EXPECT_STREQ(door.dte_speed, "38400");
  EXPECT_EQ(door.local_display_on, 0);
  EXPECT_EQ(door.printer_on, 1);
  EXPECT_EQ(door.page_bell_on, 0);
  EXPECT_EQ(door.caller_alarm_on, 1);
  EXPECT_STREQ(door.user_name, "JANE Q DOE");
  // The full name keeps all three words in this format, unlike PCBOARD.SYS, and only the first
  // word becomes the first name.
  EXPECT_STREQ(door.user_first_name, "JANE");
  EXPECT_STREQ(city(), "CAPITAL CITY");
  EXPECT_EQ(door.users_record[117], 100);
  EXPECT_STREQ(door.security_text, "100");
  EXPECT_EQ(door.minutes_left, 55);
  EXPECT_EQ(door.ansi_mode, 1);
  EXPECT_EQ(door.page_length, 20);
  EXPECT_EQ(door.users_record[120], 20);
  EXPECT_EQ(door.user_record_no, 77);
  EXPECT_EQ(door.error_corrected, 1);
  EXPECT_EQ(door.credit_minutes, 15);
  EXPECT_EQ(door.dropfile_lines, 52);
  EXPECT_EQ(door.dropfile_readonly, 1);
}

TEST_F(DropFileTest, DoorSysVariants) {
  struct Case {
    int line;
    std::string text;
    int16_t DoorState::*field;
    int16_t value;
  };
  // Numbers are read up to the first character that does not fit: 12x gives 12 and x12 gives 0.
  // Leading blanks and a sign are accepted, and 99999 stops at 32767.
  const Case cases[] = {
      {20, "NG", &DoorState::ansi_mode, 0},           {20, "7E", &DoorState::ansi_mode, 0},
      {1, "COM0:", &DoorState::com_port, 0},          {19, "  -5", &DoorState::minutes_left, -5},
      {19, "99999", &DoorState::minutes_left, 32767}, {19, "12x", &DoorState::minutes_left, 12},
      {19, "x12", &DoorState::minutes_left, 0},       {26, "+9", &DoorState::user_record_no, 9},
      {38, "N", &DoorState::error_corrected, 0},      {6, "Y", &DoorState::local_display_on, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = door_sys_lines();
    lines[size_t(c.line - 1)] = c.text;
    ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", text_file(lines)), 0);
    EXPECT_EQ(door.*c.field, c.value) << c.line << ": " << c.text;
    release();
  }
  // COM0 is a local call, and page lengths are the low byte of number 3.
  std::vector<std::string> lines = door_sys_lines();
  lines[0] = "COM0:";
  // Only the first three digits are taken, which gives 255. The low byte of the whole number 2555
  // would have been 251.
  lines[20] = "2555";
  ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", text_file(lines)), 0);
  EXPECT_STREQ(door.connect_speed, "Local");
  EXPECT_EQ(door.page_length, 255);
}

TEST_F(DropFileTest, ShortDoorSysStopsAtLine31) {
  ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", text_file(door_sys_lines(31))), 0);
  EXPECT_EQ(door.dropfile_lines, 31);
  EXPECT_EQ(door.error_corrected, 0);
  EXPECT_EQ(door.credit_minutes, 0);
  EXPECT_EQ(door.user_record_no, 77);  // line 26 is read
  release();
  // A file of 287 lines is no short form, although its count would wrap to 31 in 8 bits.
  std::vector<std::string> lines = door_sys_lines();
  // 287 is 256 + 31, so a count kept in 8 bits would look like the short form.
  lines.resize(287, "");
  ASSERT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", text_file(lines)), 0);
  EXPECT_EQ(door.dropfile_lines, 255);
  EXPECT_EQ(door.error_corrected, 1);
  EXPECT_EQ(door.credit_minutes, 15);
}

TEST_F(DropFileTest, ControlBytesInNamesBecomeBlanks) {
  struct Case {
    int16_t DoorState::*kind;  // nullptr: PCBOARD.SYS
    std::string file, bytes;
    const char *name, *first_name;
  };
  std::vector<std::string> door_sys = door_sys_lines();
  // The literal is split because a hex escape takes all the hex digits that follow it, and D and E
  // are such digits. The blank that replaces the CR also ends the first word, so the first name is
  // JO.
  door_sys[9] =
      "JO\rHN\x1A"
      "DOE\x1B";
  std::vector<std::string> dorinfo = dorinfo_lines();
  // In this format the first name has a line of its own, so the tab becomes a blank inside it and
  // both parts stay. Of the escape sequence only the Esc byte is replaced; the printable rest
  // remains.
  dorinfo[6] = "AL\tEX";
  dorinfo[7] = "KAY\x1B[1m";
  std::vector<std::string> callinfo = callinfo_lines();
  callinfo[0] =
      "ANN\x7F"
      "LEE";
  std::string pcboard = pcboard_new();
  // The control byte becomes one more blank at the end of the word and disappears with the
  // padding.
  put(pcboard, 25, padded("ANN\x1A", 15));
  put(pcboard, 84, padded("ANN\nLEE\x1B", 25));
  std::string old_pcboard = pcboard_old();
  put(old_pcboard, 14, padded("MARY\rANN", 25));
  // The blank that replaces the first byte stands before the word, so the first word is empty and
  // so is the first name.
  put(old_pcboard, 41, padded("\x01MARY", 15));
  const Case cases[] = {
      {&DoorState::drop_is_other, "DOOR.SYS", text_file(door_sys), "JO HN DOE ", "JO"},
      {&DoorState::drop_is_dorinfo, "DORINFO1.DEF", text_file(dorinfo), "AL EX KAY [1m", "AL EX"},
      {&DoorState::drop_is_callinfo, "CALLINFO.BBS", text_file(callinfo), "ANN LEE", "ANN"},
      {nullptr, "PCBOARD.SYS", pcboard, "ANN LEE", "ANN"},
      {nullptr, "PCBOARD.SYS", old_pcboard, "MARY ANN", ""},
  };
  for (const Case& c : cases) {
    if (c.kind)
      ASSERT_EQ(read_text(c.kind, c.file, c.bytes), 0) << c.file;
    else
      ASSERT_EQ(read_pcboard(c.bytes), 0);
    EXPECT_STREQ(door.user_name, c.name) << c.file;
    EXPECT_STREQ(door.user_first_name, c.first_name) << c.file;
    release();
  }
}

// ---- DOOR32.SYS ---------------------------------------------------------------------------

std::vector<std::string> door32_lines() {
  // In order: line type, handle, speed, board, user record, real name, alias, security, minutes,
  // graphics and node. All eleven lines are needed, since a shorter file is refused.
  return {"2", "5", "115200", "Mystic 1.12", "7", "Ann Lee", "annie", "100", "55", "1", "3"};
}

TEST_F(DropFileTest, Door32FillsEveryField) {
  ASSERT_EQ(read_text(&DoorState::drop_is_door32, "DOOR32.SYS", text_file(door32_lines())), 0)
      << shown();
  EXPECT_EQ(door.door32_comm_type, 2);
  EXPECT_EQ(door.door32_handle, 5);
  EXPECT_EQ(door.com_port, 1);
  EXPECT_STREQ(door.connect_speed, "115k2");  // the five columns the status row has
  EXPECT_EQ(door.user_record_no, 7);
  EXPECT_STREQ(door.user_name, "annie");
  EXPECT_STREQ(door.user_first_name, "annie");
  EXPECT_EQ(door.users_record[117], 100);
  EXPECT_STREQ(door.security_text, "100");
  EXPECT_EQ(door.minutes_left, 55);
  EXPECT_EQ(door.ansi_mode, 1);
  EXPECT_STREQ(door.node_text, "3");
  EXPECT_EQ(door.dropfile_readonly, 1);
  expect_fields_bounded();
}

TEST_F(DropFileTest, Door32Variants) {
  struct Case {
    int line;
    std::string text;
    const char* name;
    int16_t ansi_mode;
    const char* speed;
    int16_t com_port;
    const char* node;
  };
  const Case cases[] = {
      {7, "", "Ann Lee", 1, "115k2", 1, "3"},     {7, "   ", "Ann Lee", 1, "115k2", 1, "3"},
      {7, "\x1B", "Ann Lee", 1, "115k2", 1, "3"}, {10, "0", "annie", 0, "115k2", 1, "3"},
      {10, "4", "annie", 1, "115k2", 1, "3"},     {1, "0", "annie", 1, "Local", 0, "3"},
      {1, "1", "annie", 1, "115k2", 1, "3"},      {3, " 2400 ", "annie", 1, "2400", 1, "3"},
      {11, "123", "annie", 1, "115k2", 1, "12"},  {6, "AL\rBO", "annie", 1, "115k2", 1, "3"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = door32_lines();
    lines[size_t(c.line - 1)] = c.text;
    ASSERT_EQ(read_text(&DoorState::drop_is_door32, "DOOR32.SYS", text_file(lines, "\n")), 0)
        << c.line << ": " << c.text;
    EXPECT_STREQ(door.user_name, c.name) << c.line << ": " << c.text;
    EXPECT_EQ(door.ansi_mode, c.ansi_mode) << c.line << ": " << c.text;
    EXPECT_STREQ(door.connect_speed, c.speed) << c.line << ": " << c.text;
    EXPECT_EQ(door.com_port, c.com_port) << c.line << ": " << c.text;
    EXPECT_STREQ(door.node_text, c.node) << c.line << ": " << c.text;
    release();
  }
  // A real name with control bytes, no handle; and comm type 0 on a line the program names.
  std::vector<std::string> lines = door32_lines();
  lines[5] = "AL\rBO";
  lines[6] = "";
  ASSERT_EQ(read_text(&DoorState::drop_is_door32, "DOOR32.SYS", text_file(lines)), 0);
  EXPECT_STREQ(door.user_name, "AL BO");
  release();
  lines = door32_lines();
  lines[0] = "0";
  door.line_given = 1;
  ASSERT_EQ(read_text(&DoorState::drop_is_door32, "DOOR32.SYS", text_file(lines)), 0);
  EXPECT_EQ(door.com_port, 1);
  EXPECT_STREQ(door.connect_speed, "115k2");
}

TEST_F(DropFileTest, Door32WithMissingLinesOrJunkNumbersIsRefused) {
  std::vector<std::string> short_file = door32_lines();
  short_file.resize(10);
  // One bad line each, the other ten being good. Even a number with something behind it, like 5x
  // or 1e3, is refused, whereas the other text readers would take the digits in front.
  std::vector<std::pair<int, std::string>> junk = {{1, "3"},  {1, "-1"},  {1, "x"},     {1, ""},
                                                   {2, "5x"}, {2, ""},    {3, "fast"},  {5, "#7"},
                                                   {8, ""},   {9, "1e3"}, {10, "ANSI"}, {11, "-1"}};
  // Besides the file that lacks its last line, a complete one followed by 4095 more bytes must be
  // refused as well.
  std::vector<std::string> files = {text_file(short_file), "",
                                    text_file(door32_lines()) + std::string(4095, 'x')};
  for (const auto& [line, text] : junk) {
    std::vector<std::string> lines = door32_lines();
    lines[size_t(line - 1)] = text;
    files.push_back(text_file(lines));
  }
  for (const std::string& bytes : files) {
    size_t before = shown().size();
    EXPECT_EQ(read_text(&DoorState::drop_is_door32, "DOOR32.SYS", bytes), 1) << bytes.substr(0, 60);
    EXPECT_EQ(shown().substr(before), "\a\r\nError reading: DOOR32.SYS") << bytes.substr(0, 60);
    // A refused file must leave neither an image nor an open handle behind.
    EXPECT_EQ(door.dropfile_image, nullptr);
    EXPECT_EQ(door.dropfile_handle, -1);
    release();
  }
}

// ---- Which name: real or alias --------------------------------------------------------

// The three drop files a BBS such as ENiGMA½ writes for one caller: DOOR.SYS with the real
// name on line 10 and the handle on line 36, DOOR32.SYS with them on lines 6 and 7, and
// DORINFO1.DEF with the first word of the handle on both name lines.
struct CallerFiles {
  std::string door_sys, door32_sys, dorinfo;
};
CallerFiles files_of(const std::string& real_name, const std::string& handle) {
  std::vector<std::string> door_sys = numbered(52, {{1, "COM1:"}, {2, "57600"}, {4, "1"}});
  door_sys[9] = real_name;
  door_sys[35] = handle;
  const std::string first_word = handle.substr(0, handle.find(' '));
  return {text_file(door_sys),
          text_file({"2", "-1", "57600", "BBS", "1", real_name, handle, "30", "546", "1", "1"}),
          text_file({"BBS", "SYSOP", "SYSOP", "COM1", "57600", "0", first_word, first_word, "", "1",
                     "30", "546", "-1"})};
}

TEST_F(DropFileTest, NameChoiceGivesOneNameForEveryKind) {
  struct Case {
    int16_t choice;
    std::string real_name, handle;
    const char *door_sys, *door32, *dorinfo;
  };
  const Case cases[] = {
      // Each kind's own choice: three players for one caller.
      {NAME_AS_KIND, "Marta Kovalenko", "nightjar", "Marta Kovalenko", "nightjar",
       "nightjar nightjar"},
      {NAME_ALIAS, "Marta Kovalenko", "nightjar", "nightjar", "nightjar", "nightjar"},
      // DORINFO1.DEF carries only the handle: the real name cannot come from it.
      {NAME_REAL, "Marta Kovalenko", "nightjar", "Marta Kovalenko", "Marta Kovalenko", "nightjar"},
      // A caller who gave no real name: the BBS writes the handle everywhere.
      {NAME_REAL, "nightjar", "nightjar", "nightjar", "nightjar", "nightjar"},
      {NAME_ALIAS, "nightjar", "nightjar", "nightjar", "nightjar", "nightjar"},
      // A name line left empty gives way to the other name.
      {NAME_ALIAS, "Marta Kovalenko", "", "Marta Kovalenko", "Marta Kovalenko", ""},
      {NAME_REAL, "", "nightjar", "nightjar", "nightjar", "nightjar"},
      {NAME_AS_KIND, "", "nightjar", "nightjar", "nightjar", "nightjar nightjar"},
  };
  for (const Case& c : cases) {
    const CallerFiles files = files_of(c.real_name, c.handle);
    const std::pair<int16_t DoorState::*, std::pair<const char*, std::string>> kinds[] = {
        {&DoorState::drop_is_other, {"DOOR.SYS", files.door_sys}},
        {&DoorState::drop_is_door32, {"DOOR32.SYS", files.door32_sys}},
        {&DoorState::drop_is_dorinfo, {"DORINFO1.DEF", files.dorinfo}}};
    const char* const expected[] = {c.door_sys, c.door32, c.dorinfo};
    for (int k = 0; k < 3; ++k) {
      door.name_choice = c.choice;
      const auto& [kind, file] = kinds[k];
      ASSERT_EQ(read_text(kind, file.first, file.second), 0) << file.first;
      EXPECT_STREQ(door.user_name, expected[k])
          << file.first << ", choice " << c.choice << ", " << c.real_name << "/" << c.handle;
      release();
    }
  }
}

TEST_F(DropFileTest, NameChoiceKeepsTheNameLineRule) {
  // The alias is cut to 25 characters and gives the first name; a DORINFO1.DEF of two
  // different names keeps both.
  std::vector<std::string> long_alias = door_sys_lines();
  long_alias[35] = "The Very Longest Handle Of All";
  std::vector<std::string> dorinfo = dorinfo_lines();
  struct Case {
    int16_t DoorState::*kind;
    const char* file;
    std::string bytes;
    int16_t choice;
    const char *name, *first_name;
  };
  const Case cases[] = {
      {&DoorState::drop_is_other, "DOOR.SYS", text_file(long_alias), NAME_ALIAS,
       "The Very Longest Handle O", "The"},
      {&DoorState::drop_is_dorinfo, "DORINFO1.DEF", text_file(dorinfo), NAME_ALIAS, "JOHN SMITH",
       "JOHN"},
      {&DoorState::drop_is_dorinfo, "DORINFO1.DEF", text_file(dorinfo), NAME_REAL, "JOHN SMITH",
       "JOHN"},
  };
  for (const Case& c : cases) {
    door.name_choice = c.choice;
    ASSERT_EQ(read_text(c.kind, c.file, c.bytes), 0) << c.file;
    EXPECT_STREQ(door.user_name, c.name) << c.file;
    EXPECT_STREQ(door.user_first_name, c.first_name) << c.file;
    release();
  }
}

// ---- Speeds --------------------------------------------------------------------------------

TEST(SpeedText, FastSpeedsAreWrittenShortNeverCut) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},
      {300, "300"},
      {38400, "38400"},
      {99999, "99999"},
      {100000, "100k"},
      {115200, "115k2"},
      {128000, "128k"},
      {230400, "230k4"},
      {921600, "921k6"},
      {999999, "999k9"},
      {1000000, "1M"},
      {1500000, "1M5"},
      {10000000, "10M"},
      {99999999, "99M9"},
      {123456789, "123M4"},
      {1000000000, "1G"},
      {999999999999, "999G9"},
      {UINT64_MAX, "999G9"},
  };
  for (const auto& [bps, text] : cases) {
    char speed[6] = "xxxxx";
    speed_text(bps, speed);
    EXPECT_STREQ(speed, text) << bps;
  }
}

// Every kind with a speed line of more digits than its five characters gives the short
// form, the connect speed and the locked (DTE) speed alike; shorter lines stay as they are.
TEST_F(DropFileTest, FastSpeedsOfEveryKindAreWrittenShort) {
  struct Case {
    int16_t DoorState::*kind;
    const char* file;
    std::vector<std::string> lines;
    const char *connect_speed, *dte_speed;
  };
  std::vector<std::string> dorinfo = dorinfo_lines();
  dorinfo[4] = "115200 BAUD,N,8,1";
  std::vector<std::string> dorinfo_slow = dorinfo_lines();
  dorinfo_slow[4] = "57600 BAUD,N,8,1";
  std::vector<std::string> door_sys = door_sys_lines();
  door_sys[1] = "115200";
  door_sys[4] = "460800";
  std::vector<std::string> callinfo = callinfo_lines();
  callinfo[31] = "115200";
  std::vector<std::string> door32 = door32_lines();
  door32[2] = "1000000";
  const Case cases[] = {
      {&DoorState::drop_is_dorinfo, "DORINFO1.DEF", dorinfo, "115k2", ""},
      {&DoorState::drop_is_dorinfo, "DORINFO1.DEF", dorinfo_slow, "57600", ""},
      {&DoorState::drop_is_other, "DOOR.SYS", door_sys, "115k2", "460k8"},
      {&DoorState::drop_is_callinfo, "CALLINFO.BBS", callinfo, "9600", "115k2"},
      {&DoorState::drop_is_door32, "DOOR32.SYS", door32_lines(), "115k2", "115k2"},
      {&DoorState::drop_is_door32, "DOOR32.SYS", door32, "1M", "1M"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(read_text(c.kind, c.file, text_file(c.lines)), 0) << c.file;
    EXPECT_STREQ(door.connect_speed, c.connect_speed) << c.file << " " << c.connect_speed;
    EXPECT_STREQ(door.dte_speed, c.dte_speed) << c.file << " " << c.connect_speed;
    release();
  }
}

TEST_F(DropFileTest, TextFileFailures) {
  const std::string path = upper(s.dir.path()) + "/DOOR.SYS";
  door.drop_is_other = 1;
  // The reader is called without the helper, because read_text would first create the file that
  // has to be missing.
  EXPECT_EQ(read_text_dropfile(path.c_str()), 1);
  EXPECT_EQ(shown(), "\a\r\nERROR: Unable to open: " + path);
  EXPECT_EQ(door.dropfile_image, nullptr);
  release();
  size_t before = shown().size();
  EXPECT_EQ(read_text(&DoorState::drop_is_other, "DOOR.SYS", ""), 1);
  EXPECT_EQ(shown().substr(before), "\a\r\nError reading: DOOR.SYS");
  EXPECT_EQ(door.dropfile_image, nullptr);
  EXPECT_EQ(door.dropfile_handle, -1);
}

TEST_F(DropFileTest, ReadOnlyTextDropFileIsRead) {
  // Permission bits do not stop root, so the test would pass without proving anything.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  s.dir.write("DORINFO1.DEF", text_file(dorinfo_lines()));
  // The file loses its write permission after it is written, so opening it for reading and writing
  // fails. The reader must manage with read access, and the helper is not used because it would
  // write the file again.
  chmod("DORINFO1.DEF", 0444);
  door.drop_is_dorinfo = 1;
  EXPECT_EQ(read_text_dropfile("DORINFO1.DEF"), 0) << shown();
  EXPECT_STREQ(door.user_name, "JOHN SMITH");
}

TEST_F(DropFileTest, AnyTextFileIsReadWithinTheFieldSizes) {
  std::mt19937 random(11);
  std::vector<std::string> inputs = {
      "C",
      std::string(1, '\0'),
      std::string(5000, 'X'),
      std::string(4095, '\n'),
      std::string(4095, '\0'),
      std::string(4095, '\r'),
      text_file(std::vector<std::string>(60, std::string(300, '7')))};
  for (int i = 0; i < 10; ++i) {
    // Sizes run from 1 to 6000 bytes, so some files can be larger than the 4095 bytes used
    // elsewhere in this list.
    std::string b(size_t(1 + random() % 6000), '\0');
    // About one byte in four becomes a line feed, which gives many short lines, so that fields far
    // down in the file are filled with garbage too.
    for (char& c : b) c = char(random() % 4 ? random() : '\n');
    inputs.push_back(b);
  }
  // DOOR32.SYS is left out because its reader refuses junk. These four must accept anything that
  // is not empty, so the loop asserts a result of 0.
  int16_t DoorState::*kinds[] = {&DoorState::drop_is_callinfo, &DoorState::drop_is_dorinfo,
                                 &DoorState::drop_is_generic, &DoorState::drop_is_other};
  for (auto kind : kinds) {
    for (const std::string& bytes : inputs) {
      ASSERT_EQ(read_text(kind, "DROP.TXT", bytes), 0);
      expect_fields_bounded();
      EXPECT_GE(door.com_port, 0);
      EXPECT_LE(door.com_port, 9);
      release();
    }
  }
  // A one-byte file is one line.
  ASSERT_EQ(read_text(&DoorState::drop_is_callinfo, "CALLINFO.BBS", "Z"), 0);
  EXPECT_STREQ(door.user_name, "Z");
  EXPECT_EQ(door.dropfile_lines, 0);
}

// ---- The readers as values -----------------------------------------------------------

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

DropInfo of_kind(int16_t DropInfo::*kind) {
  DropInfo start = drop_info_of(DoorState{});
  if (kind) start.*kind = 1;
  return start;
}

// The bytes alone give the fields, the same as the file does, and leave DoorState alone.
TEST_F(DropFileTest, ReadersGiveTheFileAsAValueWithoutTouchingTheDoor) {
  struct Case {
    int16_t DropInfo::*kind;
    int16_t DoorState::*door_kind;
    const char* name;
    std::string bytes;
    const char* user_name;
    int16_t minutes_left;
  };
  const Case cases[] = {
      {&DropInfo::drop_is_dorinfo, &DoorState::drop_is_dorinfo, "DORINFO1.DEF",
       text_file(dorinfo_lines()), "JOHN SMITH", 0},
      {&DropInfo::drop_is_callinfo, &DoorState::drop_is_callinfo, "CALLINFO.BBS",
       text_file(callinfo_lines()), nullptr, 0},
      {nullptr, &DoorState::drop_is_other, "DOOR.SYS", text_file(door_sys_lines()), nullptr, 0},
      {&DropInfo::drop_is_door32, &DoorState::drop_is_door32, "DOOR32.SYS",
       text_file(door32_lines()), "annie", 55},
  };
  for (const Case& c : cases) {
    const std::optional<DropInfo> parsed = parse_text_dropfile(bytes_of(c.bytes), of_kind(c.kind));
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_STREQ(door.user_name, "") << c.name;  // nothing reached the door
    ASSERT_EQ(read_text(c.door_kind, c.name, c.bytes), 0) << c.name;
    EXPECT_STREQ(parsed->user_name, door.user_name) << c.name;
    EXPECT_STREQ(parsed->connect_speed, door.connect_speed) << c.name;
    EXPECT_EQ(parsed->com_port, door.com_port) << c.name;
    EXPECT_EQ(parsed->minutes_left, door.minutes_left) << c.name;
    EXPECT_EQ(parsed->dropfile_lines, door.dropfile_lines) << c.name;
    if (c.user_name) {
      EXPECT_STREQ(parsed->user_name, c.user_name) << c.name;
    }
    if (c.minutes_left) {
      EXPECT_EQ(parsed->minutes_left, c.minutes_left) << c.name;
    }
    release();
  }
  const std::optional<DropInfo> pcboard =
      parse_pcboard_sys(bytes_of(pcboard_new()), drop_info_of(DoorState{}));
  ASSERT_TRUE(pcboard);
  EXPECT_EQ(door.pcboard_read, 0);
  EXPECT_EQ(pcboard->pcboard_read, 1);
  EXPECT_EQ(pcboard->pcboard_old_layout, 0);
  EXPECT_STREQ(pcboard->user_name, "JOHN Q");
  EXPECT_STREQ(pcboard->event_time, "23:30");
  EXPECT_EQ(pcboard->com_port, 2);
}

TEST_F(DropFileTest, ReadersRefuseWhatTheFileReadersRefuse) {
  std::vector<std::string> door32 = door32_lines();
  door32[2] = "fast";
  struct Case {
    const char* what;
    int16_t DropInfo::*kind;
    std::string bytes;
  } cases[] = {
      {"an empty file", &DropInfo::drop_is_dorinfo, ""},
      {"a DOOR32.SYS number that is none", &DropInfo::drop_is_door32, text_file(door32)},
      {"a DOOR32.SYS of lines missing", &DropInfo::drop_is_door32, "2\r\n5\r\n"},
      {"a DOOR32.SYS that goes on past what a reader reads", &DropInfo::drop_is_door32,
       text_file(door32_lines()) + std::string(5000, ' ')},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(parse_text_dropfile(bytes_of(c.bytes), of_kind(c.kind))) << c.what;
  std::string blank_names = pcboard_new();
  blank_names.replace(9, 20, std::string(20, ' '));
  EXPECT_FALSE(parse_pcboard_sys(bytes_of(blank_names), drop_info_of(DoorState{})));
  EXPECT_FALSE(parse_pcboard_sys({}, drop_info_of(DoorState{})));
  // The same file longer than a reader reads is any other kind's first 4095 bytes.
  const std::string long_dorinfo = text_file(dorinfo_lines()) + std::string(5000, 'x');
  const std::optional<DropInfo> cut =
      parse_text_dropfile(bytes_of(long_dorinfo), of_kind(&DropInfo::drop_is_dorinfo));
  ASSERT_TRUE(cut);
  EXPECT_STREQ(cut->user_name, "JOHN SMITH");
}

// One step puts a value into DoorState; fields a drop file does not give stay as they are.
TEST_F(DropFileTest, ApplyingAValuePutsItsFieldsIntoTheDoor) {
  door.exit_color = 9;
  std::optional<DropInfo> info =
      parse_text_dropfile(bytes_of(text_file(door32_lines())), of_kind(&DropInfo::drop_is_door32));
  ASSERT_TRUE(info);
  apply_drop_info(*info);
  EXPECT_STREQ(door.user_name, "annie");
  EXPECT_EQ(door.door32_comm_type, 2);
  EXPECT_EQ(door.door32_handle, 5);
  EXPECT_EQ(door.users_record[117], 100);
  EXPECT_EQ(door.exit_color, 9);
  expect_fields_bounded();
}

// ---- Users file --------------------------------------------------------------------------

std::string users_record(const std::string& name) {
  // A record in the file's own offsets. Neighbouring fields get different contents, so a field
  // copied from the wrong place gives a wrong text.
  std::string r(400, ' ');
  put(r, 0, padded(name, 25));
  put(r, 25, padded("RIVERTON, UT", 24));
  put(r, 49, padded("SECRET", 12));
  put(r, 61, padded("555-1111", 13));
  put(r, 74, padded("555-2222", 13));
  put(r, 87, "910105");
  put(r, 93, "11:59");
  r[98] = 'Y';
  r[99] = 'Z';
  r[100] = char(0x81);
  put(r, 101, "910101");
  r[107] = char(90);
  put16(r, 108, 321);
  r[110] = char(24);
  put16(r, 111, 5);
  put16(r, 113, 6);
  put(r, 115, "ABCDEFGH");
  put(r, 123, padded("FIRST COMMENT", 30));
  put(r, 153, std::string(30, ' '));
  put16(r, 183, 77);
  put(r, 185, "921231");
  r[191] = char(20);
  r[192] = char(3);
  put(r, 193, "11111222223333");
  r[207] = '3';
  put(r, 208, "DLTOTAL1ULTOTAL2");
  r[224] = 'N';
  put(r, 225, "WXYZ");
  // Each byte holds the low eight bits of its own offset, so the test can tell not only that the
  // block was copied but also from where.
  for (int i = 229; i < 385; ++i) r[size_t(i)] = char(i);
  put(r, 385, std::string(15, 'q'));
  return r;
}

TEST_F(DropFileTest, UsersRecordFieldsAreCopied) {
  s.dir.write("users", users_record("FIRST PERSON") + users_record("JOHN DOE"));
  // Record numbers start at 1, so number 2 begins 400 bytes into the file.
  door.user_record_no = 2;
  door.page_length = 23;
  const std::string path = upper(s.dir.path()) + "/USERS";
  // Here 1 means success and 0 failure, the reverse of the drop-file readers.
  ASSERT_EQ(read_users_record(path.c_str(), 400, door.users_record), 1) << shown();
  const uint8_t* rec = door.users_record;
  // In memory each text field has one byte more than in the file, for its terminator. The 25-byte
  // name puts the city at 26, and the city's 24 bytes put the next text at 51.
  auto text = [&](int at) { return std::string(reinterpret_cast<const char*>(rec + at)); };
  EXPECT_EQ(text(0), "JOHN DOE");
  EXPECT_EQ(text(26), "RIVERTON, UT");
  EXPECT_EQ(text(51), "SECRET");
  EXPECT_EQ(text(64), "555-1111");
  EXPECT_EQ(text(78), "555-2222");
  EXPECT_EQ(text(92), "910105");
  EXPECT_EQ(text(99), "11:59");
  EXPECT_EQ(rec[105], 'Y');
  EXPECT_EQ(rec[107], 'Z');
  EXPECT_EQ(rec[109], 0x81);
  EXPECT_EQ(text(110), "910101");
  EXPECT_EQ(rec[117], 90);
  // The two bytes are joined low byte first, the order in which put16 stored 321.
  EXPECT_EQ(rec[118] | rec[119] << 8, 321);
  EXPECT_EQ(rec[120], 24);
  EXPECT_EQ(std::memcmp(rec + 122, "\x05\x00\x06\x00", 4), 0);
  EXPECT_EQ(std::memcmp(rec + 126, "ABCDEFGH", 8), 0);
  EXPECT_EQ(text(134), "FIRST COMMENT");
  EXPECT_EQ(text(165), " ");  // an all-blank field keeps one blank
  EXPECT_EQ(rec[196], 77);
  EXPECT_EQ(text(198), "921231");
  EXPECT_EQ(rec[205], 20);
  EXPECT_EQ(rec[206], 3);
  // The 15 digits from offset 193 on are split into three texts of five, and each takes six bytes
  // with its terminator: 207, 213 and 219.
  EXPECT_EQ(text(207), "11111");
  EXPECT_EQ(text(213), "22222");
  EXPECT_EQ(text(219),
            "3333"
            "3");
  EXPECT_EQ(std::memcmp(rec + 226, "DLTOTAL1ULTOTAL2", 16), 0);
  EXPECT_EQ(rec[242], 'N');
  EXPECT_EQ(std::memcmp(rec + 244, "WXYZ", 4), 0);
  // The 156 bytes from file offset 229 on must arrive at 248 in the same order.
  for (int i = 0; i < 156; ++i) ASSERT_EQ(rec[248 + i], uint8_t(229 + i)) << i;
  EXPECT_STREQ(door.protocol_text, "Z");
  // The record's value replaces the 23 set before the call.
  EXPECT_EQ(door.page_length, 24);
  EXPECT_EQ(door.users_record_changed, 0);
  ASSERT_NE(door.users_image, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(door.users_image), 400), users_record("JOHN DOE"));
  // Back at the record's start, for the write-back.
  EXPECT_EQ(int21_seek(door.users_handle, 0, 1), 400);
}

TEST_F(DropFileTest, UsersRecordOfTheSysopAndOfTheOldLayout) {
  std::string file;
  // Records of the old layout are 256 bytes long, so each is cut to that length and record 2
  // starts at offset 256, not 400.
  for (int i = 0; i < 3; ++i) file += users_record("PERSON " + std::to_string(i)).substr(0, 256);
  file += std::string(400, ' ');
  s.dir.write("USERS", file);
  door.pcboard_old_layout = 1;
  door.user_record_no = 2;
  ASSERT_EQ(read_users_record("USERS", 400, door.users_record), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(door.users_record), "PERSON 1");
  EXPECT_EQ(door.users_record[109], 0x81);
  EXPECT_EQ(door.users_record[117], 0);  // beyond the flag byte: not taken
  // The page length lies beyond the part that is taken from an old record, so the earlier 23
  // stays.
  EXPECT_EQ(door.page_length, 23);
  EXPECT_EQ(int21_seek(door.users_handle, 0, 1), 256);
  release();

  s.dir.write("USERS", users_record("SOMEBODY ELSE"));
  door.user_record_no = 1;
  ASSERT_EQ(read_users_record("USERS", 400, door.users_record), 1);
  // Record 1 belongs to the sysop: the name becomes SYSOP whatever the file has there.
  EXPECT_STREQ(reinterpret_cast<char*>(door.users_record), "SYSOP");
}

TEST_F(DropFileTest, UsersRecordFailures) {
  s.dir.write("USERS", users_record("ONLY ONE"));
  struct Case {
    const char* path;
    int16_t record_no;
    const char* message;
  };
  // The file has one record, so number 2 fails in reading. Zero and negative numbers are turned
  // away with a message of their own, as no record can have them.
  const Case cases[] = {{"NOUSERS", 1, "Unable to open USERS file!\n"},
                        {"USERS", 2, "Error reading USERS\n"},
                        {"USERS", 0, "Error finding USER record!\n"},
                        {"USERS", -3, "Error finding USER record!\n"}};
  for (const Case& c : cases) {
    s.machine.video().set_cursor(0, 0);  // so that no message wraps at column 80
    size_t before = shown().size();
    door.user_record_no = c.record_no;
    EXPECT_EQ(read_users_record(c.path, 400, door.users_record), 0) << c.message;
    EXPECT_EQ(shown().substr(before), c.message);
    EXPECT_EQ(door.users_image, nullptr);
    // On each failure the file must be closed again, with no image kept.
    EXPECT_EQ(door.users_handle, -1);
    release();
  }
}

// ---- Through door_init and door_exit ----------------------------------------------------

class DoorRunTest : public DropFileTest {
 protected:
  // door_init as main calls it: the path is upper-cased in place.
  void init(const std::string& path) {
    // door_init changes the path in place, so it gets a writable copy with its own terminator. The
    // copy is a member, so it lives on for the run and the test can inspect it afterwards.
    path_.assign(path.begin(), path.end());
    path_.push_back(0);
    door_init(path_.data(), "", "");
  }
  std::vector<char> path_;
};

TEST_F(DoorRunTest, KindIsChosenFromTheUpperCasedPathAndLowerCaseNamesAreFound) {
  struct Case {
    std::string on_disk, bytes;
    int16_t DoorState::*kind;
    const char* name;
    const char* node_text;
  };
  std::string pcboard = pcboard_new();
  put(pcboard, 18, "Local");
  // The node of a DORINFO file is the digit in its name, so dorinfo3.def gives 3 with a blank.
  // PCBOARD.SYS is looked for first, which is why a directory of that name decides how the
  // door.sys inside it is read.
  const Case cases[] = {
      {"node1/pcboard.sys", pcboard, nullptr, "JOHN Q", "3"},
      {"door.sys", text_file(numbered(52, {{1, "COM0:"}, {4, "12"}, {10, "ANN LEE"}})),
       &DoorState::drop_is_other, "ANN LEE", "12"},
      {"node1/dorinfo3.def", text_file({"BBS", "A", "B", "COM0", "", "0", "BO", "DIDDLEY"}),
       &DoorState::drop_is_dorinfo, "BO DIDDLEY", "3 "},
      {"Callinfo.Bbs", text_file(numbered(40, {{1, "CY YOUNG"}, {2, "5"}, {37, "7"}})),
       &DoorState::drop_is_callinfo, "CY YOUNG", "7"},
      // The names are found anywhere in the path: here PCBOARD.SYS is only a directory.
      {"bbs/pcboard.sys/door.sys", pcboard, nullptr, "JOHN Q", "3"},
      // DOOR32.SYS is looked for after the other named kinds, just before the 52-line default.
      {"door32.sys.d/dorinfo1.def", text_file({"BBS", "A", "B", "COM0", "", "0", "BO", "DIDDLEY"}),
       &DoorState::drop_is_dorinfo, "BO DIDDLEY", "1 "},
  };
  for (const Case& c : cases) {
    s.dir.write(c.on_disk, c.bytes);
    init(s.dir.path() + "/" + c.on_disk);
    // The buffer must come back in upper case even though the file was found under its lower-case
    // name.
    EXPECT_EQ(std::string(path_.data()), upper(s.dir.path() + "/" + c.on_disk));
    EXPECT_EQ(door.pcboard_read, c.kind ? 0 : 1) << c.on_disk;
    if (c.kind) {
      EXPECT_EQ(door.*c.kind, 1) << c.on_disk;
    }
    EXPECT_STREQ(door.user_name, c.name) << c.on_disk;
    EXPECT_STREQ(door.node_text, c.node_text) << c.on_disk;
    EXPECT_EQ(door.local_mode, 1) << c.on_disk;
    door_exit();
    release();
  }
}

TEST_F(DoorRunTest, TheFileNamedIsReadBeforeAnyOtherCaseOfItsName) {
  // Two packages' drop files side by side, one name in two letter cases.
  s.dir.write("door.sys", text_file(numbered(52, {{1, "COM0:"}, {10, "LOWER CASE"}})));
  s.dir.write("DOOR.SYS", text_file(numbered(52, {{1, "COM0:"}, {10, "UPPER CASE"}})));
  // Here the directory is in lower case too, so naming it NODE2 makes the search match both parts
  // of the path.
  s.dir.write("node2/Door32.sys",
              text_file({"0", "-1", "0", "BBS", "1", "MIXED CASE", "", "10", "60", "1", "2"}));
  struct Case {
    const char* named;
    const char* caller;
    int16_t DoorState::*kind;
  };
  // An exact match wins even if another spelling would sort before it. Without one, DOOR.SYS comes
  // before door.sys, because capital letters have the lower byte values.
  const Case cases[] = {
      {"door.sys", "LOWER CASE", &DoorState::drop_is_other},
      {"DOOR.SYS", "UPPER CASE", &DoorState::drop_is_other},
      // No file of this exact name: the first of the other cases in byte order.
      {"Door.Sys", "UPPER CASE", &DoorState::drop_is_other},
      {"NODE2/DOOR32.SYS", "MIXED CASE", &DoorState::drop_is_door32},
  };
  for (const Case& c : cases) {
    init(s.dir.path() + "/" + c.named);
    EXPECT_STREQ(door.user_name, c.caller) << c.named;
    EXPECT_EQ(door.*c.kind, 1) << c.named;
    door_exit();
    release();
  }
}

// A caller on a 115 200 bit/s line, whichever drop file says so: the status row's five
// columns for the speed show it short, not as the wrong number of its first five digits.
TEST_F(DoorRunTest, AFastLineShowsItsSpeedShortOnTheStatusRow) {
  std::vector<std::string> door32 = door32_lines();
  door32[0] = "1";  // the caller on the serial port, as this scenario wires one
  std::vector<std::string> dorinfo = dorinfo_lines();
  dorinfo[3] = "COM1";
  dorinfo[4] = "115200 BAUD,N,8,1";
  std::vector<std::string> door_sys = door_sys_lines();
  door_sys[1] = "115200";
  door_sys[5] = "Y";  // the sysop's screen on
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"DOOR32.SYS", door32}, {"DORINFO1.DEF", dorinfo}, {"DOOR.SYS", door_sys}};
  s.attach_caller();
  for (const auto& [name, lines] : cases) {
    s.dir.write(name, text_file(lines));
    init(s.dir.path() + "/" + name);
    ASSERT_EQ(door.local_mode, 0) << name;
    const std::string row24 = s.row(24);
    EXPECT_NE(row24.find("(115k2"), std::string::npos) << name << ": " << row24;
    EXPECT_EQ(row24.find("11520"), std::string::npos) << name << ": " << row24;
    door_exit();
    release();
  }
}

TEST_F(DoorRunTest, GenericSysAsksForTheName) {
  s.dir.write("generic.sys", text_file({"X", "COM0:", "30"}));
  // The answer is typed as soon as the end of the prompt appears, since door_init does not return
  // before it has a name.
  s.keyboard.when("(MAX 25) -> ", "john q doe\r");
  init(s.dir.path() + "/generic.sys");
  EXPECT_EQ(door.drop_is_generic, 1);
  EXPECT_STREQ(door.user_name, "JOHN Q DOE");
  EXPECT_STREQ(door.user_first_name, "JOHN");
  EXPECT_EQ(door.minutes_left, 30);
  // The prompt has 45 characters and the answer 10, so 55 times backspace, blank, backspace must
  // follow to wipe both from the line. The echo shows the letters as typed, while the stored name
  // is in upper case.
  EXPECT_NE(shown().find("Please enter first and last name (MAX 25) -> john q doe" +
                         [] {
                           std::string erase;
                           for (int i = 0; i < 10 + 45; ++i) erase += "\b \b";
                           return erase;
                         }()),
            std::string::npos);
  door_exit();
}

TEST_F(DoorRunTest, ReaderFailuresEndTheRunWithExitCodeOne) {
  for (const std::string& name : {std::string("DOOR.SYS"), std::string("PCBOARD.SYS")}) {
    int code = -1;
    s.machine.video().set_cursor(0, 0);
    // The door ends its run by throwing ProcessExit in this environment. The code starts at -1, so
    // a door_init that returns normally fails the check.
    try {
      init(s.dir.path() + "/missing/" + name);
    } catch (const pc::ProcessExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 1) << name;
    // The path is expected in its original letters, not in the upper case that door_init leaves in
    // the buffer.
    EXPECT_NE(shown().find("ERROR: Unable to open: " + s.dir.path() + "/missing/" + name),
              std::string::npos);
    release();
  }
  // The drop file itself is good this time, so only the PORT: word can end the run.
  s.dir.write("DOOR.SYS", text_file(numbered(52, {{1, "COM0:"}})));
  for (const char* port : {"PORT:03F8", "PORT:03F8:9"}) {
    int code = -1;
    s.machine.video().set_cursor(0, 0);  // so that the message does not wrap
    // The path is put together by hand because init always passes two empty words and could not
    // hand over the option.
    path_.assign(s.dir.path().begin(), s.dir.path().end());
    for (char c : std::string("/DOOR.SYS")) path_.push_back(c);
    path_.push_back(0);
    try {
      door_init(path_.data(), port, "");
    } catch (const pc::ProcessExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 1) << port;
    EXPECT_NE(shown().find("Error in \"PORT\" usage: PORT:03F8:4\n"), std::string::npos);
    release();
  }
}

// The image as the BBS gets it back: the sysop's flag letter and toggles, the time left
// and the credit total, every other byte as it was.
TEST_F(DoorRunTest, PcboardSysIsWrittenBackByteExact) {
  for (bool old_layout : {false, true}) {
    std::string original = old_layout ? pcboard_old() : pcboard_new();
    if (old_layout) {
      put(original, 10, "Loca");
      // Five of the 90 minutes have passed at 12:00, so the caller still has 85 and the run does
      // not end for lack of time.
      put(original, 84, "11:55");  // 90 minutes allowed from 11:55: 85 left
    } else {
      put(original, 18, "Local");
    }
    put(original, 0, "-1");  // display on, so that the sysop keys act
    s.dir.write("PCBOARD.SYS", original);
    init(s.dir.path() + "/pcboard.sys");
    ASSERT_EQ(door.pcboard_old_layout, old_layout ? 1 : 0);
    // The sysop marks the caller (Alt-X) and turns the printer toggle (F3); three minutes
    // pass while the caller types an answer; five minutes of credit are earned.
    s.keyboard.scan(pc::scan::alt_letter('X')).scan(pc::scan::F3).when_do("", [this] {
      // Three minutes pass while the input waits, and they must show up in the time left.
      s.clock.advance_ms(3 * 60 * 1000);
    });
    s.keyboard.type("ok\r");
    // The waiting keys are served inside this call: the two sysop keys act at once and only the
    // typed answer goes to the door.
    door_input_upper();
    // These are the minutes earned in this run. door_exit must add them to the total in the file,
    // not write them over it.
    door.credit_minutes = 5;
    door_exit();

    std::string expected = original;
    expected[8] = 'X';
    put(expected, 2, old_layout ? " 0" : "-1");  // the old image had it on
    // 45 minutes less the three that passed give 42. Only the new layout has this field, so
    // nothing else changes in an old file's times.
    if (!old_layout) put16(expected, 109, 45 - 3);
    // The totals become 7 + 5 = 12 in the new layout and 3 + 5 = 8 in the old one, each at its own
    // offset.
    put16(expected, old_layout ? 119 : 78, (old_layout ? 3 : 7) + 5);
    // The whole file is compared, so a stray write to any other byte fails the test.
    EXPECT_EQ(s.dir.read("PCBOARD.SYS"), expected) << "old layout " << old_layout;
    release();
  }
}

// The exit message of a remote call: the last reason flag that holds wins (time used up over
// the keyboard time-out over the sysop's return), after a line end and, in ANSI mode, the
// exit colour; both sides get it.
TEST_F(DoorRunTest, ExitMessageFollowsTheReasonFlags) {
  struct Case {
    const char* name;
    bool ansi;
    int16_t sysop_return, idle_timed_out, time_expired;
    const char* message;
  };
  // The later cases raise several flags at once, which tests the ranking: with all three set, the
  // expired time must win.
  const Case cases[] = {
      {"normal", true, 0, 0, 0, "Returning to system, Please wait...      \r\n"},
      {"plain", false, 0, 0, 0, "Returning to system, Please wait...      \r\n"},
      {"sysop", true, 1, 0, 0, "\r\n\aSysop has requested your return to the board..."},
      {"idle", true, 1, 1, 0, "\r\n\aAutomatic disconnect, Keyboard Timeout!"},
      {"expired", false, 1, 1, 1, "\r\n\a Returning to system, time Expired!"},
  };
  for (const Case& c : cases) {
    s.attach_caller();
    s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH", c.ansi));
    init(s.dir.path() + "/DOOR.SYS");
    ASSERT_EQ(door.local_mode, 0) << c.name;
    // What the start of the run sent is taken away here, so the comparison below sees the output
    // of door_exit alone.
    s.caller.take_received();
    door.sysop_return = c.sysop_return;
    door.idle_timed_out = c.idle_timed_out;
    door.time_expired = c.time_expired;
    size_t before = shown().size();
    door_exit();
    std::string expected = std::string("\r\n") + (c.ansi ? "\x1b[1;35;40m" : "") + c.message;
    // The caller's side is compared in full, colour sequence included, while the local side only
    // has to contain the message, since its transcript holds more.
    EXPECT_EQ(s.caller.take_received(), expected) << c.name;
    EXPECT_NE(shown().find(c.message, before), std::string::npos) << c.name;
    release();
  }
}

// A lost carrier: the message on the local screen only, even with the display switched off,
// and the modem hung up.
TEST_F(DoorRunTest, CarrierLostMessageIsLocalAndTheModemIsHungUp) {
  s.attach_caller();
  s.dir.write("DOOR.SYS", test::remote_door_sys());
  init(s.dir.path() + "/DOOR.SYS");
  s.caller.take_received();
  door.hangup_on_carrier_loss = 1;
  // The sysop has to learn about the lost carrier even so, which makes this message an exception
  // to the display switch.
  door.local_display_on = 0;
  door.time_expired = 1;  // the carrier outranks every other reason
  // The line drops and the flags are raised by hand in the next lines, so the test doesn't depend
  // on how or when the door would notice the loss.
  s.caller.set_dcd(false);
  door.carrier_lost = 1;
  door.call_ended = 1;
  size_t before = shown().size();
  door_exit();
  EXPECT_EQ(door.exit_reason, EXIT_CARRIER_LOST);
  EXPECT_EQ(door.exit_msg_both, 0);
  EXPECT_EQ(door.call_ended, 1);
  // The exact comparison shows that the message did not go to the line; the modem receives the
  // hang-up command only.
  EXPECT_EQ(s.caller.take_received(), "ATH1\r");
  EXPECT_NE(shown().find("\r\n\aCARRIER LOST!!", before), std::string::npos);
}

// Output the caller held (XOFF, or CTS low) is still queued when the carrier goes; the hold
// lifts after DTR is back, while the hang-up waits to send its command: the modem gets that
// command and nothing else.
TEST_F(DoorRunTest, OutputQueuedBeforeALostCarrierNeverReachesTheModem) {
  for (bool by_xoff : {true, false}) {
    const char* how = by_xoff ? "XOFF" : "CTS";
    s.attach_caller();
    s.dir.write("DOOR.SYS", test::remote_door_sys());
    init(s.dir.path() + "/DOOR.SYS");
    door.hangup_on_carrier_loss = 1;
    if (by_xoff) {
      s.caller.after_ms(0, "\x13");
      // The XOFF has to arrive and be handled before the menu is printed, or the text would go out
      // at once and nothing would be queued.
      s.machine.wait_ms(20);
      ASSERT_EQ(door.tx_xoff_held, 1) << how;
    } else {
      s.caller.set_cts(false);
    }
    door_puts("The menu, drawn while the caller held the line");
    s.machine.wait_ms(20);
    // These two checks secure the starting point: the text has not been sent, and the queue is not
    // empty. Without them the test could pass with nothing held back.
    ASSERT_EQ(s.caller.take_received().find("The menu"), std::string::npos) << how;
    ASSERT_GT(door.tx_count, 0) << how;
    s.caller.set_dcd(false);
    door.carrier_lost = 1;
    door.call_ended = 1;
    // The hold ends 2.5 seconds later, by an XON or by raising CTS. From then on a queue that had
    // not been emptied would start to flow to the modem.
    if (by_xoff)
      s.caller.after_ms(2500, "\x11");
    else
      s.caller.when_do(
          "", [this] { s.caller.set_cts(true); }, 2500);
    door_exit();
    EXPECT_EQ(s.caller.take_received(), "ATH1\r") << how;
    EXPECT_EQ(door.exit_reason, EXIT_CARRIER_LOST) << how;
    // The caller's end of the line is the same object in both rounds, so carrier and CTS are
    // restored before the next one.
    s.caller.set_dcd(true);
    s.caller.set_cts(true);
    release();
  }
}

TEST_F(DoorRunTest, ALineWithoutCarrierAtTheStartSaysSoOnTheSysopsScreen) {
  s.attach_caller();
  s.dir.write("DOOR.SYS", test::remote_door_sys());
  for (bool carrier : {true, false}) {
    s.caller.set_dcd(carrier);
    size_t before = shown().size();
    init(s.dir.path() + "/DOOR.SYS");
    // A missing carrier does not make door_init fail: it returns with both flags set, and the run
    // then ends through door_exit as usual.
    EXPECT_EQ(door.no_carrier_at_start, carrier ? 0 : 1);
    EXPECT_EQ(door.call_ended, carrier ? 0 : 1);
    // The two sides are compared as yes or no, so the message must appear without a carrier and
    // must not appear with one.
    EXPECT_EQ(shown().find("No carrier on the caller's line", before) != std::string::npos,
              !carrier);
    door_exit();
    release();
  }
}

// ---- PORT: option ------------------------------------------------------------------------

TEST(PortOption, AcceptedOptions) {
  struct Case {
    const char* third;
    const char* second;
    uint16_t base;
    uint8_t vector, mask;
  };
  // The digit is the interrupt number: the vector is 8 plus it, and the mask has that bit set, so
  // 4 gives vector 12 and mask 0x10. The third word is tried before the second, and the second is
  // still used when the third is something else.
  const Case cases[] = {
      {nullptr, "PORT:03F8:4", 0x3F8, 12, 0x10},
      {"", "PORT:03F8:4", 0x3F8, 12, 0x10},
      {"port:2f8:3", nullptr, 0x2F8, 11, 0x08},
      {"PORT:2E8:7", "PORT:3F8:4", 0x2E8, 15, 0x80},  // the third word first
      {"USERS.DAT", "PORT:3E8:0", 0x3E8, 8, 0x01},
      {"PORT:03F8:4 AND MORE", nullptr, 0x3F8, 12, 0x10},
      {"PORT:12345:5", nullptr, 0x1234, 13, 0x20},  // four hex digits at most
  };
  for (const Case& c : cases) {
    // A new Scenario for each case keeps the results of one option from showing in the next, and
    // its transcript starts empty.
    test::Scenario s;
    door.local_mode = 1;
    EXPECT_EQ(parse_port_option(c.third, c.second), 1) << c.second;
    EXPECT_EQ(door.com_base, c.base);
    EXPECT_EQ(door.com_vector, c.vector);
    EXPECT_EQ(door.com_pic_mask, c.mask);
    EXPECT_EQ(door.port_option_given, 1);
    EXPECT_EQ(door.local_mode, 0);  // overrides a local drop file
    EXPECT_EQ(s.keyboard.transcript(), "");
  }
}

TEST(PortOption, NoOptionChangesNothing) {
  test::Scenario s;
  door.local_mode = 1;
  // The absence of an option is no error: the result is still 1, and the line settings stay as the
  // drop file left them.
  EXPECT_EQ(parse_port_option(nullptr, nullptr), 1);
  EXPECT_EQ(parse_port_option("", "C:\\PCB\\USERS"), 1);
  EXPECT_EQ(door.local_mode, 1);
  EXPECT_EQ(door.port_option_given, 0);
  EXPECT_EQ(door.com_base, 0);
}

TEST(PortOption, MalformedOptionsAreRejected) {
  // Numbers such as 9 or 12 and a missing or trailing part are all refused. The last word has
  // PORT: far from its start; it counts as a bad option and not as an ordinary word to skip.
  for (const char* bad : {"PORT:03F8", "PORT:03F8:9", "PORT:03F8:12", "PORT::4", "PORT:03F8:",
                          "PORT:3F8:4:", "PORT", "PORT:3F8:-1", "xxxxxxxxxxPORT:3F8:4"}) {
    test::Scenario s;
    // Starting from 0 shows the change: a bad option leaves the door in local mode, with no line
    // in use.
    door.local_mode = 0;
    EXPECT_EQ(parse_port_option(nullptr, bad), 0) << bad;
    EXPECT_EQ(door.local_mode, 1) << bad;
    EXPECT_EQ(door.port_option_given, 0) << bad;
    EXPECT_EQ(s.keyboard.transcript(), "Error in \"PORT\" usage: PORT:03F8:4\n") << bad;
  }
}

}  // namespace
