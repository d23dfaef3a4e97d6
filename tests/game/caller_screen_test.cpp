// Remote calls on COM1: what the caller's own ANSI terminal shows, read back through an
// independent terminal emulator (libvterm) from the bytes the caller received; and calls
// that end when the carrier drops.
#include <gtest/gtest.h>

#include <string>

#include "game/game_state.h"
#include "game_fixture.h"
#include "support/scenario.h"
#include "support/vterm_screen.h"

namespace {

// Runs complete remote calls and checks what the caller's terminal would display. Each test queues
// its answers and hooks on s.caller before s.run plays them. A hook that inspects the screen calls
// snapshot first, which replays every byte received so far into a new emulator, so text() and
// attr() describe that moment of the call. The carrier tests drop DCD from such a hook and then
// check the exit code, along with the hang-up or the saved files.
class CallerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_test::remote_call(s);
    s.attach_caller();
  }
  // The caller's screen as it stands now, on a VT-style terminal (libvterm), which does
  // not home the cursor on ESC [2J as ANSI.SYS does: the door's own home must place it.
  void snapshot() {
    screen = std::make_unique<test::VtermScreen>();
    screen->feed(s.caller.received());
  }
  // Columns count from 1 as on the terminal, while substr counts from 0. Only valid after
  // snapshot(), since screen is null until then.
  std::string text(int row, int col, int length) const {
    return screen->row(row).substr(size_t(col - 1), size_t(length));
  }
  test::Scenario s;
  std::unique_ptr<test::VtermScreen> screen;
};

TEST_F(CallerScreenTest, TestingRoomFrameMaskAndPointsBox) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r").when("Your Choice", "K\r");
  s.caller.when("Press (Enter)", "\r");
  std::string first_mask, second_mask;
  s.caller.when_do("Enter your guess", [&] {
    snapshot();
    // The frame is 1 + 28 + 16 + 28 + 1 = 74 columns wide. The label's bracket stands in column
    // 31, so the colour check at column 32 hits its first letter.
    EXPECT_EQ(text(8, 2, 74), "\xC9" + std::string(28, '\xCD') + "[VARENHOLD     ]" +
                                  std::string(28, '\xCD') + "\xBB");
    // Attributes are PC text bytes, background in the high half and foreground in the low: 0x1F is
    // bright white on blue.
    EXPECT_EQ(screen->attr(8, 2), 0x1F);   // 1;37;44
    EXPECT_EQ(screen->attr(8, 32), 0x1E);  // label in 1;33;44
    EXPECT_EQ(text(10, 9, 10), "QUESTION 1");
    EXPECT_EQ(screen->attr(10, 9), 0x1D);  // 1;35;44
    EXPECT_EQ(text(12, 6, 40), "\xDA" + std::string(38, '\xC4') + "\xBF");
    first_mask = text(13, 10, 8);
    EXPECT_EQ(screen->attr(13, 10), 0x1F);
    EXPECT_EQ(text(19, 60, 10), "\xDA" + std::string(8, '\xC4') + "\xBF");
    EXPECT_EQ(text(20, 63, 4), "3000");
    EXPECT_EQ(screen->attr(20, 63), 0x1B);  // 1;36;44
    EXPECT_EQ(text(15, 10, 46), std::string(28, '\xB0') + "  Enter your guess");
    EXPECT_EQ(text(18, 57, 15), "Points Possible");
  });
  // Answers the prompt that the hook above was waiting for. Lower case and a shortened answer are
  // accepted here: the call still ends with full points for all three questions.
  s.caller.after_ms(0, "k-9 un\r");
  s.caller.when_do("Enter your guess", [&] {
    snapshot();
    second_mask = text(13, 10, 4);
    EXPECT_EQ(screen->attr(13, 10), 0x1D);  // digits keep the question's colour
    EXPECT_EQ(text(17, 10, 32), std::string(32, ' ')) << "a fresh screen for question 2";
  });
  s.caller.after_ms(0, "2047\r").when("Enter your guess", "ALPHA\r");
  s.caller.when("Press (Enter)", "\r").when("Your Choice", "Q\r");
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  // The mask of K-9 UNIT: letters become *, digits become #, and the hyphen and the blank stay.
  EXPECT_EQ(first_mask, "*-# ****");
  EXPECT_EQ(second_mask, "####");
  EXPECT_EQ(game.PlayerPoints, 9000);
}

