// Text file display: blocks, chunks, paging with More, NS, Ctrl-K and the missing file,
// driven through the keyboards as a caller and a sysop would.
#include "console/showfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/input.h"
#include "console/localscreen.h"
#include "door/door_state.h"
#include "door/serial.h"
#include "door/timekeeping.h"
#include "pc/keyboard.h"
#include "session/session.h"
#include "support/scenario.h"

namespace {

const std::string MORE = "More:  (Enter) or (Y)es, (N)o, (NS)nonstop? ";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The More prompt as the local screen draws it, answered with `typed` and erased.
std::string more_prompt(const std::string& typed = "") {
  return MORE + typed + repeat("\b \b", typed.size() + 61);
}

// Numbered lines first..last, each "line NNN" and CR LF (10 bytes).
std::string lines(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    std::string n = std::to_string(i);
    out += "line " + std::string(3 - n.size(), '0') + n + "\r\n";
  }
  return out;
}

// What the local screen's transcript holds for text drawn from column 1: the BIOS wraps
// with CR LF after column 80.
std::string as_drawn(const std::string& text) {
  std::string out;
  int col = 0;
  for (char c : text) {
    out += c;
    if (c == '\r') {
      col = 0;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c != '\n' && c != '\a') {
      if (++col == 80) {
        out += "\r\n";
        col = 0;
      }
    }
  }
  return out;
}

class ShowFileTest : public ::testing::Test {
 protected:
  ShowFileTest() {
    buffer_ = std::make_unique<uint8_t[]>(2048);
    door.show_file_buffer = buffer_.get();
    door.local_display_on = 1;
    local_set_attr(7);
    // An hour left from now, as door start-up leaves it.
    door.minutes_left = 60;
    read_clock(door.now_time, door.today_date);
  }
  ~ShowFileTest() override { door.show_file_buffer = nullptr; }

  // Shows a file holding `content`; returns what the local screen drew.
  std::string show(const std::string& content, int16_t* result = nullptr) {
    s.dir.write("SCREEN.TXT", content);
    size_t before = s.keyboard.transcript().size();
    int16_t r = door_show_file("SCREEN.TXT");
    if (result) *result = r;
    EXPECT_EQ(door.abort_key_enabled, 0);
    EXPECT_EQ(door.output_aborted, 0);
    EXPECT_EQ(door.InputLine[0], 0);
    return s.keyboard.transcript().substr(before);
  }

  test::Scenario s;
  std::unique_ptr<uint8_t[]> buffer_;
};

TEST_F(ShowFileTest, EmptyFileSendsOnlyALineEnd) {
  int16_t result = 1;
  EXPECT_EQ(show("", &result), "\r\n");
  EXPECT_EQ(result, 0);
}

TEST_F(ShowFileTest, MissingFile) {
  EXPECT_EQ(door_show_file("NOSUCH.TXT"), 1);
  EXPECT_EQ(s.keyboard.transcript(), "\r\n\a\r\nERROR: Unable to open: NOSUCH.TXT");
  std::strcpy(door.not_found_text, "The help file is resting today.");
  size_t before = s.keyboard.transcript().size();
  EXPECT_EQ(door_show_file("NOSUCH.TXT"), 1);
  EXPECT_EQ(s.keyboard.transcript().substr(before), "\r\nThe help file is resting today.");
  EXPECT_EQ(door.abort_key_enabled, 0);
}

TEST_F(ShowFileTest, ReadOnlyFileIsShown) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  door.page_length = 0;
  s.dir.write("SCREEN.TXT", "read only\r\n");
  chmod("SCREEN.TXT", 0444);
  EXPECT_EQ(door_show_file("SCREEN.TXT"), 0);
  EXPECT_EQ(s.keyboard.transcript(), "\r\nread only\r\n");
}

TEST_F(ShowFileTest, WholeFileArrivesOnceAcrossBlocksAndChunks) {
  door.page_length = 0;
  const std::string text = lines(1, 520);  // 5200 bytes: three blocks, many chunks
  EXPECT_EQ(show(text), "\r\n" + as_drawn(text));
  // A file of exactly one block.
  const std::string block = lines(1, 200);
  ASSERT_EQ(block.size(), 2000u);
  EXPECT_EQ(show(block), "\r\n" + as_drawn(block));
}

