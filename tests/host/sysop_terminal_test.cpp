// The sysop's terminal: key bytes to BIOS key codes, cells to UTF-8 and SGR, the frame
// rate, the small-terminal message, and handing the terminal over and back.
#include "host/sysop_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/terminal_keys.h"
#include "host/terminal_render.h"
#include "pc/keyboard.h"

namespace {

using host::KeyDecoder;
using host::ScreenFrame;
using host::ScreenRenderer;
using host::SysopTerminal;
using host::TermKey;

constexpr uint64_t MS = 1'000'000;

// Feeds the bytes as if they all came at time 0. With quiet_at left at 0 the quiet time never
// passes, so an unfinished sequence at the end, such as a lone ESC, gives no key; with a value it
// is settled as of that time.
std::vector<TermKey> decode(const std::string& bytes, uint64_t quiet_at = 0) {
  KeyDecoder d;
  for (char c : bytes) d.feed(uint8_t(c), 0);
  if (quiet_at) d.quiet(quiet_at);
  std::vector<TermKey> keys;
  for (TermKey k; d.next(k);) keys.push_back(k);
  return keys;
}

// A key code has the scan code in the high byte and the character in the low byte: "a" is scan
// 0x1E and character 0x61, so 0x1E61.
TermKey key(uint16_t code) {
  return TermKey{TermKey::KEY, code};
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores; hence DEL_as_Backspace and not a name with spaces.
struct KeyCase {
  const char* name;
  std::string bytes;
  uint16_t code;
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, DecodesToTheBiosKeyCode) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(decode(c.bytes), std::vector<TermKey>{key(c.code)}) << c.name;
}

// Keys that type no character have 0 in the low byte, as F1 with 0x3B00, and Alt with a letter
// does the same: Alt-H is 0x2300. A character that reaches the terminal as UTF-8 has 0 in the high
// byte instead and its code page 437 value below: the two bytes of e acute become 0x0082. Several
// spellings of one key, such as the SS3, "~" and Linux console forms of F1, must all end in the
// same code, and a modifier parameter as in "1;5A" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        KeyCase{"a", "a", 0x1E61}, KeyCase{"Z", "Z", 0x2C5A}, KeyCase{"1", "1", 0x0231},
        KeyCase{"Enter", "\r", 0x1C0D}, KeyCase{"Backspace", "\b", 0x0E08},
        KeyCase{"DEL_as_Backspace", "\x7f", 0x0E08}, KeyCase{"Tab", "\t", 0x0F09},
        KeyCase{"Ctrl_A", "\x01", 0x1E01}, KeyCase{"Ctrl_K", "\x0b", 0x250B},
        KeyCase{"F1_ss3", "\x1bOP", 0x3B00}, KeyCase{"F4_ss3", "\x1bOS", 0x3E00},
        KeyCase{"F1_vt", "\x1b[11~", 0x3B00}, KeyCase{"F5_vt", "\x1b[15~", 0x3F00},
        KeyCase{"F6_vt", "\x1b[17~", 0x4000}, KeyCase{"F8_vt", "\x1b[19~", 0x4200},
        KeyCase{"F10_vt", "\x1b[21~", 0x4400}, KeyCase{"F1_linux", "\x1b[[A", 0x3B00},
        KeyCase{"F5_linux", "\x1b[[E", 0x3F00}, KeyCase{"F3_modified", "\x1b[1;2R", 0x3D00},
        KeyCase{"Alt_H", "\x1bh", 0x2300}, KeyCase{"Alt_X", "\x1bX", 0x2D00},
        KeyCase{"Alt_N", "\x1bn", 0x3100}, KeyCase{"Up", "\x1b[A", 0x4800},
        KeyCase{"Down", "\x1b[B", 0x5000}, KeyCase{"Right", "\x1b[C", 0x4D00},
        KeyCase{"Left_ss3", "\x1bOD", 0x4B00}, KeyCase{"Ctrl_Up", "\x1b[1;5A", 0x4800},
        KeyCase{"Home", "\x1b[H", 0x4700}, KeyCase{"Home_vt", "\x1b[1~", 0x4700},
        KeyCase{"End", "\x1b[F", 0x4F00}, KeyCase{"End_vt", "\x1b[4~", 0x4F00},
        KeyCase{"Ins", "\x1b[2~", 0x5200}, KeyCase{"Del", "\x1b[3~", 0x5300},
        KeyCase{"PgUp", "\x1b[5~", 0x4900}, KeyCase{"PgDn", "\x1b[6~", 0x5100},
        KeyCase{"e_acute_utf8", "\xc3\xa9", 0x0082}, KeyCase{"shade_utf8", "\xe2\x96\x91", 0x00B0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, OrdinaryCharactersCarryTheScanCodesTheBiosGives) {
  // The loop stops before 0x7F because DEL counts as Backspace and gives 0x0E08, so its low byte
  // is not the byte that was fed in.
  for (int ch = 1; ch < 0x7F; ++ch) {
    if (ch == 0x03 || ch == 0x08 || ch == 0x1B) continue;  // Break, Backspace, Esc
    EXPECT_EQ(decode(std::string(1, char(ch))),
              std::vector<TermKey>{key(uint16_t(pc::scan::for_char(uint8_t(ch)) << 8 | ch))})
        << ch;
  }
}

TEST(KeyDecoder, CtrlCIsABreakOfItsOwn) {
  // The literal is cut in two because a hex escape takes every hex digit that follows: "\x03b"
  // would be the single byte 0x3B. The keys around the break keep their places, so the order of
  // typing is not lost.
  EXPECT_EQ(decode("a\x03"
                   "b"),
            (std::vector<TermKey>{key(0x1E61), TermKey{TermKey::BREAK, 0}, key(0x3062)}));
}

TEST(KeyDecoder, LoneEscEndsOnlyAfterTheQuietTime) {
  KeyDecoder d;
  d.feed(0x1B, 10 * MS);
  EXPECT_EQ(d.deadline_ns(), 10 * MS + KeyDecoder::ESC_QUIET_NS);
  // One nanosecond short of the deadline the ESC may still be the start of a sequence, so nothing
  // is given out yet.
  d.quiet(10 * MS + KeyDecoder::ESC_QUIET_NS - 1);
  EXPECT_FALSE(d.pending());
  d.quiet(10 * MS + KeyDecoder::ESC_QUIET_NS);
  TermKey k;
  ASSERT_TRUE(d.next(k));
  EXPECT_EQ(k, key(0x011B));
  // With the ESC settled there is nothing left to wait for. A deadline that stayed behind would go
  // on waking whoever sleeps until it.
  EXPECT_EQ(d.deadline_ns(), KeyDecoder::NEVER);
}

TEST(KeyDecoder, KeysInARowAndEscBeforeASequence) {
  EXPECT_EQ(decode("ab\x1b[Ac"),
            (std::vector<TermKey>{key(0x1E61), key(0x3062), key(0x4800), key(0x2E63)}));
  // The second ESC cannot continue the first, so the first becomes a key at once, without the
  // quiet time, and the second starts the Up sequence.
  EXPECT_EQ(decode("\x1b\x1b[A"), (std::vector<TermKey>{key(0x011B), key(0x4800)}));
  // ESC before a letter makes an Alt key, but ESC before a digit stays two keys. The literal is
  // split because "\x1b1" would be read as one longer hex escape.
  EXPECT_EQ(decode("\x1b"
                   "1"),
            (std::vector<TermKey>{key(0x011B), key(0x0231)}));
  // Alt-O is told from the start of an SS3 sequence by the quiet time.
  EXPECT_EQ(decode("\x1bO", KeyDecoder::ESC_QUIET_NS), std::vector<TermKey>{key(0x1800)});
}

TEST(KeyDecoder, TerminalReportsAndBrokenBytesAreNoKeys) {
  // This is a terminal's answer to a question about its type. It must vanish as a whole; if only
  // its start were dropped, "1;2c" would arrive as typing.
  EXPECT_TRUE(decode("\x1b[?1;2c").empty());
  EXPECT_TRUE(decode("\x1b[99~").empty());
  // A sequence with far too many digits is swallowed up to its final byte, so none of the 40
  // digits comes out as a key.
  EXPECT_TRUE(decode("\x1b[" + std::string(40, '1') + "~").empty());
  // 0xFF never occurs in UTF-8, and 0x80 can only continue a character that was already begun.
  EXPECT_TRUE(decode("\xff\x80").empty());
  // A broken UTF-8 character is dropped, the byte after it stands.
  EXPECT_EQ(decode("\xc3"
                   "a"),
            std::vector<TermKey>{key(0x1E61)});
}

// The low four bits of an attribute are the foreground, bits 4 to 6 the background and bit 7
// blinking. The PC counts blue as 1 and red as 4, SGR the other way round: 0x1E is foreground 14,
// bright yellow, so 93, on background 1, blue, so 44. Each string begins with 0, which also ends
// the blinking a cell before it may have switched on.
TEST(Render, AttributesBecomeSixteenColourSgr) {
  EXPECT_EQ(host::sgr_for_attr(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(host::sgr_for_attr(0x70), "\x1b[0;30;47m");
  EXPECT_EQ(host::sgr_for_attr(0x0B), "\x1b[0;96;40m");  // light cyan
  EXPECT_EQ(host::sgr_for_attr(0xF0), "\x1b[0;30;47;5m");
  EXPECT_EQ(host::sgr_for_attr(0x1E), "\x1b[0;93;44m");  // yellow on blue
  EXPECT_EQ(host::sgr_for_attr(0x4C), "\x1b[0;91;41m");  // light red on red
  EXPECT_EQ(host::sgr_for_attr(0x08), "\x1b[0;90;40m");  // dark grey
  EXPECT_EQ(host::sgr_for_attr(0x36), "\x1b[0;33;46m");  // brown on cyan
}

TEST(Render, FirstFrameIsDrawnInFull) {
  ScreenRenderer r;
  ScreenFrame f;
  f.cells[0][0] = {0x01, 0x07};  // a control code shows its glyph
  std::string out;
  r.draw(f, out);
  std::string head = "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40m\xe2\x98\xba ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - 6), "\x1b[1;1H");
  // Every row placed (9 of "\e[r;1H", 16 of "\e[rr;1H"), one colour, 1999 spaces and the
  // 3-byte glyph, the clear before and the cursor after.
  EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
  // This adds up to 8 + 54 + 112 + 10 + 1999 + 3 + 6 = 2192 bytes. One colour change or cursor
  // move more than needed would show up here.
  EXPECT_EQ(out.size(), 8u + 9 * 6 + 16 * 7 + 10 + 1999 + 3 + 6);
}

TEST(Render, LaterFramesSendOnlyTheChangedCells) {
  ScreenRenderer r;
  ScreenFrame f;
  std::string out;
  r.draw(f, out);
  out.clear();
  r.draw(f, out);
  EXPECT_EQ(out, "");  // nothing changed, nothing sent

  f.cells[2][5] = {'A', 0x1E};
  f.cells[2][6] = {0xC9, 0x1E};  // ╔
  f.cells[2][7] = {'B', 0x1E};
  f.cells[2][7] = ScreenFrame{}.cells[0][0];  // back to what the terminal shows
  f.cells[4][0] = {0xB0, 0xF0};               // ░ blinking
  f.cursor_row = 2;
  f.cursor_col = 7;
  r.draw(f, out);
  // Positions count from 1 on the terminal, so row 2, column 5 is "3;6H". The two changed cells
  // lie side by side in one colour and share one position and one colour string. The cell at
  // column 7 ended as it was and is not sent. The cursor goes last, to row 2, column 7, because
  // drawing the cells has moved it.
  EXPECT_EQ(out,
            "\x1b[3;6H\x1b[0;93;44mA\xe2\x95\x94"
            "\x1b[5;1H\x1b[0;30;47;5m\xe2\x96\x91"
            "\x1b[3;8H");

  out.clear();
  f.cursor_col = 9;
  r.draw(f, out);
  EXPECT_EQ(out, "\x1b[3;10H");  // the cursor alone moved
}

TEST(Render, AfterColumnEightyTheNextCellIsPlacedNotWrappedInto) {
  ScreenRenderer r;
  ScreenFrame f;
  std::string out;
  r.draw(f, out);
  out.clear();
  f.cells[0][79] = {'X', 0x07};
  f.cells[1][0] = {'Y', 0x07};
  r.draw(f, out);
  // After a character in column 80 terminals differ on where the cursor stands, so the first cell
  // of the next row gets a position of its own although it follows directly. No colour is sent, as
  // 0x07 is still set from the full frame. The last move brings the cursor back to the frame's
  // 0,0.
  EXPECT_EQ(out, "\x1b[1;80HX\x1b[2;1HY\x1b[1;1H");
}

// A terminal on pipes: keys written into one, the screen read from the other.
class PipeTerminal : public ::testing::Test {
 protected:
  PipeTerminal() {
    EXPECT_EQ(pipe(keys_), 0);
    EXPECT_EQ(pipe(screen_), 0);
    // Without this the read loop in drawn() would block once the pipe is empty instead of ending.
    fcntl(screen_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeTerminal() override {
    // The terminal goes before the descriptors it writes to are closed, so that whatever it sends
    // on its way out still has an open pipe.
    term.reset();
    for (int fd : {keys_[0], keys_[1], screen_[0], screen_[1]}) close(fd);
  }
  // A pipe has no window size to ask for, so the tests hand one in; the default is just large
  // enough for the screen.
  void open(SysopTerminal::Size size = SysopTerminal::NEEDED) {
    term = std::make_unique<SysopTerminal>(keys_[0], screen_[1], false, size);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // Takes everything out of the pipe, so each call returns only what was drawn since the last one.
  // Several tests call it just to throw away the opening output.
  std::string drawn() {
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = read(screen_[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    return out;
  }
  std::vector<TermKey> keys() {
    std::vector<TermKey> out;
    for (TermKey k; term->next_key(k);) out.push_back(k);
    return out;
  }
  static ScreenFrame frame_with(const std::string& text, int row = 0) {
    ScreenFrame f;
    for (size_t i = 0; i < text.size(); ++i) f.cells[row][i] = {uint8_t(text[i]), 0x70};
    return f;
  }

  int keys_[2] = {-1, -1}, screen_[2] = {-1, -1};
  std::unique_ptr<SysopTerminal> term;
};

TEST_F(PipeTerminal, TakesTheAlternateScreenAndGivesItBackWithAFarewell) {
  open();
  // The first sequence switches to the alternate screen, the second turns off automatic wrapping,
  // so a character in the last column cannot scroll the picture.
  EXPECT_EQ(drawn(), "\x1b[?1049h\x1b[?7l");
  term->close("bye");
  // The order matters: colour, wrapping and cursor are put right first, then the alternate screen
  // is left, and only then comes the farewell. Sent any earlier, "bye" would vanish together with
  // the alternate screen.
  EXPECT_EQ(drawn(), "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049lbye\r\n");
  EXPECT_TRUE(term->headless());
}

TEST_F(PipeTerminal, KeysAreReadAndALoneEscWaitsForTheQuietTime) {
  open();
  type("\x1b[15~x\x1b");
  term->poll(0);
  // F5 and x are complete and come out at once. The ESC at the end may still begin a sequence, so
  // it is held back and shows only as the next event.
  EXPECT_EQ(keys(), (std::vector<TermKey>{key(0x3F00), key(0x2D78)}));
  EXPECT_EQ(term->next_event_ns(), KeyDecoder::ESC_QUIET_NS);
  term->poll(KeyDecoder::ESC_QUIET_NS);
  EXPECT_EQ(keys(), std::vector<TermKey>{key(0x011B)});
  EXPECT_EQ(term->wait_fd(), keys_[0]);
}

TEST_F(PipeTerminal, FramesComeAtMostFiftyTimesASecond) {
  open();
  drawn();
  term->show(frame_with("ONE"), 0);
  EXPECT_NE(drawn().find("ONE"), std::string::npos);
  term->show(frame_with("TWO"), 5 * MS);
  EXPECT_EQ(drawn(), "");  // too soon: kept for later
  // The next frame counts from the last one drawn, at 0, and not from the moment TWO was handed
  // over at 5 ms. Frames that keep coming therefore cannot push the drawing back further and
  // further.
  EXPECT_EQ(term->next_event_ns(), SysopTerminal::FRAME_NS);
  term->poll(SysopTerminal::FRAME_NS - 1);
  EXPECT_EQ(drawn(), "");
  term->poll(SysopTerminal::FRAME_NS);
  // Only what changed; the colour again, as the full frame ended in light grey.
  EXPECT_EQ(drawn(), "\x1b[1;1H\x1b[0;30;47mTWO\x1b[1;1H");
}

TEST_F(PipeTerminal, SmallTerminalShowsAMessageAndTheScreenOnceItIsLargeEnough) {
  // Both sides are too small here, 60 columns for 80 and 20 rows for 25.
  open({60, 20});
  drawn();
  term->set_too_small_note("WATCH IT ELSEWHERE");
  term->show(frame_with("STATUS"), 0);
  std::string out = drawn();
  EXPECT_NE(out.find("KORVA needs a terminal of at least 80x25 (this one is 60x20)"),
            std::string::npos);
  EXPECT_NE(out.find("\r\nWATCH IT ELSEWHERE"), std::string::npos);
  // Asked again now and then while the message stands, however quiet the door is.
  term->poll(0);
  EXPECT_EQ(term->next_event_ns(), SysopTerminal::SIZE_CHECK_NS);
  EXPECT_EQ(out.find("STATUS"), std::string::npos);
  EXPECT_TRUE(term->too_small());

  term->set_fixed_size({100, 30});
  // No second show() is needed: the frame handed over while the message stood was kept. The size
  // check finds 100x30, and because the message covers the terminal the kept frame is drawn in
  // full, not as changes.
  term->poll(SysopTerminal::SIZE_CHECK_NS);
  out = drawn();
  EXPECT_EQ(out.substr(0, 8), "\x1b[0m\x1b[2J");  // drawn in full
  EXPECT_NE(out.find("STATUS"), std::string::npos);
  EXPECT_FALSE(term->too_small());
}

TEST_F(PipeTerminal, SuspendGivesTheTerminalAwayAndResumeDrawsEverythingAgain) {
  open();
  term->show(frame_with("SCREEN"), 0);
  drawn();
  term->suspend();
  // The alternate screen is not left here, unlike on close(); only colour, wrapping and cursor are
  // put right for the child.
  EXPECT_EQ(drawn(), "\x1b[0m\x1b[?7h\x1b[?25h");  // the screen stays as drawn
  EXPECT_EQ(term->wait_fd(), -1);
  type("q");
  // A frame interval has passed, so poll() could act if it were allowed to. The byte must stay in
  // the pipe, where a child on the same terminal would find it.
  term->poll(SysopTerminal::FRAME_NS);
  EXPECT_TRUE(keys().empty());  // the child's key, not ours
  // There is no timer either, so a suspended terminal wakes nobody.
  EXPECT_EQ(term->next_event_ns(), SysopTerminal::NEVER);
  term->resume();
  term->poll(2 * SysopTerminal::FRAME_NS);
  std::string out = drawn();
  // Resuming sets up the terminal as on opening and clears it, since the child may have written
  // anywhere and the renderer's memory of the screen no longer holds.
  std::string head = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("SCREEN"), std::string::npos);
}

TEST(SysopTerminalHeadless, DrawsNothingAndReadsNothing) {
  // A terminal made without descriptors is headless. show(), poll() and next_key() can still be
  // called on it, so callers need no check of their own before each call.
  SysopTerminal t;
  EXPECT_TRUE(t.headless());
  EXPECT_EQ(t.wait_fd(), -1);
  t.show(ScreenFrame{}, 0);
  t.poll(0);
  TermKey k;
  EXPECT_FALSE(t.next_key(k));
  EXPECT_EQ(t.next_event_ns(), SysopTerminal::NEVER);
}

TEST(SysopTerminalPty, RawWhileOpenAndRestoredOnClose) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process, which the
  // check of is_controlling_terminal() below depends on.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // A new pseudo-terminal has no useful size. This odd one, 132x43, shows that size() asks the
  // terminal and does not fall back on 80x25.
  winsize ws{};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ioctl(slave, TIOCSWINSZ, &ws);
  EXPECT_FALSE(SysopTerminal::is_controlling_terminal(slave));  // a terminal, but not ours
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    SysopTerminal t(slave, slave, false);
    termios now{};
    tcgetattr(slave, &now);
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO | ISIG));  // Ctrl-C comes as a byte
    EXPECT_EQ(t.size(), (SysopTerminal::Size{132, 43}));
    // suspend() restores the settings from before the constructor, so a child gets a terminal in
    // line mode; resume() has to make it raw again.
    t.suspend();
    tcgetattr(slave, &now);
    EXPECT_TRUE(now.c_lflag & ICANON);
    t.resume();
    tcgetattr(slave, &now);
    EXPECT_FALSE(now.c_lflag & ICANON);
  }
  termios after{};
  tcgetattr(slave, &after);
  // The whole flag words are compared, not just ICANON, so a bit changed by the suspend and resume
  // in between would be noticed.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(slave);
  close(master);
}

}  // namespace