// The caller's Backspace arrives as DEL, as most terminals send it: it corrects a menu
// choice and a guess, which is judged as corrected and shown so.
TEST_F(CallerScreenTest, CallersDelCorrectsAChoiceAndAGuess) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r");
  s.caller.when("Your Choice", "B\x7FK\r").when("Press (Enter)", "\r");
  s.caller.when("Enter your guess", "K-9 UNIX\x7FT\r");
  s.caller.when("Enter your guess", "2047\r").when("Enter your guess", "ALPHA\r");
  s.caller.when("Press (Enter)", "\r").when("Your Choice", "Q\r");
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  EXPECT_EQ(game.PlayerPoints, 9000);  // every guess right at the first try
  EXPECT_NE(s.caller.received().find("K-9 UNIX\b \bT"), std::string::npos);
}

TEST_F(CallerScreenTest, SpecialEducationLetterBoxesAndRevealedMask) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r").when("Your Choice", "S\r");
  s.caller.when("[N]o", "Y\r").when("Your Choice", "K\r").when("Press (Enter)", "\r");
  s.caller.when("How many do you want to guess ( )", "2\r").after_ms(0, "u\r").after_ms(0, "9\r");
  s.caller.when_do("Enter your guess", [&] {
    snapshot();
    EXPECT_EQ(text(11, 31, 16), "[  SPECIAL ED  ]");
    EXPECT_EQ(text(12, 5, 10), "\xDA" + std::string(8, '\xC4') + "\xBF");
    EXPECT_EQ(text(12, 62, 10), "\xDA" + std::string(8, '\xC4') + "\xBF");
    EXPECT_EQ(text(13, 9, 1), "u");
    EXPECT_EQ(text(13, 23, 1), "9");
    EXPECT_EQ(text(15, 9, 10), "QUESTION 1");
    // The two bought characters, 9 and U, now show in the mask of K-9 UNIT, although the u was
    // typed in lower case.
    EXPECT_EQ(text(17, 8, 8), "*-9 U***");
    // Two characters at 200 points each: 3000 - 400 = 2600.
    EXPECT_EQ(text(20, 63, 4), "2600");
    EXPECT_EQ(text(9, 9, 63), "200 points for each letter!!  How many do you want to guess (2)");
  });
  s.caller.after_ms(0, "X\r").when("Enter your guess", "Y\r").when("Enter your guess", "Z\r");
  s.caller.when("Press (Enter)", "\r").when("Your Choice", "Q\r");
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  EXPECT_EQ(game.PlayerPoints, 0);
}

TEST_F(CallerScreenTest, TitleScreenOnTheCallersTerminal) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r");
  s.caller.when_do("Your Choice ?? >>  ", [&] {
    snapshot();
    EXPECT_EQ(text(3, 33, 9), "Zenthoria");
    EXPECT_EQ(text(3, 8, 8), "Ver: 2.1");
    EXPECT_EQ(screen->attr(3, 33), 0x30);  // 0;30;46
    EXPECT_EQ(text(12, 14, 39), " B   Briefing Room - See how you rate w");
    // Bit 7 of the attribute byte is the blink flag.
    EXPECT_EQ(screen->attr(6, 7) & 0x80, 0x80);  // the blinking H
    EXPECT_EQ(text(21, 14, 17), "Your Choice ?? >>");
  });
  s.caller.after_ms(0, "Q\r");
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
}

TEST_F(CallerScreenTest, CarrierLostAtTheMenuPromptEndsWithCodeOne) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r");
  // No answer follows, so the lost carrier is what gets the call out of this prompt.
  s.caller.when_do("Your Choice ?? >>  ", [&] { s.caller.set_dcd(false); });
  EXPECT_EQ(s.run({"DOOR.SYS"}), 1);
  EXPECT_GE(s.caller.dtr_drops(), 1);
}

TEST_F(CallerScreenTest, CarrierLostInTheMiddleOfATestSavesThePointsSoFar) {
  s.caller.when("Press (Enter)", "\r").when("Press (Enter)", "\r").when("Your Choice", "K\r");
  s.caller.when("Press (Enter)", "\r").when("Enter your guess", "K-9 UNIT\r");
  s.caller.when_do("Enter your guess", [&] { s.caller.set_dcd(false); });
  // Unlike the drop at the menu, a drop during a test returns 0.
  EXPECT_EQ(s.run({"DOOR.SYS"}), 0);
  const std::string records = s.dir.read("KRVAUSER.FIL");
  // The points field begins at byte 40 of the record and is closed by a NUL. The explicit length 5
  // keeps that NUL in the expected string.
  EXPECT_EQ(records.substr(40, 5), std::string("3000\0", 5));
  EXPECT_EQ(s.dir.read("index.hs"), "003000" + std::string(27, ' ') + "JOHN SMITH\r\n\r");
}

}  // namespace