TEST_F(ShowFileTest, TabsAndCtrlZ) {
  door.page_length = 0;
  // A Ctrl-Z hides the rest of its chunk (the first 254 bytes); the next chunk is shown.
  std::string text = "A\tB\x1A" + std::string(128, 'h') + "\r\n";
  text += std::string(254 - text.size(), 'h') + "after\r\n";
  EXPECT_EQ(show(text), "\r\nA B" + as_drawn("after\r\n"));
}

TEST_F(ShowFileTest, MorePromptAfterEveryPage) {
  door.page_length = 23;
  s.keyboard.when(MORE, "\r").when(MORE, "\r");
  EXPECT_EQ(show(lines(1, 50)),
            "\r\n" + lines(1, 23) + more_prompt() + lines(24, 46) + more_prompt() + lines(47, 50));
  EXPECT_TRUE(s.keyboard.finished());
}

TEST_F(ShowFileTest, NonstopStopAndTypedAhead) {
  door.page_length = 10;
  // NS at the first prompt: the rest runs without prompts.
  s.keyboard.when(MORE, "ns\r");
  EXPECT_EQ(show(lines(1, 60)), "\r\n" + lines(1, 10) + more_prompt("ns") + lines(11, 60));
  // N stops the display there.
  s.keyboard.when(MORE, "n\r");
  int16_t result = 1;
  EXPECT_EQ(show(lines(1, 60), &result), "\r\n" + lines(1, 10) + more_prompt("n"));
  EXPECT_EQ(result, 0);
  // NS typed ahead after a menu choice: no prompt at all, and the words are used up.
  s.keyboard.type("h ns\r");
  door_input_upper();
  ASSERT_EQ(door_next_token(), 1);
  EXPECT_EQ(show(lines(1, 60)), "\r\n" + lines(1, 60));
  EXPECT_EQ(door_next_token(), 0);
  // Any other word typed ahead is used up too, and paging stays on.
  s.keyboard.type("h x\r").when(MORE, "\r");
  door_input_upper();
  ASSERT_EQ(door_next_token(), 1);
  EXPECT_EQ(show(lines(1, 15)), "\r\n" + lines(1, 10) + more_prompt() + lines(11, 15));
}

TEST_F(ShowFileTest, PageFullAtTheEndOfABlock) {
  door.page_length = 25;
  // 25 lines of 80 bytes fill the page with byte 2000, the block's last.
  std::string page;
  for (int i = 0; i < 25; ++i) page += std::string(78, char('a' + i)) + "\r\n";
  ASSERT_EQ(page.size(), 2000u);
  s.keyboard.when(MORE, "\r");
  const std::string rest = lines(1, 5);
  EXPECT_EQ(show(page + rest), "\r\n" + as_drawn(page) + more_prompt() + rest);
  EXPECT_TRUE(s.keyboard.finished());
  // When the file ends there, no prompt at all.
  EXPECT_EQ(show(page), "\r\n" + as_drawn(page));
}

TEST_F(ShowFileTest, LongLinesCountOnePerEightyTwoBytes) {
  door.page_length = 2;
  // The 82nd and the 164th byte without a line feed each end a line.
  const std::string text = std::string(200, 'a') + "\n" + "tail\r\n";
  // The next page fills with the file's last byte: no prompt for it.
  s.keyboard.when(MORE, "\r");
  EXPECT_EQ(show(text), "\r\n" + as_drawn(std::string(164, 'a')) + more_prompt() +
                            as_drawn(std::string(36, 'a') + "\n") + "tail\r\n");
  EXPECT_TRUE(s.keyboard.finished());
}

TEST_F(ShowFileTest, CtrlKFromTheLocalKeyboardStopsWithinOneByte) {
  door.page_length = 0;
  const std::string text = lines(1, 100);
  s.keyboard.when("line 003", "\x0B");
  int16_t result = 1;
  // The first chunk (254 bytes) was sent when the key came; nothing after it is.
  EXPECT_EQ(show(text, &result), "\r\n" + text.substr(0, 254));
  EXPECT_EQ(result, 0);
}

TEST_F(ShowFileTest, AbortFlagAndEndOfCallStopTheDisplay) {
  door.page_length = 0;
  const std::string text = lines(1, 100);
  // The serial driver sets output_aborted when the caller types Ctrl-K.
  s.keyboard.when_do("line 003", [] { door.output_aborted = 1; });
  EXPECT_EQ(show(text), "\r\n" + text.substr(0, 254));
  // The sysop's F8 ends the call: the display stops at the next byte.
  s.keyboard.when_do("line 003", [this] { s.machine.keyboard().push(pc::scan::F8 << 8); });
  EXPECT_EQ(show(text), "\r\n" + text.substr(0, 254));
  EXPECT_EQ(door.call_ended, 1);
  EXPECT_EQ(door.sysop_return, 1);
}

