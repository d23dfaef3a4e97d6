// The question file and the answer mask: which record comes next, what the mask shows and
// how much of a guess is compared.
#include "game/questions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/output.h"
#include "game/game_state.h"
#include "game_fixture.h"
#include "support/scenario.h"

namespace {

// Covers the path from the question file to a judged guess: next_question picks a record,
// draw_answer_mask shows its shape and returns a count n, read_guess takes the typing, and
// guess_matches compares the first n characters. The place in the file is kept in
// game.QuestionNumber, the last question asked, and not in the stream, so tests set it to choose
// where to start. Screen checks read back the scenario's screen, where column c is index c - 1 of
// a row.
class QuestionFileTest : public ::testing::Test {
 protected:
  void SetUp() override { game_test::local_caller("JOHN SMITH"); }
  // Asks the next question of a file holding `bytes`; the record's question text.
  std::string next(const std::string& bytes, bool* complete = nullptr) {
    // The file is written and opened anew each time, so nothing but game.QuestionNumber carries
    // over from one question to the next.
    s.dir.write("KORVA.DAT", bytes);
    pc::DosStream* f = pc::dos_fopen("KORVA.DAT", "r");
    QuestionRecord r;
    const bool ok = next_question(f, r);
    pc::dos_fclose(f);
    if (complete) *complete = ok;
    // The question field is padded with spaces, so the text ends at the first double space. A
    // failed read gives an empty string, which is why callers who must tell the two apart pass
    // complete.
    return ok ? std::string(r.question).substr(0, std::string(r.question).find("  ")) : "";
  }
  test::Scenario s;
};

std::vector<std::string> answers(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("A" + std::to_string(i));
  return out;
}

TEST_F(QuestionFileTest, RecordsComeInTurnAndWrapAfterTheLast) {
  const std::string five = game_test::dat_file(answers(5));
  EXPECT_EQ(next(five), "QUESTION 1");
  EXPECT_EQ(game.QuestionNumber, 1);
  // Set to 4, the next is record 5, the last in the file; the call after it finds no sixth and
  // starts over at 1.
  game.QuestionNumber = 4;
  EXPECT_EQ(next(five), "QUESTION 5");
  EXPECT_EQ(next(five), "QUESTION 1");
  EXPECT_EQ(game.QuestionNumber, 1);
}

TEST_F(QuestionFileTest, RecordFourHundredTenIsFollowedByRecordOne) {
  // 500 records, so the step from 410 back to 1 comes from the limit and not from the end of the
  // file.
  const std::string many = game_test::dat_file(answers(500));
  game.QuestionNumber = 409;
  EXPECT_EQ(next(many), "QUESTION 410");
  EXPECT_EQ(next(many), "QUESTION 1");
}

TEST_F(QuestionFileTest, AnswerFieldEndsWithTheLineFeed) {
  s.dir.write("KORVA.DAT", game_test::dat_line("WHO?", "K-9 UNIT"));
  pc::DosStream* f = pc::dos_fopen("KORVA.DAT", "r");
  QuestionRecord r;
  ASSERT_TRUE(next_question(f, r));
  pc::dos_fclose(f);
  // 28 characters of answer and the line feed make 29. The stream is opened in text mode, so the
  // carriage return before the line feed is dropped.
  EXPECT_EQ(std::string(r.answer), "K-9 UNIT" + std::string(20, ' ') + "\n");
  EXPECT_EQ(std::string(r.question), "WHO?" + std::string(46, ' '));
}

// Records behind a Ctrl-Z are never asked, wherever the last question asked stands.
TEST_F(QuestionFileTest, CtrlZEndsTheData) {
  const std::string five = game_test::dat_file(answers(5));
  struct Case {
    size_t ctrl_z_at;
    int16_t last_asked;
    const char* next;
  };
  // Records start at bytes 0, 80 and 160, so a Ctrl-Z at 160 is the first byte of record 3 and one
  // at 100 falls inside record 2. When the next record is not whole before the Ctrl-Z, the search
  // goes back to record 1.
  const Case cases[] = {
      {160, 1, "QUESTION 2"},  // before it
      {160, 2, "QUESTION 1"},  // the record it starts
      {160, 3, "QUESTION 1"},  // a record behind it
      {100, 3, "QUESTION 1"},  // behind one in the middle of a record
      {100, 1, "QUESTION 1"},  // the record it cuts short
  };
  for (const Case& c : cases) {
    std::string file = five;
    file[c.ctrl_z_at] = '\x1a';
    game.QuestionNumber = c.last_asked;
    EXPECT_EQ(next(file), c.next) << c.ctrl_z_at << " after " << c.last_asked;
  }
}

TEST_F(QuestionFileTest, LinesOfSeventyNineAndABareLineFeedReadTheSame) {
  std::string line = game_test::dat_line("QUESTION 1", "ABC");
  // The X stands where the carriage return usually is. The line is still 80 bytes, so record 2 is
  // still found at byte 80, but the 29th answer character is now the X and no line feed is stored.
  line = line.substr(0, 78) + "X\n";  // 80 bytes, the answer field holds the X
  s.dir.write("KORVA.DAT", line + line);
  pc::DosStream* f = pc::dos_fopen("KORVA.DAT", "r");
  QuestionRecord r;
  game.QuestionNumber = 1;
  ASSERT_TRUE(next_question(f, r));
  pc::dos_fclose(f);
  EXPECT_EQ(game.QuestionNumber, 2);
  EXPECT_EQ(std::string(r.answer), "ABC" + std::string(25, ' ') + "X");
}

TEST_F(QuestionFileTest, FileWithoutACompleteRecordAsksNothing) {
  // An empty file, a record without its line end, and data hidden from the first byte on. The
  // question number must stay at 7, or a broken file would cost the player their place.
  for (const std::string& bytes :
       {std::string(), std::string(78, 'x'), std::string("\x1a") + std::string(200, 'x')}) {
    game.QuestionNumber = 7;
    bool complete = true;
    next(bytes, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(game.QuestionNumber, 7);
  }
}

// The mask on row 13 from column 10, read back from the screen.
struct MaskCase {
  // n is the number of letters and digits, but at least 1, and is what guess_matches is later
  // given as the length to compare.
  const char* answer;
  const char* mask;
  int n;
};

class MaskTest : public QuestionFileTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTest, ShowsTheShapeAndCountsLettersAndDigits) {
  std::string field = GetParam().answer;
  // Rebuilds the field as next_question delivers it: 28 characters padded with spaces, then the
  // line feed.
  field.resize(28, ' ');
  field += '\n';
  EXPECT_EQ(draw_answer_mask(field.c_str(), 13, 10), GetParam().n);
  const std::string mask = GetParam().mask;
  EXPECT_EQ(s.row(13).substr(9, mask.size()), mask);
}

INSTANTIATE_TEST_SUITE_P(Answers, MaskTest,
                         ::testing::Values(MaskCase{"K-9 UNIT", "*-# ****", 6},
                                           MaskCase{"2047", "####", 4}, MaskCase{"?!", "?!", 1},
                                           MaskCase{"", "    ", 1},
                                           MaskCase{"A,B/C:\"D", "* * *  *", 4},
                                           MaskCase{"$^%&()'@.", "$^%&()'@.", 1},
                                           MaskCase{"AB\xff"
                                                    "C",
                                                    "** *", 3}));

TEST_F(QuestionFileTest, MaskColoursFollowTheColourInForce) {
  std::string field = std::string("2A3") + std::string(25, ' ') + "\n";
  // The mask sets no colour for a leading digit, so the colour in force has to be set first. The
  // first letter switches to bright white, and nothing switches back for the digit after it.
  door_ansi_puts(GameColors[13]);
  draw_answer_mask(field.c_str(), 13, 10);
  EXPECT_EQ(s.attr(13, 10), 0x1D);  // '#' in the question's 1;35;44
  EXPECT_EQ(s.attr(13, 11), 0x1F);  // '*' in 1;37;44
  EXPECT_EQ(s.attr(13, 12), 0x1F);  // '#' after it keeps 1;37;44
}

TEST_F(QuestionFileTest, BoughtLettersAreRevealedEverywhereTheyStand) {
  std::string field = std::string("K-9 UNIT") + std::string(20, ' ') + "\n";
  // Zeros are unused slots and Z is not in the answer, so U alone is uncovered. The count stays 6,
  // since a revealed letter is still part of the answer.
  const char letters[5] = {'U', 0, 'Z', 0, 0};
  EXPECT_EQ(draw_answer_mask(field.c_str(), 17, 8, letters, 5), 6);
  EXPECT_EQ(s.row(17).substr(7, 8), "*-# U***");
}

struct GuessCase {
  const char* guess;
  bool right;
};

class GuessTest : public ::testing::TestWithParam<GuessCase> {};

// n counts letters and digits, but the comparison runs over the field as it stands, with its
// hyphen and space: six characters are K-9 UN. What follows them is ignored, so K-9 UNXYZ passes,
// while K9 UNIT differs at the second character and K-9 U is one short.
TEST_P(GuessTest, OnlyTheFirstNCharactersAreCompared) {
  const std::string field = "K-9 UNIT" + std::string(20, ' ') + "\n";
  EXPECT_EQ(guess_matches(field.c_str(), GetParam().guess, 6), GetParam().right)
      << GetParam().guess;
}

INSTANTIATE_TEST_SUITE_P(KNineUnit, GuessTest,
                         ::testing::Values(GuessCase{"K-9 UNIT", true}, GuessCase{"K-9 UN", true},
                                           GuessCase{"K-9 UNXYZ", true},
                                           GuessCase{"K9 UNIT", false}, GuessCase{"K-9 U", false},
                                           GuessCase{"", false}));

// The comparison is exact and read_guess delivers upper case, so an answer stored with lower-case
// letters among its first n characters cannot be guessed.
TEST(GuessMatches, LowerCaseAnswerNeverMatchesAnUpperCasedGuess) {
  const std::string field = "Abc" + std::string(25, ' ') + "\n";
  EXPECT_FALSE(guess_matches(field.c_str(), "ABC", 3));
}

// A blank answer has n = 1 from the mask, so the first space of the guess decides and the X is
// never looked at.
TEST(GuessMatches, SpacesOnlyAnswerTakesAnyGuessBeginningWithASpace) {
  const std::string field = std::string(28, ' ') + "\n";
  EXPECT_TRUE(guess_matches(field.c_str(), " X", 1));
  EXPECT_FALSE(guess_matches(field.c_str(), "", 1));
}

TEST_F(QuestionFileTest, WorthIsPaddedSoNoOldDigitStays) {
  show_worth(3000);
  // Without the padding the last 0 of 3000 would stay and the worth would read 8000.
  show_worth(800);
  EXPECT_EQ(s.row(20).substr(62, 4), "800 ");
  EXPECT_EQ(s.attr(20, 63), 0x1B);  // 1;36;44
}

TEST_F(QuestionFileTest, GuessIsReadInUpperCase) {
  s.keyboard.type("k-9 unit\r");
  char guess[31];
  read_guess(15, 10, 29, guess);
  EXPECT_STREQ(guess, "K-9 UNIT");
  // The echo stays as typed; the upper case is in the buffer alone. The field is 28 cells wide, 8
  // typed and 20 still holding the fill character, with the hint right behind it.
  EXPECT_EQ(s.row(15).substr(9, 46), "k-9 unit" + std::string(20, '\xB0') + "  Enter your guess");
}

}  // namespace
