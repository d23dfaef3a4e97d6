// The door run from start to exit: the exit text, the opening screens, the ANSI question
// and the exit codes, played by a caller on the line.
#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "support/scenario.h"
#include "support/vterm_screen.h"

namespace {

// Base for the tests that play a whole call. Each test gets its own Scenario, writes its files and
// queues the caller's replies first, then starts call(), which returns only once the door has
// exited; the checks read what the run left behind.
class ProgramFlow : public ::testing::Test {
 protected:
  ProgramFlow() {
    s.attach_caller();
    // One question record: 50 + 28 characters plus the line end make 80 bytes.
    s.dir.write("KORVA.DAT", std::string(50, 'Q') + std::string(28, ' ') + "\r\n");
  }
  // Writes the drop file afresh for each call, so ANSI mode and page length are set per test, and
  // returns the door's exit code.
  int call(bool ansi = true, int page_length = 23) {
    s.dir.write("DOOR.SYS", test::remote_door_sys("JOHN SMITH", ansi, 60, page_length));
    return s.run({"DOOR.SYS"});
  }
  // The caller quits at the menu.
  void quit_at_menu() {
    // Replies are used in the order queued, so the two identical entries answer two separate
    // pauses before the menu.
    s.caller.when("Press (Enter) to continue: ", "\r")
        .when("Press (Enter) to continue: ", "\r")
        .when("Your Choice ?? >>  ", "Q\r");
  }
  test::Scenario s;
};

struct ExitTextCase {
  const char* name;
  const char* config;  // nullptr: no KORVA.CFG
  // The complete text expected, both in door.exit_message and at the end of what the caller
  // received.
  const char* text;
};

class ExitText : public ProgramFlow, public ::testing::WithParamInterface<ExitTextCase> {};

TEST_P(ExitText, QuitShowsTheReturnTextBuiltFromTheBbsName) {
  const ExitTextCase& c = GetParam();
  // A null config leaves the directory without KORVA.CFG, which is not the same as writing an
  // empty one.
  if (c.config) s.dir.write("KORVA.CFG", c.config);
  quit_at_menu();
  EXPECT_EQ(call(), 0);
  EXPECT_STREQ(door.exit_message, c.text);
  EXPECT_LE(std::string(door.exit_message).size(), 43u);
  std::string got = s.caller.received();
  // Comparing the tail also shows that no line end follows the text.
  EXPECT_EQ(got.substr(got.size() - std::string(c.text).size()), c.text);  // the last thing sent
}

// Without a name the space before the dots goes too: 13 + 4 = 17 characters. In the last case 13 +
// 30 = 43 leaves no room for the space or the dots.
INSTANTIATE_TEST_SUITE_P(Names, ExitText,
                         ::testing::Values(
                             // 13 + 6 + 1 + 4 = 24 characters, no line end.
                             ExitTextCase{"SixLetters", "ABCDEF\r\nSYSOP\r\n",
                                          "Returning to ABCDEF ...."},
                             ExitTextCase{"NoConfig", nullptr, "Returning to ...."},
                             // 26 characters with the space is the longest that fits in full.
                             ExitTextCase{"LongestThatFits", "ABCDEFGHIJKLMNOPQRSTUVWXY\r\nS\r\n",
                                          "Returning to ABCDEFGHIJKLMNOPQRSTUVWXY ...."},
                             // Longer names are cut with the text at 43 characters.
                             ExitTextCase{"CutToFit", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\r\nS\r\n",
                                          "Returning to ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramFlow, NoConfigurationStillPlays) {
  quit_at_menu();
  EXPECT_EQ(call(), 0);
  EXPECT_NE(s.caller.received().find("ERROR!!  Config File NOT Found"), std::string::npos);
}

// With no drop file the error can only be looked for on the local screen; the caller's line must
// stay silent.
TEST_F(ProgramFlow, StartedWithoutArgumentsFailsToOpenTheDropFile) {
  EXPECT_EQ(s.run({}), 1);
  EXPECT_NE(s.keyboard.transcript().find("ERROR: Unable to open: "), std::string::npos);
  EXPECT_EQ(s.caller.received(), "");
}

TEST_F(ProgramFlow, AnsiOpeningScreenRunsWithoutPausesAndThePageLengthComesBack) {
  std::string screen;
  // Sixty lines are well past the page length of 20, so a paged display would have to stop. Both
  // files hold the same text, so only the way they are shown differs.
  for (int i = 1; i <= 60; ++i) screen += "opening line " + std::to_string(i) + "\r\n";
  s.dir.write("KORVA.OPG", screen);
  s.dir.write("KORVA.HLP", screen);
  s.caller.when("Press (Enter) to continue: ", "\r")
      .when("Press (Enter) to continue: ", "\r")
      .when("Your Choice ?? >>  ", "H\r")
      .when("More: ", "N\r")
      .when("Press (Enter) to continue: ", "\r")
      .when("Your Choice ?? >>  ", "Q\r");
  EXPECT_EQ(call(true, 20), 0);
  std::string got = s.caller.received();
  size_t help = got.find("opening line 1\r\n", got.find("opening line 60"));
  ASSERT_NE(help, std::string::npos);
  EXPECT_EQ(got.substr(0, help).find("More: "), std::string::npos);  // none in KORVA.OPG
  // The help file pauses after 20 lines: the caller's page length.
  size_t more = got.find("More: ", help);
  ASSERT_NE(more, std::string::npos);
  EXPECT_NE(got.substr(help, more - help).find("opening line 20\r\n"), std::string::npos);
  EXPECT_EQ(got.substr(help, more - help).find("opening line 21"), std::string::npos);
}

struct AnsiAnswer {
  const char* name;
  // Typed without the Enter, which the test appends; an empty string is therefore Enter alone.
  const char* typed;
  bool continues;
};

class AnsiQuestion : public ProgramFlow, public ::testing::WithParamInterface<AnsiAnswer> {};

TEST_P(AnsiQuestion, OnlyAnAnswerBeginningWithCContinues) {
  const AnsiAnswer& a = GetParam();
  // Both opening files exist, so the test shows which one a caller without ANSI gets, even after
  // choosing to continue.
  s.dir.write("KORVA.OP", "plain opening\r\n");
  s.dir.write("KORVA.OPG", "ANSI OPENING\r\n");
  // When the answer quits, the menu never comes and its reply stays unused.
  s.caller.when("Press (Enter) to continue: ", "\r")
      .when("any other key to Quit >> ", std::string(a.typed) + "\r")
      .when("Press (Enter) to continue: ", "\r")
      .when("Your Choice ?? >>  ", "Q\r");
  EXPECT_EQ(call(false), 0);
  std::string got = s.caller.received();
  EXPECT_NE(got.find("plain opening"), std::string::npos);
  EXPECT_EQ(got.find("ANSI OPENING"), std::string::npos);
  EXPECT_EQ(got.find("Your Choice ??") != std::string::npos, a.continues);
  // The drop file said no ANSI, so a 1 here comes from the caller's answer.
  EXPECT_EQ(door.ansi_mode, a.continues ? 1 : 0);
  EXPECT_NE(got.find("Returning to ...."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnsiQuestion,
                         ::testing::Values(AnsiAnswer{"LowerC", "c", true},
                                           AnsiAnswer{"Continue", "continue", true},
                                           AnsiAnswer{"Empty", "", false},
                                           AnsiAnswer{"No", "N", false},
                                           AnsiAnswer{"Other", "yes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Carrier drops while the door waits for a menu choice, which gives code 1. Compare the next test,
// where the same exit reason gives code 0.
TEST_F(ProgramFlow, CarrierLostAtTheMenuEndsWithCodeOneAndTheMessageOnlyLocally) {
  s.caller.when("Press (Enter) to continue: ", "\r")
      .when("Press (Enter) to continue: ", "\r")
      .when_do("Your Choice ?? >>  ", [this] { s.caller.set_dcd(false); });
  EXPECT_EQ(call(), 1);
  EXPECT_EQ(door.exit_reason, EXIT_CARRIER_LOST);
  EXPECT_EQ(s.caller.received().find("CARRIER LOST"), std::string::npos);
  EXPECT_NE(s.keyboard.transcript().find("CARRIER LOST!!"), std::string::npos);
  EXPECT_NE(s.caller.received().find("ATH1\r"), std::string::npos);  // the modem hung up
}

TEST_F(ProgramFlow, CallEndingDuringACommandEndsWithCodeZero) {
  // The file's own text is the cue for dropping carrier, so the loss falls inside the H command
  // and not at the prompt.
  s.dir.write("KORVA.HLP", "help\r\n");
  s.caller.when("Press (Enter) to continue: ", "\r")
      .when("Press (Enter) to continue: ", "\r")
      .when("Your Choice ?? >>  ", "H\r")
      .when_do("help", [this] { s.caller.set_dcd(false); });
  EXPECT_EQ(call(), 0);
  EXPECT_EQ(door.exit_reason, EXIT_CARRIER_LOST);
}

TEST_F(ProgramFlow, TheCallersScreenShowsTheTitleFrame) {
  quit_at_menu();
  call();
  // The screen as the caller saw it at the menu prompt.
  test::VtermScreen caller;
  std::string got = s.caller.received();
  // The prompt is 19 characters long, so the cut falls right after it and keeps the later exit
  // output off the screen. rfind picks the last prompt sent.
  caller.feed(got.substr(0, got.rfind("Your Choice ?? >>  ") + 19));
  // Characters are compared as code page 437 bytes, row first: 0xC9 and 0xBC are opposite corners
  // of the double-line frame.
  EXPECT_EQ(caller.ch(3, 2), 0xC9);    // ╔
  EXPECT_EQ(caller.ch(22, 78), 0xBC);  // ╝
  EXPECT_EQ(caller.ch(8, 7), 'E');
  EXPECT_EQ(caller.ch(6, 7), 'H');
  // 0xB4 is 0x80 for blink, 0x30 for the cyan background and 0x04 for red.
  EXPECT_EQ(caller.attr(6, 7), 0xB4);  // blinking red on cyan
  EXPECT_EQ(caller.row(9).substr(18, 50), "Varenhold - [Normal Class Test] or Special Ed Test");
  EXPECT_EQ(caller.attr(9, 14), 0x1F);  // key box: bright white on blue
}

}  // namespace