TEST_F(ShowFileTest, LocalColourIsPutBackAndMinuteTickCleared) {
  previous_video_handler = s.machine.get_vector(0x10);
  s.machine.set_vector(0x10, window_guard_video);
  door.page_length = 0;
  local_set_attr(5);
  door.minute_tick = 1;
  show("\x1b[1;33mYELLOW\r\n");
  EXPECT_EQ(s.attr(2, 1), 0x0E);  // the console drew it in yellow
  EXPECT_EQ(local_get_attr(), 5);
  EXPECT_EQ(door.minute_tick, 0);
}

TEST_F(ShowFileTest, PageLengthsAbove127PageAtThatLength) {
  door.page_length = 200;
  s.keyboard.when(MORE, "\r");
  EXPECT_EQ(show(lines(1, 210)), "\r\n" + lines(1, 200) + more_prompt() + lines(201, 210));
}

}  // namespace

// ---- What the caller receives, through the serial driver and the UART -------------------

class CallerShowFileTest : public ::testing::Test {
 protected:
  // A remote caller without ANSI: the More prompt reaches the caller without colours.
  CallerShowFileTest() {
    s.attach_caller();
    s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH", false, 60, 23));
    std::string path = s.dir.path() + "/DOOR.SYS";
    path_.assign(path.begin(), path.end());
    path_.push_back(0);
    door_init(path_.data(), "", "");
    s.caller.take_received();
  }
  ~CallerShowFileTest() override {
    door_exit();
    door.dropfile_image = nullptr;
  }
  std::string show(const std::string& content) {
    s.dir.write("SCREEN.TXT", content);
    s.caller.take_received();
    EXPECT_EQ(door_show_file("SCREEN.TXT"), 0);
    com_drain();
    return s.caller.take_received();
  }

  test::Scenario s;
  std::vector<char> path_;
};

TEST_F(CallerShowFileTest, EveryByteOnceWithThePrompts) {
  s.caller.when("nonstop? ", "\r").when("nonstop? ", "y\r");
  EXPECT_EQ(show(lines(1, 50)), "\r\n" + lines(1, 23) + more_prompt() + lines(24, 46) +
                                    more_prompt("y") + lines(47, 50));
  EXPECT_TRUE(s.caller.script_finished());
  // ANSI sequences in the file pass through as they are, in both directions of a block.
  std::string art;
  for (int i = 0; i < 300; ++i) art += "\x1b[1;3" + std::to_string(i % 8) + "m#\x1b[0m\r\n";
  door.page_length = 0;
  EXPECT_EQ(show(art), "\r\n" + art);
}

TEST_F(CallerShowFileTest, CallerStopsAtThePromptOrTypesNonstopAhead) {
  s.caller.when("nonstop? ", "n\r");
  EXPECT_EQ(show(lines(1, 50)), "\r\n" + lines(1, 23) + more_prompt("n"));
  // "NS" after the menu choice: the whole file without a prompt.
  s.caller.push("h ns\r");
  door_input_upper();
  ASSERT_EQ(door_next_token(), 1);
  EXPECT_EQ(show(lines(1, 50)), "\r\n" + lines(1, 50));
}

TEST_F(CallerShowFileTest, CtrlKFromTheCallerStopsTheDisplay) {
  door.page_length = 0;
  const std::string text = lines(1, 300);
  s.caller.when("line 003", "\x0B");
  size_t before = s.keyboard.transcript().size();
  std::string got = show(text);
  // What reached the caller is the start of the file, and nothing after the first chunk.
  EXPECT_EQ(got, ("\r\n" + text).substr(0, got.size()));
  EXPECT_LE(got.size(), 2 + 254u);
  // The local screen shows where the display stopped: within one byte of the key. (Line
  // feeds on the window's last row scroll it without reaching the BIOS: they are left out.)
  auto without_lf = [](std::string t) {
    std::erase(t, '\n');
    return t;
  };
  EXPECT_EQ(without_lf(s.keyboard.transcript().substr(before)),
            without_lf("\r\n" + text.substr(0, 254)));
  EXPECT_EQ(door.output_aborted, 0);
  EXPECT_EQ(door.abort_key_enabled, 0);
}
