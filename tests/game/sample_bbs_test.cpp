// The sample door directory a sysop copies: its question file is well formed, and every
// screen it ships fits the caller's 80x25 screen above the sysop's two status rows, and
// above the prompt that follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "support/vterm_screen.h"
#include "sysop/check_all.h"

namespace {

std::string sample(const std::string& name) {
  std::ifstream in(std::string(KORVA_SOURCE_DIR) + "/bbs/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SampleBbs, QuestionFileRecordsAreWholeAndAnswersUpperCase) {
  const std::string dat = sample("KORVA.DAT");
  ASSERT_FALSE(dat.empty());
  ASSERT_EQ(dat.size() % 80, 0u);
  EXPECT_LE(dat.size() / 80, 410u);
  for (size_t at = 0; at < dat.size(); at += 80) {
    const std::string record = dat.substr(at, 80);
    EXPECT_EQ(record.substr(78), "\r\n") << "record " << at / 80 + 1;
    EXPECT_EQ(record.substr(0, 78).find_first_of("\r\n\x1a"), std::string::npos);
    const std::string answer = record.substr(50, 28);
    EXPECT_NE(answer.find_first_not_of(' '), std::string::npos) << "record " << at / 80 + 1;
    for (char c : answer) EXPECT_FALSE(c >= 'a' && c <= 'z') << answer;
  }
}

TEST(SampleBbs, ShipsTheEmptyFilesTheGameExpectsToFind) {
  for (const char* name : {"KRVAUSER.FIL", "index.hs"}) {
    std::ifstream in(std::string(KORVA_SOURCE_DIR) + "/bbs/" + name, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << name;
    EXPECT_EQ(sample(name), "") << name;
  }
}

// Each screen as the game shows it: the screen cleared (the caller's terminal homes the
// cursor), the display's opening line end, then the file. `prompt_row` is the row of the
// prompt after it: the file writes above it, and only its final line end reaches it (for
// KORVA.OP, the row before the line end the game adds ahead of its prompt).
TEST(SampleBbs, ScreensStayAboveTheirPrompt) {
  struct Case {
    const char* file;
    int prompt_row;
    bool paged;  // shown with the caller's page length (23 by default)
  };
  for (const Case& c :
       {Case{"KORVA.OPG", 23, false}, Case{"TRAINING.RM", 23, false}, Case{"TESTING.RM", 23, false},
        Case{"SPECIAL.RM", 23, false}, Case{"KORVA.HLP", 22, true}, Case{"KORVA.OP", 21, true}}) {
    const std::string text = sample(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    ASSERT_EQ(text.back(), '\n') << c.file;
    test::VtermScreen screen;
    screen.feed("\x1b[2J\x1b[H\r\n");
    int lowest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      screen.feed(std::string(1, text[i]));
      lowest = std::max(lowest, screen.cursor_row());
    }
    screen.feed("\n");
    EXPECT_LT(lowest, c.prompt_row) << c.file;
    EXPECT_LE(screen.cursor_row(), c.prompt_row) << c.file;
    if (c.paged) {
      EXPECT_LT(sysop::paged_lines(text), 23) << c.file << " would pause for More";
    }
  }
}

}  // namespace
